// Colour conversion of single pixels, the chrominance averages and the component list.
#include <gtest/gtest.h>

#include <algorithm>

#include "codec/frame_plan.h"
#include "codec/mcu.h"
#include "base/settings.h"

namespace {

// SetUp runs init_colour_conversion() before each test, and set_pixel narrows each int into the
// three-byte buffer rgb_, which every conversion call reads.
class Colour : public ::testing::Test {
protected:
    void SetUp() override { init_colour_conversion(); }
    void set_pixel(int r, int g, int b) {
        rgb_[0] = static_cast<uint8_t>(r);
        rgb_[1] = static_cast<uint8_t>(g);
        rgb_[2] = static_cast<uint8_t>(b);
    }
    uint8_t rgb_[3] = {};
};

TEST_F(Colour, ConstantsAndSampleTable) {
    const ColourConstants& k = colour_constants;
    // The three luma weights sum to 32769, one more than 32768, within the unit the DC gain test
    // in the coefficient tests allows.
    EXPECT_EQ(k.y_from_r, 9798);
    EXPECT_EQ(k.y_from_g, 19235);
    EXPECT_EQ(k.y_from_b, 3736);
    EXPECT_EQ(k.cb_scale, 18492);
    EXPECT_EQ(k.cr_scale, 23372);
    // Each byte maps to sixteenths of a level, so 255 becomes 4080; the loop stops at the first
    // wrong entry.
    for (int i = 0; i < 256; ++i) ASSERT_EQ(SampleTable[i], i * 16) << i;
}

TEST_F(Colour, ConvertsPixels) {
    const struct {
        int r, g, b;
        int16_t y, cb, cr;
    } cases[] = {
        {0, 0, 0, -2051, 2, 2},          {255, 255, 255, 2032, -1, -1},
        {128, 128, 128, 0, -1, -1},      {255, 0, 0, -830, -688, 2041},
        {0, 255, 0, 345, -1351, -1708},  {0, 0, 255, -1585, 2041, -331},
        {255, 255, 0, 1566, -2040, 332}, {200, 100, 50, -61, -671, 865},
    };
    // Outputs are in sixteenths with luma centred on mid-gray, so (128, 128, 128) gives 0 for Y
    // and -1 for both chroma values.
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "(" << c.r << ", " << c.g << ", " << c.b << ")");
        set_pixel(c.r, c.g, c.b);
        const ConvertedPixel pixel = convert_pixel(rgb_);
        EXPECT_EQ(pixel.y, c.y);
        EXPECT_EQ(pixel.cb, c.cb);
        EXPECT_EQ(pixel.cr, c.cr);
        // Monochrome coding gives the same luminance.
        EXPECT_EQ(convert_pixel_luma(rgb_), c.y);
    }
}

// Every colour: luminance alone equals the full conversion's, and the samples stay in
// the ranges the transform relies on (four chrominance values sum within 16 bits).
TEST_F(Colour, AllColoursStayInRange) {
    // The extremes start at 0, which every range below contains, so they only widen as colours
    // arrive.
    int y_min = 0, y_max = 0, c_min = 0, c_max = 0;
    for (int r = 0; r < 256; ++r) {
        for (int g = 0; g < 256; ++g) {
            for (int b = 0; b < 256; ++b) {
                set_pixel(r, g, b);
                const ConvertedPixel pixel = convert_pixel(rgb_);
                const int16_t y = pixel.y;
                // ASSERT rather than EXPECT, so one mismatch ends the 16,777,216-colour loop
                // instead of flooding the log.
                ASSERT_EQ(convert_pixel_luma(rgb_), y) << r << " " << g << " " << b;
                y_min = std::min<int>(y_min, y);
                y_max = std::max<int>(y_max, y);
                c_min = std::min<int>({c_min, pixel.cb, pixel.cr});
                c_max = std::max<int>({c_max, pixel.cb, pixel.cr});
            }
        }
    }
    // Each bound is reached by a row of the ConvertsPixels table: black and white for luma, (255,
    // 255, 0) for the lowest Cb, and blue and red for the highest chroma.
    EXPECT_EQ(y_min, -2051);
    EXPECT_EQ(y_max, 2032);
    EXPECT_EQ(c_min, -2040);
    EXPECT_EQ(c_max, 2041);
}

TEST(ChromaAverage, RoundsTowardsPlusInfinityOnHalves) {
    const struct {
        int16_t a, b;
        int16_t expected;
    } pairs[] = {{-3, 0, -1}, {1, 2, 2}, {-2, -1, -1}, {2041, 2041, 2041}, {-2040, -2040, -2040}};
    // The functions take the sum, not the pair: -3 halves to -1.5 and gives -1, 3 halves to 1.5
    // and gives 2.
    for (const auto& c : pairs) {
        EXPECT_EQ(chroma_average_2(static_cast<int16_t>(c.a + c.b)), c.expected) << c.a << " " << c.b;
    }
    const struct {
        int16_t v[4];
        int16_t expected;
    } quads[] = {{{1, 1, 1, 2}, 1}, {{-1, -1, -1, -2}, -1}, {{-2, 0, 0, 0}, 0},
                 {{2041, 2041, 2041, 2041}, 2041}, {{-2040, -2040, -2040, -2040}, -2040}};
    // Quarters below a half round to nearest, as 5 gives 1 and -5 gives -1, while a sum of -2,
    // exactly -0.5, gives 0.
    for (const auto& c : quads) {
        const auto sum = static_cast<int16_t>(c.v[0] + c.v[1] + c.v[2] + c.v[3]);
        EXPECT_EQ(chroma_average_4(sum), c.expected) << "sum " << sum;
    }
    // Copies of one value average to that value.
    for (int v = -2040; v <= 2041; ++v) {
        // Four times the largest chroma value, 8164, still fits an int16_t, so these sums never
        // wrap.
        ASSERT_EQ(chroma_average_2(static_cast<int16_t>(2 * v)), v);
        ASSERT_EQ(chroma_average_4(static_cast<int16_t>(4 * v)), v);
    }
}

TEST(Components, ListForEachMode) {
    struct Expected {
        uint8_t id;
        int16_t h, v, quant, dc, ac;
    };
    const struct {
        bool monochrome;
        uint8_t sampling;
        int count, mcu_w, mcu_h;
        Expected entries[3];
    } cases[] = {
        {true, 4, 1, 1, 1, {{1, 1, 1, 0, 0, 0x10}}},
        {false, 1, 3, 1, 1, {{1, 1, 1, 0, 0, 0x10}, {2, 1, 1, 1, 1, 0x11}, {3, 1, 1, 1, 1, 0x11}}},
        {false, 2, 3, 2, 1, {{1, 2, 1, 0, 0, 0x10}, {2, 1, 1, 1, 1, 0x11}, {3, 1, 1, 1, 1, 0x11}}},
        {false, 4, 3, 2, 2, {{1, 2, 2, 0, 0, 0x10}, {2, 1, 1, 1, 1, 0x11}, {3, 1, 1, 1, 1, 0x11}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "monochrome " << c.monochrome << " sampling " << int{c.sampling});
        // settings is shared global state, so each case starts from the defaults and sets only the
        // two fields it tests.
        reset_settings();
        settings.monochrome = c.monochrome;
        settings.sampling = c.sampling;
        const FramePlan plan = build_frame_plan(settings, 64, 64);
        EXPECT_EQ(plan.component_count, c.count);
        EXPECT_EQ(plan.mcu_width_blocks, c.mcu_w);
        EXPECT_EQ(plan.mcu_height_blocks, c.mcu_h);
        for (int i = 0; i < kMaxComponents; ++i) {
            const ComponentSpec& got = plan.components[i];
            // Entries past the component count must stay zeroed, which Expected{} supplies.
            const Expected e = i < c.count ? c.entries[i] : Expected{};
            EXPECT_EQ(got.id, e.id) << "entry " << i;
            EXPECT_EQ(got.h, e.h) << "entry " << i;
            EXPECT_EQ(got.v, e.v) << "entry " << i;
            EXPECT_EQ(got.quant_selector, e.quant) << "entry " << i;
            EXPECT_EQ(got.dc_selector, e.dc) << "entry " << i;
            EXPECT_EQ(got.ac_selector, e.ac) << "entry " << i;
        }
    }
    // Restores the defaults so tests that run later never see this test's last mode.
    reset_settings();
}

}  // namespace
