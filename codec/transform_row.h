// The fast transform stage: one MCU row from pixel rows to quantized coefficients in
// zigzag order, with SIMD kernels chosen at run time from the CPU. Every path gives
// exactly the coefficients of the plain per-MCU definition (assemble_mcu_*,
// forward_dct_mcu, quantize_coefficient) and reads the rows through the row reader in
// the same order, so band loads and progress ticks are the same too.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

class RowSource;

enum class TransformPath { Plain, Sse2, Avx2 };

// The path transform_mcu_row uses: the best one the CPU supports unless a test or a
// benchmark set another.
TransformPath transform_path();
// Sets the path; false (and no change) when the CPU cannot run it.
bool set_transform_path(TransformPath path);
bool transform_path_supported(TransformPath path);
const char* transform_path_name(TransformPath path);

// The fast stage shared between two threads. An MCU row is cut into parts of 512 pixel
// columns, each with a place of split_part_values() values in a row's buffer. The
// thread that reads the pixels (prepare_split_row, reading the pixel rows through the
// row reader exactly as transform_mcu_row does) converts every part into sample planes
// in its place, and transforms the first few parts the whole way, leaving their
// coefficients in their places instead; the other thread runs the DCT and quantizer over
// the remaining parts (code_converted_part). Either way a part's coefficients are those
// transform_mcu_row gives for its MCUs, laid out alike, so how many parts the first
// thread transforms (it may choose anew for every row) changes nothing but the balance.
//
// begin_split_transform decides, on the calling thread, whether the kernels apply to
// the scan as it is set up (the conditions under which transform_mcu_row uses them) and
// returns what both threads need in a record the caller owns: the path, the layout and
// a copy of the tables' reciprocals. Null when they do not apply. The threads only read
// that record, so they may run once it is made.
struct SplitTransform;
struct SplitTransformDeleter {
    void operator()(SplitTransform* split) const;
};
using SplitTransformPtr = std::unique_ptr<SplitTransform, SplitTransformDeleter>;
struct ScanState;
SplitTransformPtr begin_split_transform(const ScanState& state);
// Whether the SIMD kernels transform this scan's rows (begin_split_transform would
// give a split), whose transform reads each pixel row of an MCU row once and runs on any
// thread.
bool transform_kernels_apply(const ScanState& state);
int split_parts(const SplitTransform& split);                // parts in a row
int split_part_mcus(const SplitTransform& split, int part);  // MCUs in part `part` (the last may hold fewer)
size_t split_part_values(const SplitTransform& split);       // values (16-bit) of one part's place
// The most values a part's place can take.
inline constexpr size_t kSplitPartMaxValues = 12288;
// MCU row `row` into `places` (split_parts() places): parts 0 .. transformed_parts - 1
// as coefficients, the others as sample planes.
void prepare_split_row(const SplitTransform& split, RowSource& source, int16_t row, int transformed_parts,
                       int16_t* places);
// The coefficients of part `part`, held as sample planes in `places`, into `out`.
void code_converted_part(const SplitTransform& split, const int16_t* places, int part, int16_t* out);

// The plain definition of transform_mcu_row: per MCU, assemble through fetch_pixel,
// forward_dct_mcu, quantize_coefficient into zigzag order.
void transform_mcu_row_plain(RowSource& source, ScanState& state, int16_t row, int16_t* out);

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
