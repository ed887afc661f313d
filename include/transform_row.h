// The fast transform stage: one MCU row from pixel rows to quantized coefficients in
// zigzag order, with SIMD kernels chosen at run time from the CPU. Every path gives
// exactly the coefficients of the plain per-MCU definition (assemble_mcu_*,
// forward_dct_mcu, quantize_coefficient) and reads the rows through the row reader in
// the same order, so band loads and progress ticks are the same too.
#pragma once
#include <cstdint>

enum class TransformPath { Plain, Sse2, Avx2 };

// The path transform_mcu_row uses: the best one the CPU supports unless a test or a
// benchmark set another.
TransformPath transform_path();
// Sets the path; false (and no change) when the CPU cannot run it.
bool set_transform_path(TransformPath path);
bool transform_path_supported(TransformPath path);
const char* transform_path_name(TransformPath path);

// The plain definition of transform_mcu_row: per MCU, assemble through fetch_pixel,
// forward_dct_mcu, quantize_coefficient into zigzag order.
void transform_mcu_row_plain(int16_t row, int16_t* out);

// The kernels of one SIMD path, for the tests and benchmarks that hold them against the
// plain definitions. Counts of pixels are multiples of 16.
enum class DctPasses { Rows, Columns, Both };
enum class Product {
    // mul_q16 by the DCT constants
    C1, C2, C3, C4, S1, S2, S3,
    // mul_q15 by R (DCT) and by the colour factors
    R, YFromR, YFromG, YFromB, CbScale, CrScale,
};
struct TransformKernels {
    // mul_q16 / mul_q15 of each x by the constant `which`, as the kernels form it.
    // For the products whose constant is odd (S1, S3 through mul_q16 and YFromG through
    // mul_q15), the colour form holds only where x * constant is even: the kernels
    // only multiply samples (multiples of 16) by YFromG.
    void (*products)(const int16_t* x, int count, Product which, int16_t* out);
    // RGB bytes to level-shifted Y and centred Cb, Cr (convert_pixel for each pixel).
    void (*convert_pixels)(const uint8_t* rgb, int count, int16_t* y, int16_t* cb, int16_t* cr);
    // The forward DCT (or one of its passes) of `count` blocks in natural order, in place.
    void (*forward_dct)(int16_t* blocks, int count, DctPasses passes);
    // Quantizes `count` blocks in natural order with steps (16 q, q in 1..255) in zigzag
    // order, writing zigzag order.
    void (*quantize)(const int16_t* blocks, int count, const uint16_t* steps, int16_t* out);
};
// Null for the plain path and for a path the CPU cannot run.
const TransformKernels* transform_kernels(TransformPath path);
