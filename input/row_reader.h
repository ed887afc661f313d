// Row reader: the input file, a band of 16 rows in memory, and pixel access with
// clamping at the right and bottom edges.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "base/run_events.h"
#include "input/converters.h"
#include "input/image_info.h"

inline constexpr int kBandRows = 16;

struct RowBand {
    uint8_t* rows[kBandRows] = {};  // width * 3 bytes each (R, G, B per pixel)
    int16_t band_first_row = 0;     // image row held in rows[0]
};

// Rows held in memory in place of an input file (the library): a source made with them
// opens no file, takes the image size from them and copies every band from them.
struct MemoryRows {
    const uint8_t* first = nullptr;  // row 0: width * 3 bytes, R, G, B per pixel
    size_t stride = 0;               // bytes from one row to the next
    int16_t width = 0;
    int16_t height = 0;
};

// The input of one encode: the open file (or the rows in memory) and the band of 16
// rows read from it. The encode owns it and hands it to every stage that reads pixels;
// it frees its band and closes its file when it goes.
class RowSource {
public:
    // A source of the file `input_name` names (converted first when a converter program
    // reads its kind), or of `memory` when given, reporting to `report`: what it opens,
    // a progress tick for every row it hands out, every band it loads.
    RowSource(std::string input_name, RunReport& report, const MemoryRows* memory = nullptr)
        : input_name_(std::move(input_name)), report_(&report), memory_(memory) {}
    // A second reader of `parent`'s open input (rows in memory, or a regular file that
    // holds every row: can_read_from_any_row), for another thread: its own band, and its
    // own offset in a duplicate of the file descriptor, so that the parent's reading is
    // left alone; its first band load reads row `first_row` (a multiple of 16). It reports
    // to `report`.
    RowSource(const RowSource& parent, RunReport& report, int16_t first_row);
    ~RowSource();
    RowSource(const RowSource&) = delete;
    RowSource& operator=(const RowSource&) = delete;

    // Opens the input (learning its size) and reads its first row; an input without one
    // whole row of pixels is refused.
    void open();
    // Closes the file; a failed close is a disk failure.
    void close();
    bool is_open() const { return open_; }
    void rewind();

    // The pixel (x, y), clamped into the image, as R, G, B; loads its band when x is 0.
    const uint8_t* fetch_pixel(int16_t x, int16_t y);
    void ensure_band(int16_t x, int16_t y);
    void read_band();

    // The row y, clamped to the last row, as width * 3 bytes (R, G, B per pixel), after
    // its band has been ensured. Counts as the fetch of the row's pixel at column 0
    // (progress tick and band load included), so a whole-row reader calls it where it
    // would have fetched (0, y). The pointer stays valid until the next band load.
    const uint8_t* fetch_row(int16_t y);

    // For a helper process of the counting pass, which reads the lower part of the
    // image while its parent reads the upper part: the next band load reads row
    // `first_row` (a multiple of 16), and every load after it the rows that follow, from
    // the open file inherited from the parent, at an offset of this process's own (the
    // file position the two share is left alone).
    void read_from_row(int16_t first_row);
    // Between the passes of two-pass coding: refuses an open input, a regular file, that
    // no longer has the size or modification time it had when it was opened; the second
    // pass would code other pixels than the first one counted.
    void refuse_changed() const;
    // The open input is a regular file that holds every row the descriptor announces,
    // so that any band can be read from where it starts.
    bool holds_every_row() const;
    // The same, or rows in memory.
    bool can_read_from_any_row() const { return memory_ != nullptr || holds_every_row(); }

    // Reads up to `count` pixels from where the input stands, past the band (the
    // thumbnail's pass of its own); fewer only at the end of the data or on a read
    // error (read_error tells).
    size_t read_pixels(uint8_t* to, size_t count);
    bool read_error() const;

    // The image's size and layout in the file, once open.
    const ImageInfo& info() const { return info_; }
    // The files the run reads besides the input: its descriptors and the converter's file.
    std::vector<std::string> files_read() const;

    // Band loads since open (diagnostics and tests).
    int32_t band_loads() const { return band_loads_; }
    const RowBand& band() const { return band_; }
    // The file being read (null for rows in memory or before open).
    FILE* file() const { return file_; }

private:
    size_t read_memory(uint8_t* to, size_t wanted);
    size_t read_stream(uint8_t* to, size_t wanted);
    size_t read_input(uint8_t* to, size_t wanted);
    void read_first_row();
    void allocate_band();
    void free_band();
    void take_memory_rows();
    void open_file();
    int band_index(int16_t y) const;
    int16_t clamp_row(int16_t y) const;

    std::string input_name_;
    RunReport* report_;
    ConvertedInput converted_;
    ImageInfo info_;
    const MemoryRows* memory_ = nullptr;
    int memory_next_row_ = 0;
    RowBand band_;
    FILE* file_ = nullptr;
    bool open_ = false;
    int32_t band_loads_ = 0;
    // The band in memory was read since the last rewind (or open), so its rows are the
    // rows band_first_row .. band_first_row + 15 of the current pass.
    bool band_current_ = false;
    // Row 0 was read by open and is in the band's first row; the first band load reads
    // the rows after it. Cleared by every rewind.
    bool first_row_ahead_ = false;
    // In a helper process of the counting pass: where the next band starts in the file,
    // read with pread so that the file position shared with the parent stays untouched.
    // -1 when reading goes through the stream.
    off_t own_offset_ = -1;
    // Size and modification time of the input as it was opened.
    struct stat opened_state_ {};
};
