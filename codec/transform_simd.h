// What the dispatcher of the fast transform stage hands to the SIMD kernels of one
// path, and what each path offers. Private to codec/.
#pragma once
#include <cstdint>

#include "codec/transform_row.h"

// A quantizer step 16 q (q in 1..255) as a reciprocal multiply, per coefficient in
// natural order: quantize_coefficient(c, 16 q) = sign(c) * floor((|c| + 8 q) / (16 q)),
// and with a = (|c| + 8 q) rounded down to a multiple of 16 (at most 34808, so it fits
// 16 unsigned bits) that is ((a * multiplier) >> 16) * scale >> 16 exactly, where
// multiplier = ceil(2^k / q) for the largest k that keeps it below 2^16 and
// scale = 2^(28 - k).
struct QuantReciprocals {
    alignas(32) uint16_t bias[64];        // 8 q
    alignas(32) uint16_t multiplier[64];
    alignas(32) uint16_t scale[64];
};

// False when a step is not 16 q with q in 1..255 (the tables are not scaled yet).
bool make_quant_reciprocals(const uint16_t* zigzag_steps, QuantReciprocals& out);

inline constexpr int kMaxMcuRows = 16;

// One MCU row for a kernel: the pixel rows as the row reader delivered them (already
// clamped at the bottom), the image width for the clamping at the right edge, and the
// reciprocals of the luminance and chrominance tables.
struct RowJob {
    int blocks_per_mcu = 0;  // 1, 3, 4 or 6
    int mcus = 0;            // MCUs in the row
    int width = 0;           // image width in pixels, at least 2
    const uint8_t* rows[kMaxMcuRows] = {};
    const QuantReciprocals* luma = nullptr;
    const QuantReciprocals* chroma = nullptr;
    int16_t* out = nullptr;  // mcus * blocks_per_mcu blocks of 64, zigzag order
};

// Sample planes of pixel columns side by side, level-shifted Y and centred Cb, Cr as the
// colour conversion gives them (Cb and Cr already averaged in the subsampled modes):
// row r of the Y plane at y + r * stride, row r of Cb and Cr at cb, cr + r *
// chroma_stride.
struct PlaneSet {
    int16_t* y = nullptr;
    int16_t* cb = nullptr;
    int16_t* cr = nullptr;
    int stride = 0;
    int chroma_stride = 0;
};

// The whole transform of one MCU row (job.rows in, job.out out).
void transform_row_sse2(const RowJob& job);
void transform_row_avx2(const RowJob& job);
// Its two halves. The samples of pixel columns x0 .. x0 + pixels - 1 of job.rows
// (rounded up to whole pairs of blocks; at most 512) into the planes, column x0 at
// column 0; and the DCT and quantization of the job.mcus MCUs whose samples start at
// column 0 of the planes into job.out.
void convert_strip_sse2(const RowJob& job, int x0, int pixels, const PlaneSet& planes);
void convert_strip_avx2(const RowJob& job, int x0, int pixels, const PlaneSet& planes);
void code_planes_sse2(const RowJob& job, const PlaneSet& planes);
void code_planes_avx2(const RowJob& job, const PlaneSet& planes);
extern const TransformKernels kSse2Kernels;
extern const TransformKernels kAvx2Kernels;
