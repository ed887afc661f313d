// Shared pieces of the converter programs: the size limits, where a decoder delivers its
// pixels (a RowSink), the ".RZP" writer that is such a sink, the band of finished rows a
// decoder fills, the mapped input file and the command-line wrapper every converter's
// main delegates to.
//
// A converter is called as PROGRAM LV887SP INPUT OUTPUT.RZP [OPTION]. It decodes INPUT
// into 8-bit RGB, writes OUTPUT.RZP ("RZ505J", width, height, 24 as little-endian 16-bit
// values, then top-down R, G, B rows) and exits 0. On failure it prints one line on
// standard error naming the file and the reason, leaves no output file, and exits 1
// (2 for a wrong command line).
//
// Nothing holds the whole picture: a decoder hands over bands of finished rows (or of
// parts of rows) as it goes, and the writer puts each at its own place in the file, so
// memory stays a small multiple of one row (of one strip or tile row for TIFF files)
// whatever the picture's size.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The encoder takes sides up to 32767 pixels.
inline constexpr int64_t kMaxSide = 32767;

// Empty when an image of this size may be decoded; otherwise the reason.
std::string check_image_size(int64_t width, int64_t height);

// Where a decoder delivers the picture: its size first, then blocks of finished pixels
// in any order, every pixel exactly once.
class RowSink {
public:
    virtual ~RowSink() = default;
    // The picture's size, sides already checked. False when the output cannot be made.
    virtual bool start(int width, int height) = 0;
    // Pixels [x, x + count) of the rows [y, y + rows) counted from the top, as R, G, B
    // bytes; the rows lie `stride` bytes apart in `rgb`. False when they cannot be kept.
    virtual bool put(int y, int rows, int x, int count, const uint8_t* rgb, size_t stride) = 0;
};

// The reason a decoder gives when the sink refused its pixels (the sink knows more).
inline constexpr char kSinkFailed[] = "the picture cannot be written";

// Writes the ".RZP" file: the header at start, each block at its place with pwrite. The
// file gets its full size at the first block, so a folder that cannot hold it fails
// before any decoding work is spent. On failure it keeps the reason; discard() removes
// whatever was written.
class RzpWriter : public RowSink {
public:
    explicit RzpWriter(std::string path) : path_(std::move(path)) {}
    ~RzpWriter() override;
    RzpWriter(const RzpWriter&) = delete;
    RzpWriter& operator=(const RzpWriter&) = delete;

    bool start(int width, int height) override;
    bool put(int y, int rows, int x, int count, const uint8_t* rgb, size_t stride) override;
    // Closes the file after checking that every pixel arrived. False with the reason.
    bool finish();
    // Removes the file, if it was made.
    void discard();
    bool failed() const { return !error_.empty(); }
    const std::string& error() const { return error_; }

private:
    bool fail_write(int saved_errno);
    bool write_at(uint64_t offset, const uint8_t* data, size_t size);

    std::string path_;
    std::string error_;
    int fd_ = -1;
    bool made_ = false;
    bool reserved_ = false;
    int width_ = 0;
    int height_ = 0;
    uint64_t pixels_written_ = 0;
};

// A band of finished rows: stored rows [first, first + rows) of a picture `height` rows
// high, display columns [x, x + columns). Rows stored bottom-up are laid out in display
// order here, so flush() hands the sink one block.
class Band {
public:
    Band(RowSink& sink, int height, bool bottom_up) : sink_(sink), height_(height), bottom_up_(bottom_up) {}
    // Starts a band (the buffer grows as needed; false when memory is short).
    bool begin(int first, int rows, int x, int columns);
    // Where stored row `stored_row` of the band goes: columns * 3 bytes.
    uint8_t* row(int stored_row) {
        const int slot = bottom_up_ ? first_ + rows_ - 1 - stored_row : stored_row - first_;
        return buffer_.data() + static_cast<size_t>(slot) * columns_ * 3;
    }
    bool flush();

private:
    RowSink& sink_;
    int height_;
    bool bottom_up_;
    int first_ = 0, rows_ = 0, x_ = 0, columns_ = 0;
    std::vector<uint8_t> buffer_;
};

// Rows of full width in the order the file stores them, handed on a few megabytes at a
// time.
class RowBand {
public:
    RowBand(RowSink& sink, int width, int height, bool bottom_up);
    // Where the next stored row goes (width * 3 bytes); nullptr when memory is short.
    uint8_t* next();
    // The row from next() is complete. False when the sink refused the band.
    bool commit();
    int rows_done() const { return done_; }

private:
    Band band_;
    int width_, height_, band_rows_;
    int done_ = 0;
    bool begun_ = false;
};

// How many rows of `width` pixels make a band of a few megabytes (at least one).
int band_rows_for(int width, int height);

// The input file mapped read-only, or bytes already in memory. A decoder that reads it
// front to back calls release() behind itself so that the pages it has finished with
// do not count as its memory; a released page is read again from the file if needed.
class MappedFile {
public:
    MappedFile() = default;
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    bool open(const char* path, std::string& error);
    // Bytes owned by the caller; release() does nothing for them.
    void borrow(const uint8_t* data, size_t size);
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    // Gives back the pages wholly before `end`.
    void release(size_t end) const;
    // Gives back every page.
    void release_all() const { release(size_); }

private:
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    bool mapped_ = false;
};

// Composites a colour channel with coverage `alpha` (0..255) onto white.
inline uint8_t over_white(unsigned value, unsigned alpha) {
    return static_cast<uint8_t>((value * alpha + 255u * (255u - alpha) + 127u) / 255u);
}

// Reads the file at `path` and delivers its picture to `sink`; false with the reason.
using ReadImageFn = bool (*)(const char* path, RowSink& sink, std::string& error);

// The whole program: checks the arguments (the optional last one must be `option`,
// nullptr when the program takes none), converts, reports. Returns the exit status.
int converter_main(int argc, char** argv, const char* program, const char* option, const char* usage_note,
                   ReadImageFn read_image);
