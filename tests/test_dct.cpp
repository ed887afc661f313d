// The forward DCT: its constants, single passes and whole blocks.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <random>

#include "codec/block_coder.h"
#include "codec/dct.h"
#include "codec/mcu.h"

namespace {

using Row = std::array<int16_t, 8>;

// Every test calls init_dct_constants first, so dct_constants holds its values before the
// Constants test reads it and before any transform runs.
class Dct : public ::testing::Test {
protected:
    void SetUp() override { init_dct_constants(); }
};

TEST_F(Dct, Constants) {
    const DctConstants& k = dct_constants;
    // The eight fields are gathered in a fixed order and compared index by index with the table
    // below. The message names the failing index, so a change to init_dct_constants shows exactly
    // which constant moved.
    const int16_t got[] = {k.R, k.C4, k.C1, k.C2, k.C3, k.S1, k.S2, k.S3};
    const int16_t expected[] = {23170, 23170, 32138, 30274, 27246, 6393, 12540, 18205};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(got[i], expected[i]) << "constant " << i;
}

TEST_F(Dct, RowPassWorkedFigures) {
    // Each case pairs an input row with the exact output of dct_row_pass. The all-zero row gives
    // {-2, -4, -2, -2, 0, 0, 0, 0}, and the flat rows 2032 and -2051 show the same -4, -2, -2 in
    // places 1 to 3. So for a flat input only the first term depends on the value.
    const struct {
        Row in, out;
    } cases[] = {
        {{16, 32, 48, 64, 80, 96, 112, 128}, {204, -107, -2, -14, 0, -4, 0, -1}},
        {{100, -50, 25, 0, -75, 300, -200, 10}, {39, 36, -26, 138, -15, -44, 302, -185}},
        {{1000, 0, 0, 0, 0, 0, 0, 0}, {353, 487, 461, 417, 355, 277, 192, 99}},
        {{2032, 2032, 2032, 2032, 2032, 2032, 2032, 2032}, {5748, -4, -2, -2, 0, 0, 0, 0}},
        {{-2051, -2051, -2051, -2051, -2051, -2051, -2051, -2051}, {-5802, -4, -2, -2, 0, 0, 0, 0}},
        {{0, 0, 0, 0, 0, 0, 0, 0}, {-2, -4, -2, -2, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        Row row = c.in;
        dct_row_pass(row.data());
        EXPECT_EQ(row, c.out) << "input starting " << c.in[0] << ", " << c.in[1];

        // The column pass is the same transform on values 8 apart, and leaves the
        // other columns alone.
        int16_t block[64];
        // The filler 7*i - 100 runs from -100 at index 0 to 341 at index 63, giving every cell a
        // distinct value. Any write outside column 3 therefore changes a value and is caught.
        for (int i = 0; i < 64; ++i) block[i] = static_cast<int16_t>(7 * i - 100);
        int16_t before[64];
        std::memcpy(before, block, sizeof block);
        // Column 3 receives the row input at indices 3, 11, …, 59. The pass is handed block + 3,
        // so it reads and writes from there with a stride of 8.
        for (int n = 0; n < 8; ++n) block[8 * n + 3] = c.in[n];
        dct_column_pass(block + 3);
        for (int i = 0; i < 64; ++i) {
            // i / 8 is the row number, so index 8n + 3 must hold output n of the row pass.
            if (i % 8 == 3) {
                EXPECT_EQ(block[i], c.out[i / 8]) << "column value " << i / 8;
            } else {
                EXPECT_EQ(block[i], before[i]) << "untouched index " << i;
            }
        }
    }
}

// Rows 1..7 of the 2-D transform of any constant block (the rounding bias of the
// products), and row 0 apart from its DC term.
void expect_flat_block(const int16_t* b, int16_t dc) {
    // Row 0 is the same for every flat block except its DC term. Below it, row 1 holds -4, rows 2
    // and 3 hold -2, and rows 4 to 7 hold 0 in every column.
    const Row row0 = {dc, -14, -8, -8, -2, -2, -2, -2};
    for (int u = 0; u < 8; ++u) EXPECT_EQ(b[u], row0[u]) << "row 0 column " << u;
    for (int v = 1; v < 8; ++v) {
        const int16_t expected = v == 1 ? -4 : (v <= 3 ? -2 : 0);
        for (int u = 0; u < 8; ++u) EXPECT_EQ(b[8 * v + u], expected) << "row " << v << " column " << u;
    }
}

TEST_F(Dct, FlatBlocks) {
    const struct {
        int16_t sample, dc;
    } cases[] = {{0, -8}, {-2051, -16412}, {2032, 16258}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sample);
        int16_t block[64];
        for (auto& s : block) s = c.sample;
        forward_dct_block(block);
        expect_flat_block(block, c.dc);
    }
}

// Up to the rounding of the products the transform is the orthonormal 2-D DCT.
TEST_F(Dct, CloseToTheExactTransformForRandomBlocks) {
    // The fixed seed makes the 200 random blocks the same on every run, so a failure repeats.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> sample(-2051, 2032);
    const double pi = std::acos(-1.0);
    for (int trial = 0; trial < 200; ++trial) {
        int16_t block[64];
        double exact[64];
        for (auto& s : block) s = static_cast<int16_t>(sample(rng));
        for (int v = 0; v < 8; ++v) {
            for (int u = 0; u < 8; ++u) {
                double sum = 0;
                for (int y = 0; y < 8; ++y) {
                    for (int x = 0; x < 8; ++x) {
                        sum += block[8 * y + x] * std::cos((2 * x + 1) * u * pi / 16) *
                               std::cos((2 * y + 1) * v * pi / 16);
                    }
                }
                // Each zero frequency is weighted by 1/√2, and the sum is divided by 4. A flat
                // block of value s then has an exact DC of 8s.
                const double au = u == 0 ? 1 / std::sqrt(2.0) : 1.0;
                const double av = v == 0 ? 1 / std::sqrt(2.0) : 1.0;
                exact[8 * v + u] = sum * au * av / 4;
            }
        }
        forward_dct_block(block);
        // A tolerance of 24 per coefficient absorbs the product rounding. ASSERT stops at the
        // first coefficient outside it.
        for (int i = 0; i < 64; ++i) ASSERT_NEAR(block[i], exact[i], 24) << "trial " << trial << " index " << i;
    }
}

TEST_F(Dct, McuTransformsExactlyTheBlocksInUse) {
    McuSamples samples;
    // Blocks below count must equal a separately transformed copy, and the rest must keep their
    // filler. With count 0, every block must be left untouched.
    for (int count : {0, 1, 3, 4, 6}) {
        SCOPED_TRACE(count);
        for (int b = 0; b < kBlockSetBlocks; ++b) {
            // b * 100 + i makes the contents of each block differ, so a swapped or shifted block
            // would fail the memcmp.
            for (int i = 0; i < 64; ++i) samples[b][i] = static_cast<int16_t>(b * 100 + i);
        }
        forward_dct_mcu(samples, count);
        for (int b = 0; b < kBlockSetBlocks; ++b) {
            int16_t expected[64];
            for (int i = 0; i < 64; ++i) expected[i] = static_cast<int16_t>(b * 100 + i);
            if (b < count) forward_dct_block(expected);
            EXPECT_EQ(0, std::memcmp(samples[b], expected, sizeof expected)) << "block " << b;
        }
    }
}

}  // namespace
