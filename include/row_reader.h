// Row reader: the input file, a band of 16 rows in memory, and pixel access with
// clamping at the right and bottom edges.
#pragma once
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

void open_input();
void close_input();
void rewind_input();
void fetch_pixel(int16_t x, int16_t y);
void ensure_band(int16_t x, int16_t y);
void read_band();

// Frees every allocated row buffer (the exit path).
void free_row_band();
