// The output file, its byte buffer and the bit writer with 0xFF byte stuffing.
#pragma once
#include <cstdint>
#include <string>

inline constexpr int kOutputBufferSize = 30720;

struct OutputStream {
    int fd = -1;                  // the file being written (a temporary name until closed)
    std::string temp_path;        // where the bytes go until a successful close renames them
    uint8_t buffer[kOutputBufferSize];
    uint16_t count = 0;
    uint8_t accumulator = 0;
    uint8_t free_bits = 8;        // 1..8; 8 means empty
    bool counting_mode = false;   // while set, no byte reaches the buffer or the file
    bool is_open = false;
};

extern OutputStream output_stream;

void open_output();
void put_byte(uint8_t byte);
void put_word(uint16_t value);
void put_bits(int16_t value, int length);
void emit_accumulator();
void flush_bits();
void flush_output();
void close_output();
