// MCU assembly through the row reader: which pixels each block sample comes from, the
// repetition of the last column and row beyond the image edge, and the chrominance
// averages, in all four modes. Each case writes a small raw image, opens it as the
// program does and assembles MCUs in scan order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "codec/mcu.h"
#include "input/row_reader.h"
#include "base/settings.h"
#include "jpeg/stream_layout.h"
#include "test_util.h"

namespace {

struct Rgb {
    uint8_t r, g, b;
};

// A raw image held in the test, with its own clamped access for the expectations.
struct Image {
    int width = 0, height = 0;
    std::vector<Rgb> pixels;

    Rgb at(int x, int y) const {
        x = std::min(x, width - 1);
        y = std::min(y, height - 1);
        return pixels[static_cast<size_t>(y) * width + x];
    }
};

// Distinct colours for every pixel, with some saturated channels.
Image make_image(int width, int height) {
    Image img;
    img.width = width;
    img.height = height;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            img.pixels.push_back({static_cast<uint8_t>((x * 37 + y * 11) % 256), static_cast<uint8_t>((y * 53 + 7 * x) % 256),
                                  static_cast<uint8_t>(x == y ? 255 : (x * y * 29) % 256)});
        }
    }
    return img;
}

struct Converted {
    int16_t y, cb, cr;
};

Converted convert(Rgb p) {
    const uint8_t rgb[3] = {p.r, p.g, p.b};
    const ConvertedPixel pixel = convert_pixel(rgb);
    return {pixel.y, pixel.cb, pixel.cr};
}

using Blocks = std::vector<std::vector<int16_t>>;

// The blocks of one MCU described by where each sample comes from, independently of
// the order in which the assembly visits the pixels.
Blocks expected_mcu(const Image& img, int blocks, int column, int row) {
    Blocks out(kBlockSetBlocks, std::vector<int16_t>(64, 0));
    auto px = [&](int x, int y) { return convert(img.at(x, y)); };
    auto cb_sum = [&](int x, int y, int w, int h, bool red) {
        int16_t s = 0;
        for (int j = 0; j < h; ++j) {
            for (int i = 0; i < w; ++i) {
                const Converted c = px(x + i, y + j);
                s = static_cast<int16_t>(s + (red ? c.cr : c.cb));
            }
        }
        return s;
    };
    for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c) {
            const int n = 8 * r + c;
            switch (blocks) {
            case 1:
            case 3: {
                const Converted p = px(column * 8 + c, row * 8 + r);
                out[0][n] = p.y;
                if (blocks == 3) {
                    out[1][n] = p.cb;
                    out[2][n] = p.cr;
                }
                break;
            }
            case 4: {
                const int x0 = column * 16, y0 = row * 8;
                out[0][n] = px(x0 + c, y0 + r).y;
                out[1][n] = px(x0 + 8 + c, y0 + r).y;
                out[2][n] = chroma_average_2(cb_sum(x0 + 2 * c, y0 + r, 2, 1, false));
                out[3][n] = chroma_average_2(cb_sum(x0 + 2 * c, y0 + r, 2, 1, true));
                break;
            }
            case 6: {
                const int x0 = column * 16, y0 = row * 16;
                for (int q = 0; q < 4; ++q) out[q][n] = px(x0 + 8 * (q & 1) + c, y0 + 8 * (q >> 1) + r).y;
                out[4][n] = chroma_average_4(cb_sum(x0 + 2 * c, y0 + 2 * r, 2, 2, false));
                out[5][n] = chroma_average_4(cb_sum(x0 + 2 * c, y0 + 2 * r, 2, 2, true));
                break;
            }
            }
        }
    }
    return out;
}

Blocks block_set(const McuSamples& samples) {
    Blocks out;
    for (const auto& b : samples) out.emplace_back(b, b + 64);
    return out;
}

void assemble(RowSource& source, McuSamples& samples, int blocks, int column, int row) {
    const auto c = static_cast<int16_t>(column), r = static_cast<int16_t>(row);
    switch (blocks) {
    case 1: assemble_mcu_mono(source, samples, c, r); break;
    case 3: assemble_mcu_h1v1(source, samples, c, r); break;
    case 4: assemble_mcu_h2v1(source, samples, c, r); break;
    case 6: assemble_mcu_h2v2(source, samples, c, r); break;
    }
}

// Opens `img` as the program's input for the length of one test.
class McuAssembly : public ::testing::Test {
protected:
    void SetUp() override {
        init_colour_conversion();
        reset_settings();
        small_image = false;
        progress_step = 32767;
    }

    void TearDown() override { reset_settings(); }

    // Writes the image and opens it as the input; false when the row reader refuses it.
    bool open(const Image& img) {
        const std::string rgb = testutil::write_raw_image(dir_.path(), "IMG", img.width, img.height);
        std::string bytes;
        for (const Rgb& p : img.pixels) bytes += {static_cast<char>(p.r), static_cast<char>(p.g), static_cast<char>(p.b)};
        testutil::write_file(rgb, bytes);
        settings.input_name = rgb;
        source_.open();
        return source_.is_open();
    }

    // Assembles every MCU of the image in scan order and compares each with the
    // expectation; the MCU grid is given in MCUs.
    void check_scan(const Image& img, int blocks, int columns, int rows) {
        for (int row = 0; row < rows; ++row) {
            for (int column = 0; column < columns; ++column) {
                SCOPED_TRACE(::testing::Message() << "MCU column " << column << " row " << row);
                assemble(source_, blocks_, blocks, column, row);
                const Blocks got = block_set(blocks_);
                ASSERT_EQ(got, expected_mcu(img, blocks, column, row));
            }
        }
    }

    testutil::TempDir dir_;
    RowSource source_;
    McuSamples blocks_{};
};

TEST_F(McuAssembly, ThreeByTwoImageInTwoByTwoModeRepeatsTheLastColumnAndRow) {
    const Image img = make_image(3, 2);
    ASSERT_TRUE(open(img)) << "the row reader refused the image";
    assemble_mcu_h2v2(source_, blocks_, 0, 0);

    // Top left luminance block: columns 3..7 repeat column 2, rows 2..7 repeat row 1.
    for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c) {
            EXPECT_EQ(blocks_[0][8 * r + c], convert(img.at(std::min(c, 2), std::min(r, 1))).y) << r << "," << c;
        }
    }
    // The other three luminance blocks hold repeats only: top right is column 2 of
    // rows 0 and 1, bottom left row 1, bottom right the single pixel (2, 1).
    for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c) {
            const int n = 8 * r + c;
            EXPECT_EQ(blocks_[1][n], convert(img.at(2, std::min(r, 1))).y) << n;
            EXPECT_EQ(blocks_[2][n], convert(img.at(std::min(c, 2), 1)).y) << n;
            EXPECT_EQ(blocks_[3][n], convert(img.at(2, 1)).y) << n;
        }
    }
    // A chrominance sample whose four pixels are all (2, 1) is that pixel's value.
    const Converted last = convert(img.at(2, 1));
    for (int r = 1; r < 8; ++r) {
        for (int c = 1; c < 8; ++c) {
            EXPECT_EQ(blocks_[4][8 * r + c], last.cb) << r << "," << c;
            EXPECT_EQ(blocks_[5][8 * r + c], last.cr) << r << "," << c;
        }
    }
    // Sample (0, 0) averages four different pixels.
    const Converted p[4] = {convert(img.at(0, 0)), convert(img.at(1, 0)), convert(img.at(0, 1)),
                            convert(img.at(1, 1))};
    EXPECT_EQ(blocks_[4][0], chroma_average_4(static_cast<int16_t>(p[0].cb + p[1].cb + p[2].cb + p[3].cb)));
    EXPECT_EQ(blocks_[5][0], chroma_average_4(static_cast<int16_t>(p[0].cr + p[1].cr + p[2].cr + p[3].cr)));
    // Nothing beyond the six blocks of the MCU.
    for (int b = 6; b < kBlockSetBlocks; ++b) {
        for (int n = 0; n < 64; ++n) ASSERT_EQ(blocks_[b][n], 0) << "block " << b;
    }
    EXPECT_EQ(block_set(blocks_), expected_mcu(img, 6, 0, 0));
}

TEST_F(McuAssembly, TwentyPixelWideImageInTwoByOneMode) {
    const Image img = make_image(20, 5);
    ASSERT_TRUE(open(img)) << "the row reader refused the image";
    assemble_mcu_h2v1(source_, blocks_, 0, 0);
    EXPECT_EQ(block_set(blocks_), expected_mcu(img, 4, 0, 0));
    assemble_mcu_h2v1(source_, blocks_, 1, 0);

    for (int r = 0; r < 8; ++r) {
        const int y = std::min(r, 4);
        const Converted edge = convert(img.at(19, y));
        for (int c = 0; c < 8; ++c) {
            // Block Y0 covers x = 16..23 (20..23 repeat column 19); block Y1, x = 24..31,
            // is column 19 only.
            EXPECT_EQ(blocks_[0][8 * r + c], convert(img.at(std::min(16 + c, 19), y)).y) << r << "," << c;
            EXPECT_EQ(blocks_[1][8 * r + c], edge.y) << r << "," << c;
        }
        // Chrominance columns 2..7 average two copies of column 19.
        for (int c = 2; c < 8; ++c) {
            EXPECT_EQ(blocks_[2][8 * r + c], edge.cb) << r << "," << c;
            EXPECT_EQ(blocks_[3][8 * r + c], edge.cr) << r << "," << c;
        }
        // Columns 0 and 1 average the pairs (16, 17) and (18, 19).
        for (int c = 0; c < 2; ++c) {
            const Converted a = convert(img.at(16 + 2 * c, y)), b = convert(img.at(17 + 2 * c, y));
            EXPECT_EQ(blocks_[2][8 * r + c], chroma_average_2(static_cast<int16_t>(a.cb + b.cb)));
            EXPECT_EQ(blocks_[3][8 * r + c], chroma_average_2(static_cast<int16_t>(a.cr + b.cr)));
        }
    }
    for (int b = 4; b < kBlockSetBlocks; ++b) {
        for (int n = 0; n < 64; ++n) ASSERT_EQ(blocks_[b][n], 0) << "block " << b;
    }
}

TEST_F(McuAssembly, SixteenBySixteenImageInTwoByTwoModeHasNoRepeats) {
    const Image img = make_image(16, 16);
    ASSERT_TRUE(open(img)) << "the row reader refused the image";
    assemble_mcu_h2v2(source_, blocks_, 0, 0);
    const Blocks got = block_set(blocks_);
    EXPECT_EQ(got, expected_mcu(img, 6, 0, 0));
    // Every image pixel's luminance appears at its own place.
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            const int q = (y / 8) * 2 + x / 8;
            ASSERT_EQ(got[q][8 * (y % 8) + x % 8], convert(img.at(x, y)).y) << x << "," << y;
        }
    }
}

// Whole scans over images of several bands with partial MCUs at the right and bottom:
// the fetch order of each mode must keep the row reader's band loads in step.
TEST_F(McuAssembly, WholeScansInEveryMode) {
    const struct {
        int blocks, mcu_w, mcu_h;
    } modes[] = {{1, 8, 8}, {3, 8, 8}, {4, 16, 8}, {6, 16, 16}};
    const Image img = make_image(37, 35);
    ASSERT_TRUE(open(img)) << "the row reader refused the image";
    for (const auto& m : modes) {
        SCOPED_TRACE(::testing::Message() << m.blocks << " blocks per MCU");
        source_.rewind();
        check_scan(img, m.blocks, (img.width + m.mcu_w - 1) / m.mcu_w, (img.height + m.mcu_h - 1) / m.mcu_h);
    }
}

}  // namespace
