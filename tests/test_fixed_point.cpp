// The rounding products and the half-away rounding of the numeric core.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

#include "base/fixed_point.h"

namespace {

struct ProductCase {
    int16_t a, b, expected;
};

// Worked figures, including the deliberate asymmetry: a zero operand times a positive
// one gives -1.
const ProductCase kQ16Cases[] = {
    {100, 32138, 49},     {-100, 32138, -50}, {0, 23170, -1},          {0, 0, 0},
    {-1, -1, 0},          {-1, 1, -1},        {3, -5, -1},             {-8, 23170, -4},
    {8, 23170, 3},        {23170, 0, -1},     {0, -23170, 0},          {-32768, -32768, 16384},
    {32767, 32767, 16383}, {0, 1, -1},        {0, 32767, -1},
};

const ProductCase kQ15Cases[] = {
    {4080, 3736, 465},  {100, 18492, 56},        {-100, 18492, -57}, {0, 3736, -1},
    {-1, 23170, -2},    {1, 23170, 1},           {0, 0, 0},          {0, -5, 0},
    {-32768, 32767, -32768}, {3736, 0, -1},
};

TEST(FixedPoint, MulQ16WorkedFigures) {
    for (const auto& c : kQ16Cases) {
        EXPECT_EQ(mul_q16(c.a, c.b), c.expected) << c.a << " * " << c.b;
    }
}

TEST(FixedPoint, MulQ15WorkedFigures) {
    for (const auto& c : kQ15Cases) {
        EXPECT_EQ(mul_q15(c.a, c.b), c.expected) << c.a << " * " << c.b;
    }
}

// The rounding rule written out directly: same class (both positive, or both zero or
// negative) adds half the scale, different classes subtract half minus one; then floor.
int16_t reference_product(int a, int b, int shift) {
    const double scale = std::ldexp(1.0, shift);
    const double half = scale / 2;
    const bool same_class = (a > 0) == (b > 0);
    const double p = static_cast<double>(a) * b;
    const double q = std::floor((same_class ? p + half : p - (half - 1)) / scale);
    return static_cast<int16_t>(static_cast<int64_t>(q));
}

TEST(FixedPoint, ProductsMatchTheRoundingRuleOverManyOperands) {
    std::mt19937 rng(20240601);
    std::uniform_int_distribution<int> any(-32768, 32767);
    std::uniform_int_distribution<int> small(-40, 40);
    for (int i = 0; i < 2000000; ++i) {
        // Mix full-range operands with small ones, where the sign classes and the
        // rounding edges matter most.
        const int a = (i & 1) ? any(rng) : small(rng);
        const int b = (i & 2) ? any(rng) : small(rng);
        const auto a16 = static_cast<int16_t>(a), b16 = static_cast<int16_t>(b);
        ASSERT_EQ(mul_q16(a16, b16), reference_product(a, b, 16)) << a << " * " << b;
        ASSERT_EQ(mul_q15(a16, b16), reference_product(a, b, 15)) << a << " * " << b;
    }
}

TEST(FixedPoint, ZeroTimesPositiveIsMinusOneZeroTimesNonPositiveIsZero) {
    for (int k = -32768; k <= 32767; ++k) {
        const auto k16 = static_cast<int16_t>(k);
        const int16_t expected = k > 0 ? -1 : 0;
        ASSERT_EQ(mul_q16(0, k16), expected) << k;
        ASSERT_EQ(mul_q16(k16, 0), expected) << k;
        ASSERT_EQ(mul_q15(0, k16), expected) << k;
        ASSERT_EQ(mul_q15(k16, 0), expected) << k;
    }
}

TEST(FixedPoint, RoundHalfAway) {
    const struct {
        double x, expected;
    } cases[] = {{2.5, 3}, {-2.5, -3}, {0, 0}, {-0.0, 0}, {0.4999, 0}, {-0.4999, 0},
                 {0.5, 1}, {-0.5, -1}, {27245.596, 27246}, {10.5, 11}, {-10.49, -10}};
    for (const auto& c : cases) EXPECT_EQ(round_half_away(c.x), c.expected) << c.x;
}

TEST(FixedPoint, SumsAndDifferencesWrap) {
    EXPECT_EQ(add16(32767, 1), -32768);
    EXPECT_EQ(sub16(-32768, 1), 32767);
    EXPECT_EQ(add16(-2051, -3), -2054);
}

}  // namespace
