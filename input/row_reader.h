// Row reader: the input file, a band of 16 rows in memory, and pixel access with
// clamping at the right and bottom edges.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

inline constexpr int kBandRows = 16;

struct RowBand {
    uint8_t* rows[kBandRows] = {};  // width * 3 bytes each (R, G, B per pixel)
    int16_t band_first_row = 0;     // image row held in rows[0]
};

extern RowBand row_band;
extern uint8_t CurrentPixel[3];  // R, G, B of the pixel that fetch_pixel delivered last
extern FILE* input_file;
extern bool input_open;

// Opens the input and reads its first row; an input without one whole row of pixels
// ends the run.
void open_input();
void close_input();
void rewind_input();
void fetch_pixel(int16_t x, int16_t y);
void ensure_band(int16_t x, int16_t y);
void read_band();

// The row y, clamped to the last row, as width * 3 bytes (R, G, B per pixel), after its
// band has been ensured. Counts as the fetch of the row's pixel at column 0 (progress
// tick and band load included), so a whole-row reader calls it where it would have
// fetched (0, y). The pointer stays valid until the next band load.
const uint8_t* fetch_row(int16_t y);

// For a helper process of the counting pass, which reads the lower part of the image
// while its parent reads the upper part: the next band load reads row `first_row` (a
// multiple of 16), and every load after it the rows that follow, from the open file
// inherited from the parent, at an offset of this process's own (the file position
// the two share is left alone).
void read_input_from_row(int16_t first_row);
// Between the passes of two-pass coding: ends the run when the open input, a regular
// file, no longer has the size or modification time it had when it was opened; the
// second pass would code other pixels than the first one counted.
void refuse_changed_input();
// The open input is a regular file that holds every row the descriptor announces, so
// that any band can be read from where it starts.
bool input_holds_every_row();

// Rows held in memory in place of an input file (the library): while set, open_input
// opens no file, takes the image size from here and copies every band from these rows.
struct MemoryRows {
    const uint8_t* first = nullptr;  // row 0: width * 3 bytes, R, G, B per pixel
    size_t stride = 0;               // bytes from one row to the next
    int16_t width = 0;
    int16_t height = 0;
};
void set_memory_rows(const MemoryRows* rows);

// Reads up to `count` pixels from where the input stands, past the band (the
// thumbnail's pass of its own); fewer only at the end of the data or on a read error
// (ferror of input_file tells).
size_t read_pixels(uint8_t* to, size_t count);

// Band loads since open_input (diagnostics and tests).
extern int32_t band_load_count;

// Frees every allocated row buffer (the exit path).
void free_row_band();
