// The transform stage of one MCU row and the choice of its SIMD path.
//
// The fast paths read each pixel row of the MCU row once through fetch_row, top to
// bottom, which is exactly how the plain assembly touches column 0 (where the row
// reader loads bands and ticks the progress bar) for images at least 2 pixels wide.
// All rows of one MCU row lie in one 16-row band, so the row pointers stay valid while
// the kernels read them. A 1-pixel-wide image takes the plain path: there every
// column clamps to column 0 and each fetch ticks the progress bar. The plain path is
// also taken whenever a kernel's fixed assumptions do not hold (the tables not yet
// scaled, constants not set up), so the result is always that of the definition.
#include "codec/transform_row.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "codec/block_coder.h"
#include "base/cpu_features.h"
#include "codec/dct.h"
#include "codec/frame_plan.h"
#include "base/fixed_point.h"
#include "codec/mcu.h"
#include "codec/mcu_row.h"
#include "input/row_reader.h"
#include "codec/scan.h"
#include "codec/transform_kernels.h"
#include "codec/transform_simd.h"

namespace {

TransformPath detected_path() {
    const CpuFeatures& cpu = cpu_features();
    if (cpu.avx2) return TransformPath::Avx2;
    if (cpu.sse2) return TransformPath::Sse2;
    return TransformPath::Plain;
}

// Process-wide: set only by tests and benchmarks that hold one path against another.
bool path_chosen = false;
TransformPath chosen_path = TransformPath::Plain;

int rank(TransformPath path) { return static_cast<int>(path); }

// The kernels build the constants, the sample scaling and the zigzag order in; they
// are only used while the run's values are those.
bool kernel_constants_hold() {
    const DctConstants& d = dct_constants;
    if (d.R != kR || d.C4 != kC4 || d.C1 != kC1 || d.C2 != kC2 || d.C3 != kC3 || d.S1 != kS1 || d.S2 != kS2 ||
        d.S3 != kS3)
        return false;
    const ColourConstants& c = colour_constants;
    if (c.y_from_r != kYFromR || c.y_from_g != kYFromG || c.y_from_b != kYFromB || c.cb_scale != kCbScale ||
        c.cr_scale != kCrScale)
        return false;
    for (int i = 0; i < 256; ++i)
        if (SampleTable[i] != i << SampleShift) return false;
    for (int k = 0; k < 64; ++k)
        if (zigzag_order[k] != kZigzag[k]) return false;
    return true;
}

// Blocks of the luminance component at the start of an MCU (then Cb, then Cr).
int luma_blocks_per_mcu(int blocks_per_mcu) {
    switch (blocks_per_mcu) {
    case 4: return 2;
    case 6: return 4;
    default: return 1;
    }
}

// The reciprocals of one table, kept while the table stays the same (it does for a
// whole encode). One cache per thread, so transform stages may run side by side.
struct ReciprocalCache {
    bool valid = false;
    uint16_t steps[64] = {};
    QuantReciprocals reciprocals;
};
thread_local ReciprocalCache reciprocal_cache[2];

const QuantReciprocals* reciprocals_for(const uint16_t* steps, int slot) {
    ReciprocalCache& c = reciprocal_cache[slot];
    if (c.valid && std::memcmp(c.steps, steps, sizeof c.steps) == 0) return &c.reciprocals;
    c.valid = make_quant_reciprocals(steps, c.reciprocals);
    std::memcpy(c.steps, steps, sizeof c.steps);
    return c.valid ? &c.reciprocals : nullptr;
}

// The reciprocals of the luminance and chrominance tables; false unless every block of
// a component uses its component's table and every step is 16 q with q in 1..255.
bool tables_for_row(const ScanState& state, const QuantReciprocals*& luma, const QuantReciprocals*& chroma) {
    const int blocks_per_mcu = state.blocks_per_mcu;
    const McuBlockEntry* mcu_blocks = state.mcu_blocks;
    const int luma_blocks = luma_blocks_per_mcu(blocks_per_mcu);
    const uint16_t* luma_steps = mcu_blocks[0].quant;
    const uint16_t* chroma_steps = blocks_per_mcu > 1 ? mcu_blocks[luma_blocks].quant : luma_steps;
    if (luma_steps == nullptr || chroma_steps == nullptr) return false;
    for (int b = 0; b < blocks_per_mcu; ++b) {
        if (mcu_blocks[b].quant != (b < luma_blocks ? luma_steps : chroma_steps)) return false;
    }
    luma = reciprocals_for(luma_steps, 0);
    chroma = reciprocals_for(chroma_steps, 1);
    return luma != nullptr && chroma != nullptr;
}

}  // namespace

bool make_quant_reciprocals(const uint16_t* zigzag_steps, QuantReciprocals& out) {
    for (int k = 0; k < 64; ++k) {
        const int step = zigzag_steps[k];
        if (step % 16 != 0 || step < 16 || step > 16 * 255) return false;
        const int q = step >> 4;
        int shift = 15;  // largest k with ceil(2^k / q) < 2^16
        while ((((1 << (shift + 1)) + q - 1) / q) < 65536) ++shift;
        const int n = zigzag_order[k];
        out.bias[n] = static_cast<uint16_t>(8 * q);
        out.multiplier[n] = static_cast<uint16_t>(((1 << shift) + q - 1) / q);
        out.scale[n] = static_cast<uint16_t>(1 << (28 - shift));
    }
    return true;
}

bool transform_path_supported(TransformPath path) { return rank(path) <= rank(detected_path()); }

TransformPath transform_path() { return path_chosen ? chosen_path : detected_path(); }

bool set_transform_path(TransformPath path) {
    if (!transform_path_supported(path)) return false;
    chosen_path = path;
    path_chosen = true;
    return true;
}

const char* transform_path_name(TransformPath path) {
    switch (path) {
    case TransformPath::Avx2: return "avx2";
    case TransformPath::Sse2: return "sse2";
    default: return "plain";
    }
}

const TransformKernels* transform_kernels(TransformPath path) {
    if (!transform_path_supported(path)) return nullptr;
    switch (path) {
    case TransformPath::Avx2: return &kAvx2Kernels;
    case TransformPath::Sse2: return &kSse2Kernels;
    default: return nullptr;
    }
}

// What both threads of the split stage share. Written by begin_split_transform before
// the threads run and only read while they do, so each may read it unguarded; it holds
// its own copy of the reciprocals rather than pointers into one thread's cache.
struct SplitTransform {
    TransformPath path = TransformPath::Plain;
    int blocks_per_mcu = 0;
    int mcus = 0;           // MCUs in a row
    int width = 0;
    int part_mcus = 0;      // MCUs in a part (the last one may hold fewer)
    int parts = 0;          // parts in a row
    int luma_rows = 0;      // rows of the Y plane
    int chroma_stride = 0;  // of the Cb and Cr planes (0: monochrome)
    size_t part_values = 0;
    QuantReciprocals luma;
    QuantReciprocals chroma;
};

void SplitTransformDeleter::operator()(SplitTransform* split) const { delete split; }

namespace {

// Whether the kernels of `path` give this scan's coefficients, with the reciprocals of
// its tables when they do.
bool kernels_apply(const ScanState& state, TransformPath path, const QuantReciprocals*& luma,
                   const QuantReciprocals*& chroma) {
    const int blocks = state.blocks_per_mcu;
    return path != TransformPath::Plain && state.plan->width >= 2 && kernel_constants_hold() &&
           (blocks == 1 || blocks == 3 || blocks == 4 || blocks == 6) && tables_for_row(state, luma, chroma);
}

// The pixel rows of MCU row `row`, read through the row reader top to bottom.
void fetch_mcu_row(RowSource& source, int16_t row, RowJob& job) {
    const int rows = job.blocks_per_mcu == 6 ? 16 : 8;
    for (int i = 0; i < rows; ++i) job.rows[i] = source.fetch_row(static_cast<int16_t>(row * rows + i));
}


// The columns of one part: the kernels' strip of 512 pixels.
constexpr int kPartPixels = 512;

// The planes of the part whose place starts at `base`.
PlaneSet part_planes(const SplitTransform& split, int16_t* base) {
    PlaneSet p;
    p.y = base;
    p.stride = kPartPixels;
    p.cb = base + static_cast<size_t>(split.luma_rows) * kPartPixels;
    p.chroma_stride = split.chroma_stride;
    p.cr = p.cb + static_cast<size_t>(8) * split.chroma_stride;
    return p;
}

RowJob split_job(const SplitTransform& split, int part) {
    RowJob job;
    job.blocks_per_mcu = split.blocks_per_mcu;
    job.mcus = std::min(split.part_mcus, split.mcus - part * split.part_mcus);
    job.width = split.width;
    job.luma = &split.luma;
    job.chroma = &split.chroma;
    return job;
}

void convert_part(const SplitTransform& split, const RowJob& job, int part, const PlaneSet& p) {
    const int mcu_pixels = split.blocks_per_mcu >= 4 ? 16 : 8;
    const int x0 = part * split.part_mcus * mcu_pixels;
    if (split.path == TransformPath::Avx2)
        convert_strip_avx2(job, x0, job.mcus * mcu_pixels, p);
    else
        convert_strip_sse2(job, x0, job.mcus * mcu_pixels, p);
}

void code_part(const SplitTransform& split, const RowJob& job, const PlaneSet& p) {
    if (split.path == TransformPath::Avx2)
        code_planes_avx2(job, p);
    else
        code_planes_sse2(job, p);
}

}  // namespace

void transform_mcu_row(RowSource& source, ScanState& state, int16_t row, int16_t* out) {
    const TransformPath path = transform_path();
    const QuantReciprocals* luma = nullptr;
    const QuantReciprocals* chroma = nullptr;
    if (!kernels_apply(state, path, luma, chroma)) {
        transform_mcu_row_plain(source, state, row, out);
        return;
    }
    RowJob job;
    job.blocks_per_mcu = state.blocks_per_mcu;
    job.mcus = state.plan->mcus_per_row();
    job.width = state.plan->width;
    job.luma = luma;
    job.chroma = chroma;
    job.out = out;
    fetch_mcu_row(source, row, job);
    if (path == TransformPath::Avx2)
        transform_row_avx2(job);
    else
        transform_row_sse2(job);
}

bool transform_kernels_apply(const ScanState& state) {
    const QuantReciprocals* luma = nullptr;
    const QuantReciprocals* chroma = nullptr;
    return kernels_apply(state, transform_path(), luma, chroma);
}

SplitTransformPtr begin_split_transform(const ScanState& state) {
    const TransformPath path = transform_path();
    const QuantReciprocals* luma = nullptr;
    const QuantReciprocals* chroma = nullptr;
    if (!kernels_apply(state, path, luma, chroma)) return nullptr;
    SplitTransformPtr owned(new SplitTransform);
    SplitTransform& split = *owned;
    const int blocks_per_mcu = state.blocks_per_mcu;
    split.path = path;
    split.blocks_per_mcu = blocks_per_mcu;
    split.mcus = state.plan->mcus_per_row();
    split.width = state.plan->width;
    split.part_mcus = kPartPixels / (blocks_per_mcu >= 4 ? 16 : 8);
    split.parts = (split.mcus + split.part_mcus - 1) / split.part_mcus;
    split.luma_rows = blocks_per_mcu == 6 ? 16 : 8;
    switch (blocks_per_mcu) {
    case 1: split.chroma_stride = 0; break;
    case 3: split.chroma_stride = kPartPixels; break;
    default: split.chroma_stride = kPartPixels / 2; break;
    }
    // Exactly the coefficients of a whole part, too.
    split.part_values = static_cast<size_t>(split.luma_rows + 16 * split.chroma_stride / kPartPixels) * kPartPixels;
    split.luma = *luma;
    split.chroma = *chroma;
    return owned;
}

int split_parts(const SplitTransform& split) { return split.parts; }

int split_part_mcus(const SplitTransform& split, int part) { return std::min(split.part_mcus, split.mcus - part * split.part_mcus); }

size_t split_part_values(const SplitTransform& split) { return split.part_values; }

void prepare_split_row(const SplitTransform& split, RowSource& source, int16_t row, int transformed_parts,
                       int16_t* places) {
    RowJob job = split_job(split, 0);
    fetch_mcu_row(source, row, job);
    alignas(32) int16_t scratch[kSplitPartMaxValues];
    for (int part = 0; part < split.parts; ++part) {
        int16_t* place = places + static_cast<size_t>(part) * split.part_values;
        job.mcus = split_part_mcus(split, part);
        if (part < transformed_parts) {
            convert_part(split, job, part, part_planes(split, scratch));
            job.out = place;
            code_part(split, job, part_planes(split, scratch));
        } else {
            convert_part(split, job, part, part_planes(split, place));
        }
    }
}

void code_converted_part(const SplitTransform& split, const int16_t* places, int part, int16_t* out) {
    RowJob job = split_job(split, part);
    job.out = out;
    // The planes are only read; PlaneSet holds writable pointers for the conversion.
    code_part(split, job, part_planes(split, const_cast<int16_t*>(places) + static_cast<size_t>(part) * split.part_values));
}
