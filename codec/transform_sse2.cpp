// The transform stage for any x86-64 CPU (SSE2): 8 samples per vector, so colour
// conversion takes 8 pixels at a time and the DCT and the quantizer work on one block
// per vector. SSE2 has no rounding multiply-high, no byte shuffle and no absolute
// value, so every product takes the general high/low form, the RGB bytes are spread
// with scalar code and the zigzag order is gathered from memory.
#include <emmintrin.h>

#include <cstdint>
#include <cstring>
#include <utility>

#include "codec/transform_simd.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("sse2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("sse2")
#endif

#include "codec/transform_kernels.h"

namespace {

struct Sse2Ops {
    using V = __m128i;
    static constexpr int kLanes = 8;

    static V load(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static void store(int16_t* p, V v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    static V set1(int v) { return _mm_set1_epi16(static_cast<short>(v)); }
    static V add(V a, V b) { return _mm_add_epi16(a, b); }
    static V sub(V a, V b) { return _mm_sub_epi16(a, b); }
    // -1 where x <= 0, else 0.
    // (The 1 is hidden from the optimizer, which would otherwise turn the one compare
    // into a minimum and a compare for equality.)
    static V le_zero(V x) {
        V one = set1(1);
        asm("" : "+x"(one));
        return _mm_cmpgt_epi16(one, x);
    }

    // mul_q16(x, C) for a positive constant; m = le_zero(x).
    template <int C>
    static V mul_q16(V x, V m) {
        const V c = set1(C);
        const V hi = _mm_mulhi_epi16(x, c);
        // lo + 1 where x <= 0 (saturating, so 65535 keeps its top bit): its top bit is
        // then [lo >= 32767] there and [lo >= 32768] elsewhere.
        const V lo = _mm_adds_epu16(_mm_mullo_epi16(x, c), _mm_srli_epi16(m, 15));
        return add(sub(hi, _mm_srai_epi16(lo, 15)), m);
    }
    // mul_q15(x, C) for a positive constant where x * C is even; m = le_zero(x). The
    // rounding multiply-high (x * C + 2^14) >> 15 is 2 hi + (((lo >> 14) + 1) >> 1).
    template <int C>
    static V mul_q15_even_product(V x, V m) {
        const V c = set1(C);
        const V hi = _mm_mulhi_epi16(x, c);
        const V lo = _mm_mullo_epi16(x, c);
        const V carry = _mm_srli_epi16(_mm_add_epi16(_mm_srli_epi16(lo, 14), set1(1)), 1);
        return add(add(_mm_slli_epi16(hi, 1), carry), m);
    }

    static V unpacklo16(V a, V b) { return _mm_unpacklo_epi16(a, b); }
    static V unpackhi16(V a, V b) { return _mm_unpackhi_epi16(a, b); }
    static V unpacklo32(V a, V b) { return _mm_unpacklo_epi32(a, b); }
    static V unpackhi32(V a, V b) { return _mm_unpackhi_epi32(a, b); }
    static V unpacklo64(V a, V b) { return _mm_unpacklo_epi64(a, b); }
    static V unpackhi64(V a, V b) { return _mm_unpackhi_epi64(a, b); }

    static V load_table_row(const uint16_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }
    static V quantize(V c, V bias, V multiplier, V scale) {
        const V sign = _mm_srai_epi16(c, 15);
        V a = _mm_sub_epi16(_mm_xor_si128(c, sign), sign);  // |c|; -32768 gives 32768 unsigned
        a = _mm_and_si128(_mm_add_epi16(a, bias), set1(0xFFF0));
        a = _mm_mulhi_epu16(_mm_mulhi_epu16(a, multiplier), scale);
        return _mm_sub_epi16(_mm_xor_si128(a, sign), sign);
    }

    // 8 pixels (24 bytes) as samples (16 * value).
    static void load_rgb(const uint8_t* p, V& r, V& g, V& b) {
        alignas(16) int16_t ch[3][8];
        for (int i = 0; i < 8; ++i) {
            ch[0][i] = static_cast<int16_t>(p[3 * i] << 4);
            ch[1][i] = static_cast<int16_t>(p[3 * i + 1] << 4);
            ch[2][i] = static_cast<int16_t>(p[3 * i + 2] << 4);
        }
        r = load(ch[0]);
        g = load(ch[1]);
        b = load(ch[2]);
    }

    // Means of horizontal pairs: a holds pixels 0..7, b 8..15; result 8 means.
    static V average_pairs(V a, V b) {
        const V ones = set1(1), round = _mm_set1_epi32(1);
        const V sa = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(a, ones), round), 1);
        const V sb = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(b, ones), round), 1);
        return _mm_packs_epi32(sa, sb);
    }
    // Means of 2 x 2 groups: a0, b0 one row (pixels 0..7, 8..15), a1, b1 the next.
    static V average_quads(V a0, V b0, V a1, V b1) {
        const V ones = set1(1), round = _mm_set1_epi32(2);
        const V sa = _mm_add_epi32(_mm_madd_epi16(a0, ones), _mm_madd_epi16(a1, ones));
        const V sb = _mm_add_epi32(_mm_madd_epi16(b0, ones), _mm_madd_epi16(b1, ones));
        return _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(sa, round), 2), _mm_srai_epi32(_mm_add_epi32(sb, round), 2));
    }

    // Rows 0..7 of one block in natural order to dst[0] in zigzag order.
    static void store_zigzag(const V* x, int16_t* const* dst) {
        alignas(16) int16_t natural[64];
        for (int r = 0; r < 8; ++r) store(natural + 8 * r, x[r]);
        for (int k = 0; k < 64; ++k) dst[0][k] = natural[kZigzag[k]];
    }
};

using K = Kernels<Sse2Ops>;

void products(const int16_t* x, int count, Product which, int16_t* out) { K::products(x, count, which, out); }
void convert_pixels(const uint8_t* rgb, int count, int16_t* y, int16_t* cb, int16_t* cr) {
    K::convert_pixels(rgb, count, y, cb, cr);
}
void forward_dct(int16_t* blocks, int count, DctPasses passes) { K::forward_dct_blocks(blocks, count, passes); }
void quantize(const int16_t* blocks, int count, const uint16_t* steps, int16_t* out) {
    K::quantize_blocks(blocks, count, steps, out);
}

}  // namespace

void transform_row_sse2(const RowJob& job) { K::transform_row(job); }
void convert_strip_sse2(const RowJob& job, int x0, int pixels, const PlaneSet& planes) {
    K::convert_strip(job, x0, pixels, planes);
}
void code_planes_sse2(const RowJob& job, const PlaneSet& planes) { K::code_planes(job, planes); }

const TransformKernels kSse2Kernels = {products, convert_pixels, forward_dct, quantize};

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
