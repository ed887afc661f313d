// Fixed-point primitives of the numeric core.
//
// Samples carry SampleShift = 4 fraction bits (an 8-bit step is 16); luminance is
// level-shifted by 2048 (128 * 16). Every sample, intermediate value and coefficient
// is a signed 16-bit value; sums and differences wrap. A product of two 16-bit values
// is formed exactly in 32 bits and brought back by mul_q16 or mul_q15, whose rounding
// is deliberately asymmetric:
//   operands of the same class (both positive, or both zero-or-negative):
//       floor((p + half) / scale)
//   operands of different classes:
//       floor((p - (half - 1)) / scale)
// so a zero operand times a positive one gives -1. The encoder's output depends on
// exactly this rule; do not "fix" it.
#pragma once
#include <cmath>
#include <cstdint>

inline constexpr int SampleShift = 4;
inline constexpr int LevelShift = 2048;

namespace fixed_point_detail {
inline int16_t round_product(int16_t a, int16_t b, int shift) {
    const int32_t p = int32_t{a} * int32_t{b};
    const int32_t half = int32_t{1} << (shift - 1);
    const bool same_class = (a > 0) == (b > 0);
    const int32_t biased = same_class ? p + half : p - (half - 1);
    // Arithmetic shift = floor division by 2^shift; keep the low 16 bits.
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(biased >> shift)));
}
}  // namespace fixed_point_detail

// a * b / 65536 with the rounding rule above.
inline int16_t mul_q16(int16_t a, int16_t b) { return fixed_point_detail::round_product(a, b, 16); }
// a * b / 32768 with the rounding rule above.
inline int16_t mul_q15(int16_t a, int16_t b) { return fixed_point_detail::round_product(a, b, 15); }

// Nearest integer, halves away from zero (2.5 -> 3, -2.5 -> -3).
inline double round_half_away(double x) { return x > 0 ? std::floor(x + 0.5) : std::ceil(x - 0.5); }

// 16-bit wrapping sum and difference.
inline int16_t add16(int a, int b) { return static_cast<int16_t>(static_cast<uint16_t>(a + b)); }
inline int16_t sub16(int a, int b) { return static_cast<int16_t>(static_cast<uint16_t>(a - b)); }
