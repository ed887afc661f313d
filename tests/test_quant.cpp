// Quantization tables synthesized from the quality factor, and the encoder set-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "codec/block_coder.h"
#include "codec/frame_plan.h"
#include "codec/huffman.h"
#include "codec/mcu.h"
#include "codec/quant.h"
#include "base/settings.h"

namespace {

using Table = std::array<int, 64>;

// Natural index of each zigzag position, by walking the anti-diagonals.
std::array<int, 64> zigzag_walk() {
    // Builds the inverse of the stored order: entry k is the natural index (8 * row + col) of
    // zigzag position k. For example, order[1] = 1, order[2] = 8 and order[3] = 16, so stored
    // position 2 is row 1, column 0.
    std::array<int, 64> order{};
    int k = 0;
    // s is row + col, from 0 to 14. Each of the 64 cells lies on exactly one of these 15
    // diagonals, so k ends at 64 and every entry is written once.
    for (int s = 0; s < 15; ++s) {
        for (int i = 0; i < 8; ++i) {
            // Even diagonals run upwards (row falling), odd ones downwards.
            const int row = (s % 2 == 0) ? s - i : i;
            const int col = s - row;
            // Skips cells that fall outside the block. For example, on s = 9 these are the cells
            // where row or col would exceed 7.
            if (row < 0 || row > 7 || col < 0 || col > 7) continue;
            order[k++] = 8 * row + col;
        }
    }
    return order;
}

// The plan of the last build_for.
FramePlan plan;

// Reads from the global plan, so the result belongs to whatever build_for or build_frame_plan ran
// last. Entries stay in the plan's stored zigzag order.
Table stored(int slot) {
    Table t{};
    for (int k = 0; k < 64; ++k) t[k] = plan.quant.tables[slot][k];
    return t;
}

// A stored (zigzag) table in natural order.
Table natural(const Table& zigzag) {
    // The walk is computed once and then reused across calls.
    static const auto order = zigzag_walk();
    Table t{};
    // Scatters each stored entry to its natural position. For example, zigzag[2] lands in t[8].
    for (int k = 0; k < 64; ++k) t[order[k]] = zigzag[k];
    return t;
}

void build_for(int quality, bool monochrome = false) {
    // Clears whatever an earlier test set, such as two_pass or sampling, so only quality and
    // monochrome differ from the defaults.
    reset_settings();
    settings.quality = static_cast<uint8_t>(quality);
    settings.monochrome = monochrome;
    plan = build_frame_plan(settings, 64, 64);
}

class Quant : public ::testing::Test {
protected:
    // Restores the defaults after each test, so later tests do not inherit the quality or mode
    // that build_for left in the global settings.
    void TearDown() override { reset_settings(); }
};

// Swapped coordinates give the same weight, and u² + v² = 25 at (3,4) and (4,3) gives exactly 0.5.
// The 5e-7 tolerance matches the six decimals given.
TEST(FrequencyWeight, LogisticOfTheRadius) {
    const struct {
        int u, v;
        double w;
    } cases[] = {{0, 0, 0.005152}, {1, 0, 0.014622}, {0, 1, 0.014622}, {3, 4, 0.5}, {4, 3, 0.5},
                 {7, 7, 0.994276}};
    for (const auto& c : cases) {
        EXPECT_NEAR(frequency_weight(static_cast<int16_t>(c.u), static_cast<int16_t>(c.v)), c.w, 5e-7)
            << c.u << "," << c.v;
    }
}

TEST_F(Quant, ParametersAtQualities50And75) {
    const struct {
        int quality;
        int16_t cap, top;
        double t, m, s;
    } cases[] = {
        {50, 7, 42, 22.184805, 42, 35.726881},    {50, 11, 63, 27.051449, 63, 53.079938},
        {75, 4, 42, 22.184805, 13.609555, 9.809127}, {75, 6, 63, 27.051449, 25.002350, 19.396991},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "quality " << c.quality << " top " << c.top);
        // The same cap is passed for both cap arguments. At quality 50 the top value equals the
        // top argument (42, 63), while at 75 it drops below it.
        const QuantParameters p = quant_parameters_for(c.quality, c.cap, c.cap, c.top);
        EXPECT_NEAR(p.quality_scale, c.t, 5e-7);
        EXPECT_NEAR(p.top_value, c.m, 5e-7);
        EXPECT_EQ(p.base, c.cap);
        EXPECT_EQ(p.dc_step, c.cap);
        EXPECT_NEAR(p.scale, c.s, 5e-7);
    }
}

TEST_F(Quant, TablesAtQualities50And75) {
    const struct {
        int quality;
        Table luma, chroma;
    } cases[] = {
        {50,
         {7,  7,  8,  10, 16, 24, 33, 38, 7,  7,  8,  11, 17, 25, 34, 39, 8,  8,  10, 13, 20, 28,
          35, 39, 10, 11, 13, 18, 24, 32, 37, 40, 16, 17, 20, 24, 30, 36, 39, 41, 24, 25, 28, 32,
          36, 39, 40, 41, 33, 34, 35, 37, 39, 40, 41, 42, 38, 39, 39, 40, 41, 41, 42, 42},
         {11, 11, 12, 16, 24, 37, 50, 58, 11, 11, 13, 17, 25, 38, 50, 58, 12, 13, 15, 20, 30, 42,
          53, 59, 16, 17, 20, 27, 37, 48, 56, 60, 24, 25, 30, 37, 46, 53, 59, 61, 37, 38, 42, 48,
          53, 58, 61, 62, 50, 50, 53, 56, 59, 61, 62, 63, 58, 58, 59, 60, 61, 62, 63, 63}},
        {75,
         {4,  4,  4,  5,  6,  9,  11, 13, 4,  4,  4,  5,  7,  9,  11, 13, 4,  4,  5,  6,  7,  10,
          12, 13, 5,  5,  6,  7,  9,  11, 12, 13, 6,  7,  7,  9,  10, 12, 13, 13, 9,  9,  10, 11,
          12, 13, 13, 13, 11, 11, 12, 12, 13, 13, 13, 14, 13, 13, 13, 13, 13, 13, 14, 14},
         {6,  6,  7,  8,  11, 15, 20, 23, 6,  6,  7,  8,  11, 16, 20, 23, 7,  7,  8,  9,  13, 17,
          21, 24, 8,  8,  9,  12, 15, 19, 22, 24, 11, 11, 13, 15, 19, 22, 23, 24, 15, 16, 17, 19,
          22, 23, 24, 25, 20, 20, 21, 22, 23, 24, 25, 25, 23, 23, 24, 24, 24, 25, 25, 25}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "quality " << c.quality);
        build_for(c.quality);
        // A colour plan stores luminance in slot 0 and chrominance in slot 1.
        EXPECT_EQ(plan.quant.table_count, 2);
        EXPECT_EQ(natural(stored(0)), c.luma);
        EXPECT_EQ(natural(stored(1)), c.chroma);
        // Monochrome builds the same luminance table, alone.
        build_for(c.quality, true);
        EXPECT_EQ(plan.quant.table_count, 1);
        EXPECT_EQ(natural(stored(0)), c.luma);
    }
}

TEST_F(Quant, StoredInZigzagOrder) {
    build_for(50);
    // The first entries 7, 7, 7, 8 are the natural luma values at indices 0, 1, 8 and 16 from the
    // previous test, taken in zigzag order.
    const Table expected = {7,  7,  7,  8,  7,  8,  10, 8,  8,  10, 16, 11, 10, 11, 16, 24,
                            17, 13, 13, 17, 24, 33, 25, 20, 18, 20, 25, 33, 38, 34, 28, 24,
                            24, 28, 34, 38, 39, 35, 32, 30, 32, 35, 39, 39, 37, 36, 36, 37,
                            39, 40, 39, 39, 39, 40, 41, 40, 40, 41, 41, 41, 41, 42, 42, 42};
    EXPECT_EQ(stored(0), expected);
}

// Quality 1 saturates every step at 255, and quality 100 gives all 1s. In every case the DC step
// equals the table's minimum.
TEST_F(Quant, RangesAtTheExtremesOfQuality) {
    const struct {
        int quality;
        int luma_min, luma_max, luma_dc;
        int chroma_min, chroma_max, chroma_dc;
    } cases[] = {
        {1, 255, 255, 255, 255, 255, 255},
        {2, 175, 255, 175, 255, 255, 255},
        {10, 35, 255, 35, 53, 255, 53},
        {99, 3, 5, 3, 5, 10, 5},
        {100, 1, 1, 1, 1, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "quality " << c.quality);
        build_for(c.quality);
        // Tables stay in zigzag order here: minimum and maximum do not depend on order, and index
        // 0 is the DC step in both orders.
        const Table luma = stored(0), chroma = stored(1);
        EXPECT_EQ(*std::min_element(luma.begin(), luma.end()), c.luma_min);
        EXPECT_EQ(*std::max_element(luma.begin(), luma.end()), c.luma_max);
        EXPECT_EQ(luma[0], c.luma_dc);
        EXPECT_EQ(*std::min_element(chroma.begin(), chroma.end()), c.chroma_min);
        EXPECT_EQ(*std::max_element(chroma.begin(), chroma.end()), c.chroma_max);
        EXPECT_EQ(chroma[0], c.chroma_dc);
    }
}

TEST_F(Quant, CapsAndTopValues) {
    // Quality 1: the luminance top value rounds to 382 and the chrominance to 385.
    const QuantParameters luma = quant_parameters_for(1, 350, 350, 42);
    EXPECT_EQ(luma.base, 350);
    EXPECT_EQ(luma.dc_step, 350);
    // The DC step comes out as 255 although the base is 350, so steps are clamped to 255.
    EXPECT_EQ(quant_step(luma, 0, 0), 255);
    const QuantParameters chroma = quant_parameters_for(1, 525, 525, 63);
    // The cap of 525 lies above the rounded top value of 385, so base and DC step take 385. For
    // luminance, the cap of 350 lies below 382 and is kept.
    EXPECT_EQ(chroma.base, 385);
    EXPECT_EQ(chroma.dc_step, 385);
    // Quality 2: chrominance caps of 263 (175 * 1.5 rounded up).
    EXPECT_EQ(quant_parameters_for(2, 263, 263, 63).base, 263);
}

// Every quality: the steps stay in 1..255, the table is symmetric, the DC step equals
// the steps of (1, 0) and (0, 1), and steps never fall with the radius along a row.
TEST_F(Quant, PropertiesAtEveryQuality) {
    // ASSERT rather than EXPECT stops at the first failing quality, keeping the output short.
    for (int q = 1; q <= 100; ++q) {
        SCOPED_TRACE(::testing::Message() << "quality " << q);
        build_for(q);
        for (int slot = 0; slot < 2; ++slot) {
            const Table t = natural(stored(slot));
            for (int v = 0; v < 8; ++v) {
                for (int u = 0; u < 8; ++u) {
                    ASSERT_GE(t[8 * v + u], 1);
                    ASSERT_LE(t[8 * v + u], 255);
                    // Symmetry combined with the row check below also makes steps non-decreasing
                    // down each column.
                    ASSERT_EQ(t[8 * v + u], t[8 * u + v]) << u << "," << v;
                    if (u > 0) {
                        ASSERT_GE(t[8 * v + u], t[8 * v + u - 1]) << u << "," << v;
                    }
                }
            }
            // Natural indices 1 and 8 are the cells (0,1) and (1,0).
            ASSERT_EQ(t[0], t[1]) << "slot " << slot;
            ASSERT_EQ(t[0], t[8]) << "slot " << slot;
        }
    }
}

TEST_F(Quant, SetupPreparesEveryTableOfTheMode) {
    const struct {
        bool monochrome, two_pass;
        uint8_t sampling;
        int quant_tables, huffman_tables, components;
    } cases[] = {
        {true, false, 2, 1, 2, 1},
        {true, true, 2, 1, 2, 1},
        {false, false, 4, 2, 4, 3},
        {false, true, 1, 2, 4, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "monochrome " << c.monochrome << " two-pass " << c.two_pass);
        // Leftovers in the state must not survive the set-up.
        auto state = std::make_unique<ScanState>();
        // Every byte of all eight tables is set to 0x5A and every predictor to 9. A field the
        // set-up leaves untouched then shows up as a nonzero value in the checks below.
        for (auto& t : state->huffman.table) std::memset(&t, 0x5A, sizeof t);
        for (int16_t& p : state->dc_predictors) p = 9;
        reset_settings();
        settings.monochrome = c.monochrome;
        settings.two_pass = c.two_pass;
        settings.sampling = c.sampling;
        plan = build_frame_plan(settings, 64, 64);
        setup_coding_tables(plan, *state);

        // The sampling value does not change these counts: 4 and 1 both give two quant tables,
        // four Huffman tables and three components in colour.
        EXPECT_EQ(plan.quant.table_count, c.quant_tables);
        EXPECT_EQ(state->huffman.count, c.huffman_tables);
        EXPECT_EQ(plan.component_count, c.components);
        for (int t = 0; t < 8; ++t) {
            const HuffmanCodeTable& table = state->huffman.table[t];
            // The 257 symbol counts must be zero in used tables as well, so counting for an
            // optimised pass starts from nothing.
            for (int s = 0; s < 257; ++s) ASSERT_EQ(table.count[s], 0) << "table " << t << " symbol " << s;
            // Tables past the mode's count must match a value-initialised table byte for byte.
            if (t >= c.huffman_tables) {
                const HuffmanCodeTable zero{};
                EXPECT_EQ(0, std::memcmp(&table, &zero, sizeof zero)) << "table " << t;
            }
        }
        // Component slots beyond the mode's count keep id 0 and h 0.
        for (int i = c.components; i < kMaxComponents; ++i) {
            EXPECT_EQ(plan.components[i].id, 0) << "component " << i;
            EXPECT_EQ(plan.components[i].h, 0) << "component " << i;
        }
        // The DC predictors of the used components start at 0, replacing the 9 written above.
        for (int i = 0; i < c.components; ++i) EXPECT_EQ(state->dc_predictors[i], 0) << "component " << i;
    }
}

}  // namespace
