// Forward 8x8 DCT in 16-bit fixed point.
//
// A separable transform: eight 8-point passes over the rows of a block, then eight
// over its columns, in place. Each pass is one fixed flow graph of butterflies and
// rotations whose products go through mul_q16 / mul_q15, so every intermediate value
// stays a signed 16-bit number and the coefficients come out bit-exact on any
// machine. Together the two passes give the orthonormal 2-D DCT of the JPEG
// standard, scaled by the 16 of the samples' fraction bits.
#include "codec/dct.h"

#include <cmath>

#include "codec/block_coder.h"
#include "base/fixed_point.h"
#include "codec/mcu.h"

// Process-wide: computed once (prepare_encoding) and only read by every encode after.
DctConstants dct_constants;

namespace {

int16_t q15_constant(double value) { return static_cast<int16_t>(round_half_away(value)); }

// The 8-point transform of x[0], x[stride], ..., x[7 * stride], in place.
void dct_8(int16_t* x, int stride) {
    const DctConstants& k = dct_constants;
    int16_t in[8];
    for (int n = 0; n < 8; ++n) in[n] = x[n * stride];

    // Butterflies.
    const int16_t s07 = add16(in[0], in[7]), d07 = sub16(in[0], in[7]);
    const int16_t s16 = add16(in[1], in[6]), d16 = sub16(in[1], in[6]);
    const int16_t s25 = add16(in[2], in[5]), d25 = sub16(in[2], in[5]);
    const int16_t s34 = add16(in[3], in[4]), d34 = sub16(in[3], in[4]);

    // Odd part: two rotations, then a butterfly and a 1/sqrt(2) scaling.
    const int16_t p = add16(mul_q16(d07, k.C1), mul_q16(d34, k.S1));
    const int16_t q = sub16(mul_q16(d07, k.S1), mul_q16(d34, k.C1));
    const int16_t u = add16(mul_q16(d25, k.S3), mul_q16(d16, k.C3));
    const int16_t v = sub16(mul_q16(d25, k.C3), mul_q16(d16, k.S3));
    const int16_t x1 = add16(p, u);
    const int16_t x7 = add16(q, v);
    const int16_t a = mul_q15(sub16(p, u), k.R);
    const int16_t b = mul_q15(sub16(q, v), k.R);
    const int16_t x3 = add16(a, b);
    const int16_t x5 = sub16(a, b);

    // Even part.
    const int16_t e0 = mul_q16(add16(s07, s34), k.C4);
    const int16_t e1 = mul_q16(add16(s16, s25), k.C4);
    const int16_t x0 = add16(e0, e1);
    const int16_t x4 = sub16(e0, e1);
    const int16_t e = sub16(s07, s34);
    const int16_t f = sub16(s16, s25);
    const int16_t x2 = add16(mul_q16(e, k.C2), mul_q16(f, k.S2));
    const int16_t x6 = sub16(mul_q16(e, k.S2), mul_q16(f, k.C2));

    const int16_t out[8] = {x0, x1, x2, x3, x4, x5, x6, x7};
    for (int n = 0; n < 8; ++n) x[n * stride] = out[n];
}

}  // namespace

void init_dct_constants() {
    const double pi = 2.0 * std::asin(1.0);
    dct_constants.R = q15_constant(32768.0 / std::sqrt(2.0));
    dct_constants.C4 = q15_constant(32768.0 * std::cos(pi * 0.25));
    dct_constants.C1 = q15_constant(32768.0 * std::cos(pi * 0.0625));
    dct_constants.C2 = q15_constant(32768.0 * std::cos(pi * 0.125));
    dct_constants.C3 = q15_constant(32768.0 * std::cos(pi * 0.1875));
    dct_constants.S1 = q15_constant(32768.0 * std::sin(pi * 0.0625));
    dct_constants.S2 = q15_constant(32768.0 * std::sin(pi * 0.125));
    dct_constants.S3 = q15_constant(32768.0 * std::sin(pi * 0.1875));
}

void dct_row_pass(int16_t* row) { dct_8(row, 1); }

void dct_column_pass(int16_t* column) { dct_8(column, 8); }

void forward_dct_block(int16_t* block) {
    for (int r = 0; r < 8; ++r) dct_row_pass(block + 8 * r);
    for (int c = 0; c < 8; ++c) dct_column_pass(block + c);
}

void forward_dct_mcu(McuSamples& blocks, int count) {
    for (int i = 0; i < count && i < kBlockSetBlocks; ++i) forward_dct_block(blocks[i]);
}
