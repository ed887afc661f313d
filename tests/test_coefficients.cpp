// Evidence for the numbers in the files that does not come from the program: the
// quantized coefficients libjpeg reads back are compared with a double-precision
// orthonormal DCT of the level-shifted samples (the colour conversion done in doubles
// too), divided by the file's own quantizer steps. Only modes without subsampling, so
// each block covers its own 8 x 8 pixels, the last column and row repeated past the
// image's edge.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "jpeg_check.h"
#include "test_util.h"

namespace {

// One component's samples: Y less 128, or Cb / Cr centred on 0.
struct Plane {
    int width = 0, height = 0;
    std::vector<double> samples;  // row by row
    double at(int x, int y) const {
        return samples[static_cast<size_t>(std::min(y, height - 1)) * width + std::min(x, width - 1)];
    }
};

std::vector<Plane> planes_of(const std::string& rgb, int width, int height, int components) {
    std::vector<Plane> planes(static_cast<size_t>(components), Plane{width, height, {}});
    for (Plane& p : planes) p.samples.resize(static_cast<size_t>(width) * height);
    for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i) {
        const double r = static_cast<uint8_t>(rgb[3 * i]), g = static_cast<uint8_t>(rgb[3 * i + 1]),
                     b = static_cast<uint8_t>(rgb[3 * i + 2]);
        const double y = 0.299 * r + 0.587 * g + 0.114 * b;
        planes[0].samples[i] = y - 128;
        if (components == 3) {
            planes[1].samples[i] = (b - y) * 0.5 / (1 - 0.114);
            planes[2].samples[i] = (r - y) * 0.5 / (1 - 0.299);
        }
    }
    return planes;
}

// The orthonormal 8x8 DCT of the block at block column bx, block row by, in natural order.
void exact_dct(const Plane& p, int bx, int by, double out[64]) {
    static const auto basis = [] {
        std::vector<double> c(64);
        const double pi = std::acos(-1.0);
        for (int u = 0; u < 8; ++u)
            for (int x = 0; x < 8; ++x) c[8 * u + x] = (u == 0 ? std::sqrt(0.125) : 0.5) * std::cos((2 * x + 1) * u * pi / 16);
        return c;
    }();
    double rows[8][8];  // [y][u]
    for (int y = 0; y < 8; ++y)
        for (int u = 0; u < 8; ++u) {
            double sum = 0;
            for (int x = 0; x < 8; ++x) sum += basis[8 * u + x] * p.at(8 * bx + x, 8 * by + y);
            rows[y][u] = sum;
        }
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
            double sum = 0;
            for (int y = 0; y < 8; ++y) sum += basis[8 * v + y] * rows[y][u];
            out[8 * v + u] = sum;
        }
}

// How one component's coefficients compare with the exact values, in quantizer steps.
struct Comparison {
    double worst_transform_error = 0;  // largest (|file - exact| - 1/2) * step, in levels
    double mean = 0;                   // of file - exact, over all coefficients
    // Mean of file - round(exact) over the coefficients whose exact value is at least
    // half a step above / below zero. A quantizer that rounds to nearest keeps both
    // close to 0; one that truncates moves them by about half a step towards zero, which
    // the mean over all coefficients would not show, the two sides cancelling.
    double above = 0, below = 0;
};

Comparison compare(const jpegcheck::ComponentCoefficients& file, const Plane& plane) {
    Comparison c;
    long count = 0, above_count = 0, below_count = 0;
    double sum = 0, above_sum = 0, below_sum = 0;
    for (int by = 0; by < file.height_in_blocks; ++by)
        for (int bx = 0; bx < file.width_in_blocks; ++bx) {
            double exact[64];
            exact_dct(plane, bx, by, exact);
            const int16_t* got = &file.blocks[(static_cast<size_t>(by) * file.width_in_blocks + bx) * 64];
            for (int k = 0; k < 64; ++k) {
                const double e = exact[k] / file.steps[k];
                const double d = got[k] - e;
                c.worst_transform_error = std::max(c.worst_transform_error, (std::abs(d) - 0.5) * file.steps[k]);
                ++count;
                sum += d;
                if (e >= 0.5) {
                    ++above_count;
                    above_sum += got[k] - std::round(e);
                } else if (e <= -0.5) {
                    ++below_count;
                    below_sum += got[k] - std::round(e);
                }
            }
        }
    c.mean = sum / count;
    c.above = above_count > 0 ? above_sum / above_count : 0;
    c.below = below_count > 0 ? below_sum / below_count : 0;
    return c;
}

struct Case {
    const char* option;  // -b or -s1
    int width, height, quality;
};

// Odd sizes, so the edge blocks repeat their last column and row. At quality 100 every
// step is 1 and the rounding shows at its finest.
const Case kCases[] = {
    {"-b", 333, 251, 100}, {"-b", 129, 73, 75}, {"-b", 95, 47, 25},
    {"-s1", 201, 77, 100}, {"-s1", 333, 251, 90}, {"-s1", 61, 45, 50},
};

// The fixed-point transform works in sixteenths of a level and stays within 1.5 levels
// of the exact coefficients, so each coefficient in the file is within half a step plus
// that of the exact value: about 1 step at quality 100, where every step is 1, and less
// than 1 wherever the steps are 3 or more.
constexpr double kTransformAccuracy = 1.5;

}  // namespace

TEST(Coefficients, CloseToAnExactTransformOfTheSamples) {
    const bool print = std::getenv("TK_PRINT_COEFFICIENTS") != nullptr;
    for (const Case& c : kCases) {
        const std::string what = std::string(c.option) + " " + std::to_string(c.width) + "x" +
                                 std::to_string(c.height) + " q" + std::to_string(c.quality);
        SCOPED_TRACE(what);
        testutil::TempDir dir;
        testutil::write_raw_image(dir.path(), "img", c.width, c.height, 5);
        testutil::RunOptions ro;
        ro.cwd = dir.path();
        const testutil::RunResult r = testutil::run_tk({c.option, "-q" + std::to_string(c.quality), "img.RGB"}, ro);
        ASSERT_EQ(r.exit_code, 0) << r.out;
        const jpegcheck::Coefficients file = jpegcheck::read_coefficients(testutil::read_file(dir.file("IMG.JPG")));
        ASSERT_TRUE(file.ok) << file.error;
        EXPECT_EQ(file.warnings, 0);
        ASSERT_EQ(file.width, c.width);
        ASSERT_EQ(file.height, c.height);
        const int components = std::string(c.option) == "-b" ? 1 : 3;
        ASSERT_EQ(file.components.size(), static_cast<size_t>(components));
        const std::vector<Plane> planes = planes_of(testutil::read_file(dir.file("img.RGB")), c.width, c.height, components);

        for (int ci = 0; ci < components; ++ci) {
            SCOPED_TRACE(::testing::Message() << "component " << ci);
            const jpegcheck::ComponentCoefficients& fc = file.components[static_cast<size_t>(ci)];
            ASSERT_EQ(fc.width_in_blocks, (c.width + 7) / 8);
            ASSERT_EQ(fc.height_in_blocks, (c.height + 7) / 8);
            const Comparison cmp = compare(fc, planes[static_cast<size_t>(ci)]);
            if (print)
                std::printf("%-16s c%d worst %.3f mean %+.4f above %+.4f below %+.4f\n", what.c_str(), ci,
                            cmp.worst_transform_error, cmp.mean, cmp.above, cmp.below);
            EXPECT_LE(cmp.worst_transform_error, kTransformAccuracy);
            EXPECT_NEAR(cmp.mean, 0, 0.1);
            EXPECT_NEAR(cmp.above, 0, 0.1);
            // The transform's products round negative values down, which leaves the
            // coefficients below zero up to about a sixth of a step lower at quality 100.
            EXPECT_NEAR(cmp.below, 0, 0.25);
            if (c.quality == 100) {
                // The rounded values are the transform's sixteenths, and their halves go
                // up: that lifts the coefficients above zero by about 1/32 on average,
                // where rounding halves down would lower them by as much.
                EXPECT_GT(cmp.above, 0.0);
            }
        }
    }
}

// The gain of the whole path from gray pixels to DC coefficients, which an error in the
// transform's constant for the DC term shows and the comparison above is too coarse to
// see. For gray pixels luma is the level times the sum of the three weights, each
// rounded to within half a unit of 32768 times its exact value; the exact values sum to
// 32768, so the rounded ones sum to a whole number within 1.5, that is within 1, of it:
// a gain error of at most 1 part in 32768. The DC term of each 8-point pass is one
// product by C4 = 32768 cos(pi / 4) = 23170.475, rounded to within half a unit: at most
// 0.5 / 23170.475 = 0.71 parts in 32768 per pass. A sound transform therefore has a DC
// gain within 1 + 2 x 0.71 = 2.41 parts in 32768 of 1. The products' own rounding to
// sixteenths of a level adds an error that depends on the level and is not a gain, but
// over the many levels and sums here it moves the fitted gain by only a few tenths.
//
// The gain is the least-squares slope, with an offset, of the file's DC coefficients
// against the exact ones at quality 100, where the step is 1. The offset takes up the
// quantizer's rounding halves up; every pixel is above mid-gray, so no product in the DC
// path has a negative operand, whose rounding is lower by about a unit. Block means are
// drawn from two bands far apart, so the DC terms spread widely, and the pixels are
// dithered by up to 20 levels, so the DC terms' fractions, and with them the quantizer's
// rounding, spread evenly: its error, about 0.29 of a step per block, leaves the fitted
// gain a standard error of about 0.2 parts over these 16384 blocks.
TEST(Coefficients, DcGainOfGrayImagesWithinTheRoundingOfTheConstants) {
    constexpr int kSize = 1024, kBlocks = kSize / 8;
    std::string rgb(static_cast<size_t>(kSize) * kSize * 3, '\0');
    uint32_t state = 1;
    const auto next = [&state] { return static_cast<int>((state = state * 1664525u + 1013904223u) >> 8); };
    std::vector<int> means(static_cast<size_t>(kBlocks) * kBlocks);
    for (int& m : means) {
        const int band = next() % 2 == 0 ? 150 : 210;
        m = band + next() % 21;
    }
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            const int level = means[static_cast<size_t>(y / 8) * kBlocks + x / 8] + next() % 41 - 20;  // 130..250
            for (int c = 0; c < 3; ++c) rgb[(static_cast<size_t>(y) * kSize + x) * 3 + c] = static_cast<char>(level);
        }
    testutil::TempDir dir;
    testutil::write_file(dir.file("img.RGB"), rgb);
    testutil::write_file(dir.file("img.FAL"), "F_ALL(V1.00)\n1024 1024 0 0\n");
    testutil::RunOptions ro;
    ro.cwd = dir.path();
    const testutil::RunResult r = testutil::run_tk({"-b", "-q100", "img.RGB"}, ro);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const jpegcheck::Coefficients file = jpegcheck::read_coefficients(testutil::read_file(dir.file("IMG.JPG")));
    ASSERT_TRUE(file.ok) << file.error;
    ASSERT_EQ(file.components.size(), 1u);
    const jpegcheck::ComponentCoefficients& fc = file.components[0];
    ASSERT_EQ(fc.steps[0], 1);
    ASSERT_EQ(fc.width_in_blocks * fc.height_in_blocks, kBlocks * kBlocks);

    const Plane plane = planes_of(rgb, kSize, kSize, 1)[0];
    std::vector<double> exact_dc, file_dc;
    for (int by = 0; by < kBlocks; ++by)
        for (int bx = 0; bx < kBlocks; ++bx) {
            double exact[64];
            exact_dct(plane, bx, by, exact);
            exact_dc.push_back(exact[0]);
            file_dc.push_back(fc.blocks[(static_cast<size_t>(by) * kBlocks + bx) * 64]);
        }
    const double n = static_cast<double>(exact_dc.size());
    double exact_mean = 0, file_mean = 0;
    for (size_t i = 0; i < exact_dc.size(); ++i) exact_mean += exact_dc[i] / n, file_mean += file_dc[i] / n;
    double product = 0, square = 0;
    for (size_t i = 0; i < exact_dc.size(); ++i) {
        product += (file_dc[i] - file_mean) * (exact_dc[i] - exact_mean);
        square += (exact_dc[i] - exact_mean) * (exact_dc[i] - exact_mean);
    }
    const double gain_error = (product / square - 1) * 32768;  // parts in 32768
    if (std::getenv("TK_PRINT_COEFFICIENTS") != nullptr) std::printf("DC gain error %+.3f / 32768\n", gain_error);
    EXPECT_LE(std::abs(gain_error), 1 + std::sqrt(2.0));
}
