// The SIMD transform stage written once over a vector type: colour conversion of pixel
// rows into sample planes, the forward DCT of blocks side by side, quantization by
// reciprocal multiplies and the zigzag reordering. Each SIMD file includes it after
// switching its target on, with an Ops record that maps the operations to one
// instruction set:
//   V, kLanes          the vector of kLanes signed 16-bit values (8 or 16)
//   the 128-bit-lane operations (unpacks, shuffles) act on each 8-value lane alike, so
//   a vector holds one row of kLanes / 8 blocks side by side and every block operation
//   runs on that many blocks at once.
// Everything here is in an unnamed namespace: each including file gets its own copy,
// compiled for its own instruction set.
//
// The products follow mul_q16 / mul_q15 exactly. With p = x * C split into hi (signed
// upper half) and lo (unsigned lower half):
//   mul_q16(x, C) = hi + [lo >= 32768]      when x > 0 (both operands positive),
//                 = hi + [lo >= 32767] - 1  when x <= 0 (C is positive);
// and where p is even the rounding multiply-high (x * C + 2^14) >> 15 gives mul_q15(x, C)
// directly for x > 0 and one too many for x <= 0 (p is then never 16383 modulo 32768),
// and with C / 2 in place of C it gives mul_q16(x, C) for an even C the same way.
#pragma once

#include <cstdint>
#include <cstring>
#include <utility>

#include "codec/transform_simd.h"

namespace {

// Natural index of each zigzag position (checked against zigzag_order by the
// dispatcher before any kernel runs).
constexpr uint8_t kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                 12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// The constants of the DCT and the colour conversion (checked against dct_constants
// and colour_constants by the dispatcher).
constexpr int kR = 23170, kC4 = 23170, kC1 = 32138, kC2 = 30274, kC3 = 27246;
constexpr int kS1 = 6393, kS2 = 12540, kS3 = 18205;
constexpr int kYFromR = 9798, kYFromG = 19235, kYFromB = 3736, kCbScale = 18492, kCrScale = 23372;

template <class O>
struct Kernels {
    using V = typename O::V;
    static constexpr int kLanes = O::kLanes;
    static constexpr int kBlocks = kLanes / 8;  // blocks side by side in one vector

    // ---- Colour ------------------------------------------------------------------

    // Y' (before the level shift) of samples r, g, b (each 16 * an 8-bit value).
    static V luma_unshifted(V r, V g, V b) {
        const V yb = O::template mul_q15_even_product<kYFromB>(b, O::le_zero(b));
        const V yg = O::template mul_q15_even_product<kYFromG>(g, O::le_zero(g));
        const V yr = O::template mul_q15_even_product<kYFromR>(r, O::le_zero(r));
        return O::add(O::add(yb, yg), yr);
    }

    static V luma(V r, V g, V b) { return O::sub(luma_unshifted(r, g, b), O::set1(2048)); }

    static void colour(V r, V g, V b, V& y, V& cb, V& cr) {
        const V yu = luma_unshifted(r, g, b);
        const V db = O::sub(b, yu), dr = O::sub(r, yu);
        cb = O::template mul_q15_even_product<kCbScale>(db, O::le_zero(db));
        cr = O::template mul_q15_even_product<kCrScale>(dr, O::le_zero(dr));
        y = O::sub(yu, O::set1(2048));
    }

    // kLanes pixels from column x of `row` as samples; columns at or beyond `width`
    // repeat the last one.
    static void load_pixels(const uint8_t* row, int x, int width, V& r, V& g, V& b) {
        if (x + kLanes <= width) {
            O::load_rgb(row + 3 * x, r, g, b);
            return;
        }
        uint8_t edge[3 * kLanes];
        for (int i = 0; i < kLanes; ++i) {
            const int src = x + i < width ? x + i : width - 1;
            std::memcpy(edge + 3 * i, row + 3 * src, 3);
        }
        O::load_rgb(edge, r, g, b);
    }

    // ---- DCT ---------------------------------------------------------------------

    // The 8-point transform of x[0..7] (one value of each of kLanes rows or columns
    // per vector), the flow graph of dct_8 in dct.cpp.
    static void dct8(V* x) {
        const V s07 = O::add(x[0], x[7]), d07 = O::sub(x[0], x[7]);
        const V s16 = O::add(x[1], x[6]), d16 = O::sub(x[1], x[6]);
        const V s25 = O::add(x[2], x[5]), d25 = O::sub(x[2], x[5]);
        const V s34 = O::add(x[3], x[4]), d34 = O::sub(x[3], x[4]);
        const V m07 = O::le_zero(d07), m16 = O::le_zero(d16), m25 = O::le_zero(d25), m34 = O::le_zero(d34);

        const V p = O::add(O::template mul_q16<kC1>(d07, m07), O::template mul_q16<kS1>(d34, m34));
        const V q = O::sub(O::template mul_q16<kS1>(d07, m07), O::template mul_q16<kC1>(d34, m34));
        const V u = O::add(O::template mul_q16<kS3>(d25, m25), O::template mul_q16<kC3>(d16, m16));
        const V v = O::sub(O::template mul_q16<kC3>(d25, m25), O::template mul_q16<kS3>(d16, m16));
        const V pu = O::sub(p, u), qv = O::sub(q, v);
        const V a = O::template mul_q15_even_product<kR>(pu, O::le_zero(pu));
        const V b = O::template mul_q15_even_product<kR>(qv, O::le_zero(qv));

        const V se = O::add(s07, s34), sf = O::add(s16, s25);
        const V e0 = O::template mul_q16<kC4>(se, O::le_zero(se));
        const V e1 = O::template mul_q16<kC4>(sf, O::le_zero(sf));
        const V e = O::sub(s07, s34), f = O::sub(s16, s25);
        const V me = O::le_zero(e), mf = O::le_zero(f);

        x[0] = O::add(e0, e1);
        x[1] = O::add(p, u);
        x[2] = O::add(O::template mul_q16<kC2>(e, me), O::template mul_q16<kS2>(f, mf));
        x[3] = O::add(a, b);
        x[4] = O::sub(e0, e1);
        x[5] = O::sub(a, b);
        x[6] = O::sub(O::template mul_q16<kS2>(e, me), O::template mul_q16<kC2>(f, mf));
        x[7] = O::add(q, v);
    }

    // Transposes the 8 x 8 values of each 128-bit lane.
    static void transpose(V* x) {
        const V t0 = O::unpacklo16(x[0], x[1]), t1 = O::unpackhi16(x[0], x[1]);
        const V t2 = O::unpacklo16(x[2], x[3]), t3 = O::unpackhi16(x[2], x[3]);
        const V t4 = O::unpacklo16(x[4], x[5]), t5 = O::unpackhi16(x[4], x[5]);
        const V t6 = O::unpacklo16(x[6], x[7]), t7 = O::unpackhi16(x[6], x[7]);
        const V u0 = O::unpacklo32(t0, t2), u1 = O::unpackhi32(t0, t2);
        const V u2 = O::unpacklo32(t1, t3), u3 = O::unpackhi32(t1, t3);
        const V u4 = O::unpacklo32(t4, t6), u5 = O::unpackhi32(t4, t6);
        const V u6 = O::unpacklo32(t5, t7), u7 = O::unpackhi32(t5, t7);
        x[0] = O::unpacklo64(u0, u4);
        x[1] = O::unpackhi64(u0, u4);
        x[2] = O::unpacklo64(u1, u5);
        x[3] = O::unpackhi64(u1, u5);
        x[4] = O::unpacklo64(u2, u6);
        x[5] = O::unpackhi64(u2, u6);
        x[6] = O::unpacklo64(u3, u7);
        x[7] = O::unpackhi64(u3, u7);
    }

    // x[r] holds row r of kBlocks blocks side by side; afterwards their coefficients,
    // row v of each block in x[v].
    static void forward_dct(V* x, DctPasses passes = DctPasses::Both) {
        if (passes != DctPasses::Columns) {
            transpose(x);
            dct8(x);  // row passes: x[k] holds coefficient k of every row
            transpose(x);
        }
        if (passes != DctPasses::Rows) dct8(x);  // column passes
    }

    // ---- Quantization ------------------------------------------------------------

    static void quantize(V* x, const QuantReciprocals& t) {
        for (int v = 0; v < 8; ++v)
            x[v] = O::quantize(x[v], O::load_table_row(t.bias + 8 * v), O::load_table_row(t.multiplier + 8 * v),
                               O::load_table_row(t.scale + 8 * v));
    }

    // ---- Whole blocks ------------------------------------------------------------

    // kBlocks side-by-side blocks from `src` (rows `stride` values apart): DCT, quantize,
    // and store each in zigzag order at dst[i].
    static void code_blocks(const int16_t* src, int stride, const QuantReciprocals& t, int16_t* const* dst) {
        V x[8];
        for (int r = 0; r < 8; ++r) x[r] = O::load(src + r * stride);
        forward_dct(x);
        quantize(x, t);
        O::store_zigzag(x, dst);
    }

    // ---- MCU rows ----------------------------------------------------------------

    static constexpr int kStripPixels = 512;  // pixel columns converted at a time
    static constexpr int kStride = kStripPixels;

    struct Planes {
        alignas(32) int16_t y[16 * kStride];
        alignas(32) int16_t cb[8 * kStride];
        alignas(32) int16_t cr[8 * kStride];
    };

    // Samples of pixel columns x0 .. x0 + pixels - 1 (rounded up so that every pair of
    // blocks is filled) into the planes, column x0 at column 0.
    static void convert_strip(const RowJob& job, int x0, int pixels, const PlaneSet& p) {
        const int w = job.width;
        V r, g, b, y, cb, cr;
        switch (job.blocks_per_mcu) {
        case 1:
            for (int row = 0; row < 8; ++row) {
                for (int x = 0; x < pixels; x += kLanes) {
                    load_pixels(job.rows[row], x0 + x, w, r, g, b);
                    O::store(p.y + row * p.stride + x, luma(r, g, b));
                }
            }
            break;
        case 3:
            for (int row = 0; row < 8; ++row) {
                for (int x = 0; x < pixels; x += kLanes) {
                    load_pixels(job.rows[row], x0 + x, w, r, g, b);
                    colour(r, g, b, y, cb, cr);
                    O::store(p.y + row * p.stride + x, y);
                    O::store(p.cb + row * p.chroma_stride + x, cb);
                    O::store(p.cr + row * p.chroma_stride + x, cr);
                }
            }
            break;
        case 4:
            for (int row = 0; row < 8; ++row) {
                for (int x = 0; x < pixels; x += 2 * kLanes) {
                    V cb0, cr0, cb1, cr1;
                    load_pixels(job.rows[row], x0 + x, w, r, g, b);
                    colour(r, g, b, y, cb0, cr0);
                    O::store(p.y + row * p.stride + x, y);
                    load_pixels(job.rows[row], x0 + x + kLanes, w, r, g, b);
                    colour(r, g, b, y, cb1, cr1);
                    O::store(p.y + row * p.stride + x + kLanes, y);
                    O::store(p.cb + row * p.chroma_stride + x / 2, O::average_pairs(cb0, cb1));
                    O::store(p.cr + row * p.chroma_stride + x / 2, O::average_pairs(cr0, cr1));
                }
            }
            break;
        default:
            for (int pair = 0; pair < 8; ++pair) {
                const int top = 2 * pair;
                for (int x = 0; x < pixels; x += 2 * kLanes) {
                    V cb0[2], cr0[2], cb1[2], cr1[2];
                    for (int j = 0; j < 2; ++j) {
                        int16_t* yrow = p.y + (top + j) * p.stride + x;
                        load_pixels(job.rows[top + j], x0 + x, w, r, g, b);
                        colour(r, g, b, y, cb0[j], cr0[j]);
                        O::store(yrow, y);
                        load_pixels(job.rows[top + j], x0 + x + kLanes, w, r, g, b);
                        colour(r, g, b, y, cb1[j], cr1[j]);
                        O::store(yrow + kLanes, y);
                    }
                    O::store(p.cb + pair * p.chroma_stride + x / 2, O::average_quads(cb0[0], cb1[0], cb0[1], cb1[1]));
                    O::store(p.cr + pair * p.chroma_stride + x / 2, O::average_quads(cr0[0], cr1[0], cr0[1], cr1[1]));
                }
            }
            break;
        }
    }

    // A run of blocks side by side in one plane (rows `stride` values apart), all of one
    // component: block k goes to MCU first + (k >> per_mcu_shift), block number
    // first_block + k % 2^per_mcu_shift of that MCU (one or two blocks of the run per MCU).
    struct Band {
        const int16_t* plane;
        int stride;
        int blocks;
        int per_mcu_shift;
        int first_block;
        const QuantReciprocals* table;
    };

    static void code_band(const RowJob& job, int first_mcu, const Band& band) {
        alignas(32) int16_t spare[64];
        for (int k = 0; k < band.blocks; k += kBlocks) {
            int16_t* dst[kBlocks];
            for (int i = 0; i < kBlocks; ++i) {
                const int n = k + i;
                const int mcu = first_mcu + (n >> band.per_mcu_shift);
                const int block = band.first_block + (n & ((1 << band.per_mcu_shift) - 1));
                dst[i] = n < band.blocks ? job.out + (mcu * job.blocks_per_mcu + block) * 64 : spare;
            }
            code_blocks(band.plane + 8 * k, band.stride, *band.table, dst);
        }
    }

    static int mcu_pixels(const RowJob& job) { return job.blocks_per_mcu >= 4 ? 16 : 8; }

    // DCT and quantization of the `n` MCUs from MCU `first` on, whose samples start at
    // column 0 of the planes.
    static void code_strip(const RowJob& job, int first, int n, const PlaneSet& p) {
        const QuantReciprocals* L = job.luma;
        const QuantReciprocals* C = job.chroma;
        const int s = p.stride, cs = p.chroma_stride;
        switch (job.blocks_per_mcu) {
        case 1:
            code_band(job, first, {p.y, s, n, 0, 0, L});
            break;
        case 3:
            code_band(job, first, {p.y, s, n, 0, 0, L});
            code_band(job, first, {p.cb, cs, n, 0, 1, C});
            code_band(job, first, {p.cr, cs, n, 0, 2, C});
            break;
        case 4:
            code_band(job, first, {p.y, s, 2 * n, 1, 0, L});
            code_band(job, first, {p.cb, cs, n, 0, 2, C});
            code_band(job, first, {p.cr, cs, n, 0, 3, C});
            break;
        default:
            code_band(job, first, {p.y, s, 2 * n, 1, 0, L});
            code_band(job, first, {p.y + 8 * s, s, 2 * n, 1, 2, L});
            code_band(job, first, {p.cb, cs, n, 0, 4, C});
            code_band(job, first, {p.cr, cs, n, 0, 5, C});
            break;
        }
    }

    // The whole stage on one thread: strip by strip, so that the planes stay in the
    // first-level cache between the conversion and the DCT.
    static void transform_row(const RowJob& job) {
        Planes planes;
        const PlaneSet set{planes.y, planes.cb, planes.cr, kStride, kStride};
        const int per_strip = kStripPixels / mcu_pixels(job);
        for (int first = 0; first < job.mcus; first += per_strip) {
            const int n = job.mcus - first < per_strip ? job.mcus - first : per_strip;
            convert_strip(job, first * mcu_pixels(job), n * mcu_pixels(job), set);
            code_strip(job, first, n, set);
        }
    }

    // The DCT and quantization of job.mcus MCUs whose samples start at column 0 of the
    // planes (the second half of the stage when two threads share it).
    static void code_planes(const RowJob& job, const PlaneSet& p) { code_strip(job, 0, job.mcus, p); }

    // ---- Kernels on arrays (tests and benchmarks) ----------------------------------

    static void products(const int16_t* x, int count, Product which, int16_t* out) {
        for (int i = 0; i < count; i += kLanes) {
            const V v = O::load(x + i), m = O::le_zero(v);
            V r;
            switch (which) {
            case Product::C1: r = O::template mul_q16<kC1>(v, m); break;
            case Product::C2: r = O::template mul_q16<kC2>(v, m); break;
            case Product::C3: r = O::template mul_q16<kC3>(v, m); break;
            case Product::C4: r = O::template mul_q16<kC4>(v, m); break;
            case Product::S1: r = O::template mul_q16<kS1>(v, m); break;
            case Product::S2: r = O::template mul_q16<kS2>(v, m); break;
            case Product::S3: r = O::template mul_q16<kS3>(v, m); break;
            case Product::R: r = O::template mul_q15_even_product<kR>(v, m); break;
            case Product::YFromR: r = O::template mul_q15_even_product<kYFromR>(v, m); break;
            case Product::YFromG: r = O::template mul_q15_even_product<kYFromG>(v, m); break;
            case Product::YFromB: r = O::template mul_q15_even_product<kYFromB>(v, m); break;
            case Product::CbScale: r = O::template mul_q15_even_product<kCbScale>(v, m); break;
            default: r = O::template mul_q15_even_product<kCrScale>(v, m); break;
            }
            O::store(out + i, r);
        }
    }

    static void convert_pixels(const uint8_t* rgb, int count, int16_t* y, int16_t* cb, int16_t* cr) {
        for (int i = 0; i < count; i += kLanes) {
            V r, g, b, vy, vcb, vcr;
            O::load_rgb(rgb + 3 * i, r, g, b);
            colour(r, g, b, vy, vcb, vcr);
            O::store(y + i, vy);
            O::store(cb + i, vcb);
            O::store(cr + i, vcr);
        }
    }

    // Blocks are taken kBlocks at a time side by side; an odd last block is done alone
    // through a copy.
    static void forward_dct_blocks(int16_t* blocks, int count, DctPasses passes) {
        for (int k = 0; k < count; k += kBlocks) {
            alignas(32) int16_t rows[8 * kLanes];
            for (int i = 0; i < kBlocks; ++i) {
                const int16_t* block = blocks + 64 * (k + i < count ? k + i : k);
                for (int r = 0; r < 8; ++r) std::memcpy(rows + r * kLanes + 8 * i, block + 8 * r, 16);
            }
            V x[8];
            for (int r = 0; r < 8; ++r) x[r] = O::load(rows + r * kLanes);
            forward_dct(x, passes);
            for (int r = 0; r < 8; ++r) O::store(rows + r * kLanes, x[r]);
            for (int i = 0; i < kBlocks && k + i < count; ++i) {
                for (int r = 0; r < 8; ++r) std::memcpy(blocks + 64 * (k + i) + 8 * r, rows + r * kLanes + 8 * i, 16);
            }
        }
    }

    static void quantize_blocks(const int16_t* blocks, int count, const uint16_t* steps, int16_t* out) {
        QuantReciprocals t;
        if (!make_quant_reciprocals(steps, t)) return;
        for (int k = 0; k < count; k += kBlocks) {
            alignas(32) int16_t rows[8 * kLanes];
            int16_t* dst[kBlocks];
            alignas(32) int16_t spare[64];
            for (int i = 0; i < kBlocks; ++i) {
                const int16_t* block = blocks + 64 * (k + i < count ? k + i : k);
                for (int r = 0; r < 8; ++r) std::memcpy(rows + r * kLanes + 8 * i, block + 8 * r, 16);
                dst[i] = k + i < count ? out + 64 * (k + i) : spare;
            }
            V x[8];
            for (int r = 0; r < 8; ++r) x[r] = O::load(rows + r * kLanes);
            quantize(x, t);
            O::store_zigzag(x, dst);
        }
    }
};

}  // namespace
