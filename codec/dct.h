// Forward 8x8 DCT in 16-bit fixed point.
#pragma once
#include "codec/mcu.h"
#include <cstdint>

// Q15 constants (value / 32768). Through mul_q16 the cosine constants act as half
// their value; through mul_q15 R multiplies by 1/sqrt(2).
struct DctConstants {
    int16_t R;   // 32768 / sqrt(2)       = 23170
    int16_t C4;  // 32768 * cos(pi/4)     = 23170
    int16_t C1;  // 32768 * cos(pi/16)    = 32138
    int16_t C2;  // 32768 * cos(pi/8)     = 30274
    int16_t C3;  // 32768 * cos(3pi/16)   = 27246
    int16_t S1;  // 32768 * sin(pi/16)    = 6393
    int16_t S2;  // 32768 * sin(pi/8)     = 12540
    int16_t S3;  // 32768 * sin(3pi/16)   = 18205
};

extern DctConstants dct_constants;

void init_dct_constants();
// Eight consecutive values of one row, in place.
void dct_row_pass(int16_t* row);
// Eight values 8 apart (one column of a block), in place.
void dct_column_pass(int16_t* column);
// One 8x8 block in natural order: row passes, then column passes.
void forward_dct_block(int16_t* block);
// Blocks 0 .. count - 1 of `blocks`.
void forward_dct_mcu(McuSamples& blocks, int count);
