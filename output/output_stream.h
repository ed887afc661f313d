// The output file, its byte buffer and the bit writer with 0xFF byte stuffing.
//
// The bytes go to a new temporary file in the output's directory; only a successful
// close renames it onto the output name. A failed or interrupted run removes the
// temporary file, so an existing file of the output name survives and no partial JPEG
// ever stands under that name.
//
// An output that is not a file to replace (a device, a FIFO or a socket, also through
// symbolic links) is opened and written into instead, and never removed: what was
// written before a failure stays written.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr int kOutputBufferSize = 30720;
// Room past the full buffer for the bytes of one MCU of the fast entropy coder, which
// looks at the buffer once per MCU; the full buffer is written as soon as it is back.
inline constexpr int kOutputBufferSlack = 8192;
// The most blocks in an MCU.
inline constexpr int kMaxMcuBlocks = 10;

// Where the bytes go instead of a file (the library's memory and callback outputs).
// With one, open names and opens nothing, every flush hands the buffered bytes to
// `write`, and close neither renames nor removes anything. A write that returns false
// is a failed write (EIO).
struct ByteSink {
    bool (*write)(void* context, const uint8_t* data, size_t size) = nullptr;
    void* context = nullptr;
};

// The output of one encode: the file (or the caller's sink), its byte buffer and the bit
// writer. The encode owns it and hands it to every writer of the stream; the fast
// entropy coder works on its buffer and bit state directly.
class OutputStream {
public:
    // The bytes go to the file the settings name, or to `sink` when given.
    explicit OutputStream(const ByteSink* sink = nullptr) : sink_(sink) {}
    ~OutputStream();
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;

    // Completes and checks the output name (settings.output_name takes the completed
    // name), shows it, and opens a new temporary file beside it (or the target itself,
    // for a device, a FIFO or a socket).
    void open();
    void flush();
    // With more than a full buffer held (the fast coder ran past it): writes the full
    // buffer, as put_byte would have when the first byte beyond it arrived, and moves the
    // bytes beyond it to the front.
    void flush_full();

    // Called for every byte of the file: a test, a compare and a store.
    void put_byte(uint8_t byte) {
        if (counting_mode) return;
        if (count == kOutputBufferSize) flush();
        buffer[count++] = byte;
    }
    void put_word(uint16_t value) {
        put_byte(static_cast<uint8_t>(value >> 8));
        put_byte(static_cast<uint8_t>(value & 0xFF));
    }
    void put_bits(int16_t value, int length);
    void emit_accumulator();
    void flush_bits();

    // After a successful encode: writes out the buffer, closes the file and gives it the
    // output name. Throws a disk failure when one of these fails.
    void close();
    // After a failure: closes the file (what the buffer holds goes where it can) and
    // removes the temporary file; failures on the way go unreported.
    void discard();

    int fd = -1;                  // the file being written (a temporary name until closed)
    std::string temp_path;        // where the bytes go until a successful close renames them
    bool direct = false;          // written straight into a device, FIFO or socket
    uint8_t buffer[kOutputBufferSize + kOutputBufferSlack];
    uint16_t count = 0;
    uint8_t accumulator = 0;
    uint8_t free_bits = 8;        // 1..8; 8 means empty
    bool counting_mode = false;   // while set, no byte reaches the buffer or the file
    bool is_open = false;

private:
    void close_file(bool failed);
    const ByteSink* sink_ = nullptr;
};

// The output name as open completes it: ".jpg" appended when the file-name part has no
// '.', and the file-name part upper-cased (a-z only) when `auto_upper` is set and no
// byte of it is a Shift-JIS lead byte. A name that already names a device, a FIFO or a
// socket is used as typed.
std::string complete_output_name(const std::string& name, bool auto_upper);
