// The thumbnail's reduction factor and size, and the parameter record of -i, checked
// in-process against worked figures.
#include <gtest/gtest.h>

#include <string>

#include "jpeg/app0.h"
#include "jpeg/comment.h"
#include "app/options.h"
#include "base/settings.h"

namespace {

// One row of the worked table: the image size, the -p width with whether it was given, and the
// factor k and thumbnail sides tw and th that thumbnail_size must return.
struct SizeCase {
    const char* what;
    int width, height;
    int preview_width;  // 50 for -p alone
    bool given;
    int k, tw, th;
};

// With a given width, k rounds width over the -p width upward once the fraction reaches a tenth:
// 640 -p60 gives (6400 + 540) / 600 = 11, so 58x43. The 40x635 -p30 row gets 2, the height rule
// keeps 2, and 317 is then raised to 3.
constexpr SizeCase kSizeCases[] = {
    {"640x480 -p: 64 wide lies in 30..99, k stays 10", 640, 480, 50, false, 10, 64, 48},
    {"256x256 -p: 25 is below 30", 256, 256, 50, false, 6, 42, 42},
    {"1024x768 -p: 102 is 100 or more", 1024, 768, 50, false, 21, 48, 36},
    {"300 wide: lower end of the fixed factor", 300, 200, 50, false, 10, 30, 20},
    {"999 wide: upper end of the fixed factor", 999, 200, 50, false, 10, 99, 20},
    {"299 wide: aims at 50", 299, 200, 50, false, 6, 49, 33},
    {"1000 wide: aims at 50", 1000, 200, 50, false, 20, 50, 10},
    {"640x480 -p64", 640, 480, 64, true, 10, 64, 48},
    {"640x480 -p60", 640, 480, 60, true, 11, 58, 43},
    // -p alone never chooses a thumbnail over 25600 bytes: the factor grows until it fits.
    {"640x4000 -p: the height rule, then grown to fit", 640, 4000, 50, false, 18, 35, 222},
    {"930x930 -p: grown from 10 to fit", 930, 930, 50, false, 11, 84, 84},
    {"800x1200 -p: grown from 10 to fit", 800, 1200, 50, false, 11, 72, 109},
    {"929x929 -p: 92x92 fits as chosen", 929, 929, 50, false, 10, 92, 92},
    {"600x450 -p200 (too big, refused by the writer)", 600, 450, 200, true, 3, 200, 150},
    {"largest that fits, 161x53 = 25599 bytes", 1610, 530, 161, true, 10, 161, 53},
    {"smallest over, 34x251 = 25602 bytes", 340, 2510, 34, true, 10, 34, 251},
    {"height below k: th 0", 640, 5, 50, false, 10, 64, 0},
    // A factor of 0 would divide by zero: the image is kept at full size instead.
    {"4 wide -p: factor 0 becomes 1", 4, 4, 50, false, 1, 4, 4},
    {"1x1 -p", 1, 1, 50, false, 1, 1, 1},
    {"24 wide -p255: factor 0 becomes 1", 24, 9, 255, true, 1, 24, 9},
    // Sides above 255 do not fit their one-byte fields: k is raised until both fit.
    {"270 wide -p255: tw 270 raised", 270, 8, 255, true, 2, 135, 4},
    {"256 wide -p255: tw 256 raised", 256, 3, 255, true, 2, 128, 1},
    {"255 wide -p255: fits as is", 255, 3, 255, true, 1, 255, 3},
    {"40x635 -p30: th 317 after the height rule", 40, 635, 30, true, 3, 13, 211},
    {"largest image -p", 32767, 32767, 50, false, 656, 49, 49},
    {"largest image -p255", 32767, 32767, 255, true, 129, 254, 254},
    {"tall and narrow", 3, 32767, 50, false, 128, 0, 255},
};

// SCOPED_TRACE puts the row's description on any failure, so one loop can cover every row.
TEST(ThumbnailSize, FactorAndSidesForWorkedFigures) {
    for (const SizeCase& c : kSizeCases) {
        SCOPED_TRACE(c.what);
        const ThumbnailSize s = thumbnail_size(c.width, c.height, c.preview_width, c.given);
        EXPECT_EQ(s.k, c.k);
        EXPECT_EQ(s.tw, c.tw);
        EXPECT_EQ(s.th, c.th);
    }
}

// The factor follows the integer forms of its two rules wherever neither the factor-0
// nor the one-byte correction applies, and the sides always fit their fields.
TEST(ThumbnailSize, MatchesIntegerRulesOverAllWidthBases) {
    // 255 preview widths against 109 widths (1, 38, …, 3997), with heights spread over 1..3000:
    // width 38 gives 266 + 1 = 267.
    for (int pw = 1; pw <= 255; ++pw) {
        for (int width = 1; width <= 4000; width += 37) {
            const int height = (width * 7) % 3000 + 1;
            const ThumbnailSize s = thumbnail_size(width, height, pw, true);
            // Integer form of width / pw + 0.9 rounded down: 640 -p64 gives 6976 / 640 = 10.
            int k = (10 * width + 9 * pw) / (10 * pw);
            // A small image against a large width rounds to 0: width 1 with pw 255 gives 2305 /
            // 2550 = 0.
            if (k < 1) k = 1;
            // Rounds height / 255 to the nearest whole number: height 635 gives 1525 / 510 = 2.
            if (height / k > 255) k = (2 * height + 255) / 510;
            // Only where this k already fits both one-byte fields is it compared; elsewhere
            // thumbnail_size raises k further, and only the bounds below are checked.
            if (width / k <= 255 && height / k <= 255) {
                ASSERT_EQ(s.k, k) << width << "x" << height << " -p" << pw;
            }
            // These hold for every pair, corrected or not: sides are the plain integer quotients
            // and never exceed 255.
            ASSERT_GE(s.k, 1);
            ASSERT_LE(s.tw, 255);
            ASSERT_LE(s.th, 255);
            ASSERT_EQ(s.tw, width / s.k);
            ASSERT_EQ(s.th, height / s.k);
        }
    }
}

// Settings for one -i record and the exact text parameter_string must build from them.
struct ParameterCase {
    const char* what;
    int sampling, quality;
    bool two_pass, monochrome, comment, restart, preview, width_given;
    int preview_width;
    const char* expected;
};

// Pieces come in the order -s, -q, -2, -b, -c, -r, -p, each followed by a space; -p carries its
// number only when the width was given.
constexpr ParameterCase kParameterCases[] = {
    {"defaults", 2, 50, false, false, false, false, false, false, 0, ">TKx -s2 -q50 "},
    {"-s4 -q75 -2 -r -p", 4, 75, true, false, false, true, true, false, 50, ">TKx -s4 -q75 -2 -r -p "},
    {"-p120", 2, 50, false, false, false, false, true, true, 120, ">TKx -s2 -q50 -p120 "},
    {"-p", 2, 50, false, false, false, false, true, false, 50, ">TKx -s2 -q50 -p "},
    {"-b -c", 1, 5, false, true, true, false, false, false, 0, ">TKx -s1 -q5 -b -c "},
    {"everything, the longest form", 4, 100, true, true, true, true, true, true, 255,
     ">TKx -s4 -q100 -2 -b -c -r -p255 "},
};

TEST(ParameterString, PiecesInOrder) {
    for (const ParameterCase& c : kParameterCases) {
        SCOPED_TRACE(c.what);
        // Each case starts from the defaults so flags from the previous row do not carry over.
        reset_settings();
        settings.sampling = static_cast<uint8_t>(c.sampling);
        settings.quality = static_cast<uint8_t>(c.quality);
        settings.two_pass = c.two_pass;
        settings.monochrome = c.monochrome;
        settings.comment = c.comment;
        settings.restart = c.restart;
        settings.preview = c.preview;
        settings.preview_width_given = c.width_given;
        settings.preview_width = static_cast<int16_t>(c.preview_width);
        settings.parameter_record = true;
        settings.auto_upper = false;  // -i and -na leave no trace
        EXPECT_EQ(parameter_string(settings), c.expected);
    }
    // The longest form: 5 + 4 + 6 + 3 + 3 + 3 + 3 + 6 = 33 characters.
    EXPECT_EQ(std::string(kParameterCases[5].expected).size(), 33u);
    // The settings are global, so they are reset before the next test runs.
    reset_settings();
}

}  // namespace
