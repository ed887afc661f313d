// The transform stage for CPUs with AVX2: 16 samples per vector, so colour conversion
// takes 16 pixels at a time and the DCT, the quantizer and the zigzag reordering work
// on two blocks side by side (one per 128-bit lane). The RGB bytes are spread into
// samples with byte shuffles, the products use the rounding multiply-high where the
// product is even, and the zigzag order is gathered with byte shuffles per lane.
// Only called when the CPU reports AVX2.
#include <immintrin.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#include "codec/transform_simd.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

#include "codec/transform_kernels.h"

namespace {

// pshufb masks that spread 8 pixels (24 bytes) into 16-bit samples of one channel. A
// lane sees bytes 0..15 of its 8 pixels in source A and bytes 8..23 in source B.
struct RgbMasks {
    alignas(32) uint8_t from_a[3][32];
    alignas(32) uint8_t from_b[3][32];
};
constexpr RgbMasks make_rgb_masks() {
    RgbMasks m{};
    for (int c = 0; c < 3; ++c) {
        for (int i = 0; i < 32; ++i) {
            const int p = (i % 16) / 2;  // pixel within the lane
            const int src = 3 * p + c;
            const bool low_byte = i % 2 == 0;
            m.from_a[c][i] = low_byte && src < 16 ? static_cast<uint8_t>(src) : 0x80;
            m.from_b[c][i] = low_byte && src >= 16 ? static_cast<uint8_t>(src - 8) : 0x80;
        }
    }
    return m;
}
constexpr RgbMasks kRgbMasks = make_rgb_masks();

// For zigzag positions 8 j .. 8 j + 7: which natural rows they come from, and the pshufb
// mask that moves each one's value out of its row into place.
constexpr bool zigzag_uses(int j, int row) {
    for (int e = 0; e < 8; ++e)
        if (kZigzag[8 * j + e] / 8 == row) return true;
    return false;
}
struct ZigzagMasks {
    alignas(32) uint8_t mask[8][8][32];
};
constexpr ZigzagMasks make_zigzag_masks() {
    ZigzagMasks z{};
    for (int j = 0; j < 8; ++j) {
        for (int row = 0; row < 8; ++row) {
            for (int i = 0; i < 32; ++i) {
                const int e = (i % 16) / 2;
                const int n = kZigzag[8 * j + e];
                z.mask[j][row][i] = n / 8 == row ? static_cast<uint8_t>(2 * (n % 8) + i % 2) : 0x80;
            }
        }
    }
    return z;
}
constexpr ZigzagMasks kZigzagMasks = make_zigzag_masks();

struct Avx2Ops {
    using V = __m256i;
    static constexpr int kLanes = 16;

    static V load(const int16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static void store(int16_t* p, V v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    static V load_mask(const uint8_t* p) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(p)); }
    static V set1(int v) { return _mm256_set1_epi16(static_cast<short>(v)); }
    static V add(V a, V b) { return _mm256_add_epi16(a, b); }
    static V sub(V a, V b) { return _mm256_sub_epi16(a, b); }
    // -1 where x <= 0, else 0.
    // (The 1 is hidden from the optimizer, which would otherwise turn the one compare
    // into a minimum and a compare for equality.)
    static V le_zero(V x) {
        V one = set1(1);
        asm("" : "+x"(one));
        return _mm256_cmpgt_epi16(one, x);
    }

    // mul_q16(x, C) for a positive constant; m = le_zero(x).
    template <int C>
    static V mul_q16(V x, V m) {
        if constexpr (C % 2 == 0) {
            return add(_mm256_mulhrs_epi16(x, set1(C / 2)), m);
        } else {
            const V c = set1(C);
            const V hi = _mm256_mulhi_epi16(x, c);
            // lo + 1 where x <= 0 (saturating, so 65535 keeps its top bit): its top bit
            // is then [lo >= 32767] there and [lo >= 32768] elsewhere.
            const V lo = _mm256_adds_epu16(_mm256_mullo_epi16(x, c), _mm256_srli_epi16(m, 15));
            return add(sub(hi, _mm256_srai_epi16(lo, 15)), m);
        }
    }
    // mul_q15(x, C) for a positive constant where x * C is even; m = le_zero(x).
    template <int C>
    static V mul_q15_even_product(V x, V m) {
        return add(_mm256_mulhrs_epi16(x, set1(C)), m);
    }

    static V unpacklo16(V a, V b) { return _mm256_unpacklo_epi16(a, b); }
    static V unpackhi16(V a, V b) { return _mm256_unpackhi_epi16(a, b); }
    static V unpacklo32(V a, V b) { return _mm256_unpacklo_epi32(a, b); }
    static V unpackhi32(V a, V b) { return _mm256_unpackhi_epi32(a, b); }
    static V unpacklo64(V a, V b) { return _mm256_unpacklo_epi64(a, b); }
    static V unpackhi64(V a, V b) { return _mm256_unpackhi_epi64(a, b); }

    // Eight values of a table row, for both lanes.
    static V load_table_row(const uint16_t* p) {
        return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(p)));
    }
    static V quantize(V c, V bias, V multiplier, V scale) {
        V a = _mm256_add_epi16(_mm256_abs_epi16(c), bias);  // |c| + 8 q, at most 34808
        a = _mm256_and_si256(a, set1(0xFFF0));
        a = _mm256_mulhi_epu16(_mm256_mulhi_epu16(a, multiplier), scale);
        return _mm256_sign_epi16(a, c);
    }

    // 16 pixels (48 bytes) as samples (16 * value).
    static void load_rgb(const uint8_t* p, V& r, V& g, V& b) {
        const auto at = [p](int offset) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + offset)); };
        const V a = _mm256_inserti128_si256(_mm256_castsi128_si256(at(0)), at(24), 1);
        const V bb = _mm256_inserti128_si256(_mm256_castsi128_si256(at(8)), at(32), 1);
        V ch[3];
        for (int c = 0; c < 3; ++c) {
            const V v = _mm256_or_si256(_mm256_shuffle_epi8(a, load_mask(kRgbMasks.from_a[c])),
                                        _mm256_shuffle_epi8(bb, load_mask(kRgbMasks.from_b[c])));
            ch[c] = _mm256_slli_epi16(v, 4);
        }
        r = ch[0];
        g = ch[1];
        b = ch[2];
    }

    // Means of horizontal pairs: a holds pixels 0..15, b 16..31; result 16 means.
    static V average_pairs(V a, V b) {
        const V ones = set1(1), round = _mm256_set1_epi32(1);
        const V sa = _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(a, ones), round), 1);
        const V sb = _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(b, ones), round), 1);
        return _mm256_permute4x64_epi64(_mm256_packs_epi32(sa, sb), _MM_SHUFFLE(3, 1, 2, 0));
    }
    // Means of 2 x 2 groups: a0, b0 one row (pixels 0..15, 16..31), a1, b1 the next.
    static V average_quads(V a0, V b0, V a1, V b1) {
        const V ones = set1(1), round = _mm256_set1_epi32(2);
        const V sa = _mm256_add_epi32(_mm256_madd_epi16(a0, ones), _mm256_madd_epi16(a1, ones));
        const V sb = _mm256_add_epi32(_mm256_madd_epi16(b0, ones), _mm256_madd_epi16(b1, ones));
        const V ma = _mm256_srai_epi32(_mm256_add_epi32(sa, round), 2);
        const V mb = _mm256_srai_epi32(_mm256_add_epi32(sb, round), 2);
        return _mm256_permute4x64_epi64(_mm256_packs_epi32(ma, mb), _MM_SHUFFLE(3, 1, 2, 0));
    }

    template <int J, int Row>
    static V gather_from(V acc, const V* x) {
        if constexpr (zigzag_uses(J, Row))
            return _mm256_or_si256(acc, _mm256_shuffle_epi8(x[Row], load_mask(kZigzagMasks.mask[J][Row])));
        else
            return acc;
    }
    template <int J, int... Rows>
    static void store_octet(const V* x, int16_t* const* dst, std::integer_sequence<int, Rows...>) {
        V acc = _mm256_setzero_si256();
        ((acc = gather_from<J, Rows>(acc, x)), ...);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst[0] + 8 * J), _mm256_castsi256_si128(acc));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst[1] + 8 * J), _mm256_extracti128_si256(acc, 1));
    }
    template <int... Js>
    static void store_octets(const V* x, int16_t* const* dst, std::integer_sequence<int, Js...>) {
        (store_octet<Js>(x, dst, std::make_integer_sequence<int, 8>()), ...);
    }
    // Rows 0..7 of two blocks in natural order to dst[0] and dst[1] in zigzag order.
    static void store_zigzag(const V* x, int16_t* const* dst) {
        store_octets(x, dst, std::make_integer_sequence<int, 8>());
    }
};

using K = Kernels<Avx2Ops>;

void products(const int16_t* x, int count, Product which, int16_t* out) { K::products(x, count, which, out); }
void convert_pixels(const uint8_t* rgb, int count, int16_t* y, int16_t* cb, int16_t* cr) {
    K::convert_pixels(rgb, count, y, cb, cr);
}
void forward_dct(int16_t* blocks, int count, DctPasses passes) { K::forward_dct_blocks(blocks, count, passes); }
void quantize(const int16_t* blocks, int count, const uint16_t* steps, int16_t* out) {
    K::quantize_blocks(blocks, count, steps, out);
}

}  // namespace

void transform_row_avx2(const RowJob& job) { K::transform_row(job); }
void convert_strip_avx2(const RowJob& job, int x0, int pixels, const PlaneSet& planes) {
    K::convert_strip(job, x0, pixels, planes);
}
void code_planes_avx2(const RowJob& job, const PlaneSet& planes) { K::code_planes(job, planes); }

const TransformKernels kAvx2Kernels = {products, convert_pixels, forward_dct, quantize};

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
