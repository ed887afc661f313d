// Placeholder until the output stream lands.
#include "output_stream.h"

OutputStream output_stream;
void open_output() {}
void put_byte(uint8_t) {}
void put_word(uint16_t) {}
void put_bits(int16_t, int) {}
void emit_accumulator() {}
void flush_bits() {}
void flush_output() {}
void close_output() { output_stream.is_open = false; }
