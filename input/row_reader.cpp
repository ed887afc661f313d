// Placeholder until the row reader lands.
#include "row_reader.h"

RowBand row_band;
uint8_t CurrentPixel[3];
FILE* input_file = nullptr;
bool input_open = false;
void open_input() {}
void close_input() { input_open = false; }
void rewind_input() {}
void fetch_pixel(int16_t, int16_t) {}
void ensure_band(int16_t, int16_t) {}
void read_band() {}
void free_row_band() {}
