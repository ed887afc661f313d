// Row reader: every pixel delivered as the file holds it, in the order the MCU assembly
// fetches them, with clamping at the edges; band loads per pass; rewinding with and
// without a header; short files; the small-image space.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "input/image_info.h"
#include "input_support.h"
#include "base/messages.h"
#include "app/progress.h"
#include "input/row_reader.h"
#include "base/settings.h"
#include "jpeg/stream_layout.h"
#include "test_util.h"

namespace {

class RowReader : public ::testing::Test {
protected:
    void TearDown() override { inputtest::reset_input_state(); }

    // Writes the image (with a 12-byte ".RZP" header, or as ".RGB" with a ".FAL") and
    // opens it; `pixels` is what follows the header and may differ from width x height.
    // Each call uses a folder of its own.
    void open_image(int width, int height, const std::string& pixels, bool with_header) {
        const std::string folder = "case" + std::to_string(++images_opened) + "/";
        std::string name;
        if (with_header) {
            name = dir.file(folder + "photo.RZP");
            inputtest::put_file(dir, folder + "photo.RZP", inputtest::rzp_header(width, height) + pixels);
        } else {
            name = dir.file(folder + "photo.RGB");
            inputtest::put_file(dir, folder + "photo.RGB", pixels);
            inputtest::put_file(dir, folder + "photo.FAL", inputtest::fal_text(width, height));
        }
        settings.input_name = name;
        source = std::make_unique<RowSource>();
        inputtest::stdout_of(dir, [&] { source->open(); });
        ASSERT_EQ(image_info.header_length, with_header ? 12 : 0);
    }

    testutil::TempDir dir;
    int images_opened = 0;
    std::unique_ptr<RowSource> source;  // of the image opened last
};

// The pixel the file holds at (x, y) after clamping to the image.
std::string pixel_at(const std::string& image, int width, int height, int x, int y) {
    x = std::min(x, width - 1);
    y = std::min(y, height - 1);
    return image.substr((static_cast<size_t>(y) * width + x) * 3, 3);
}

std::string pixel_string(const uint8_t* rgb) { return std::string(reinterpret_cast<const char*>(rgb), 3); }

// One pass over the MCU grid in the order of the MCU assembly: MCU rows from the top,
// MCUs from the left, and inside an MCU its pixels row by row. Returns the number of
// fetches that did not deliver the file's pixel at the clamped position.
int pass_mismatches(RowSource& source, const std::string& image, int width, int height, int mcu_w, int mcu_h) {
    int mismatches = 0;
    for (int top = 0; top < height; top += mcu_h)
        for (int left = 0; left < width; left += mcu_w)
            for (int y = top; y < top + mcu_h; ++y)
                for (int x = left; x < left + mcu_w; ++x) {
                    const uint8_t* rgb = source.fetch_pixel(static_cast<int16_t>(x), static_cast<int16_t>(y));
                    if (pixel_string(rgb) != pixel_at(image, width, height, x, y)) ++mismatches;
                }
    return mismatches;
}

struct PassCase {
    const char* what;
    int width;
    int height;
    bool with_header;
    int mcu_w;
    int mcu_h;
    int trailing_bytes;  // bytes after the pixel data
    int loads_per_pass;
};

const std::vector<PassCase> kPassCases = {
    {"640 x 480, 16-row MCUs", 640, 480, false, 16, 16, 0, 30},
    {"640 x 480, 8-row MCUs", 640, 480, false, 8, 8, 0, 30},
    {"640 x 480 with a header", 640, 480, true, 16, 16, 0, 30},
    {"37 x 23, edges clamped", 37, 23, false, 16, 16, 0, 2},
    {"37 x 23 with a header", 37, 23, true, 16, 8, 0, 2},
    {"height 17", 20, 17, false, 16, 16, 0, 2},
    {"height 17, 8-row MCUs", 20, 17, false, 8, 8, 0, 2},
    {"height 16", 9, 16, false, 16, 16, 0, 1},
    {"width 1", 1, 40, false, 16, 16, 0, 3},
    {"width 1, 8-row MCUs", 1, 40, false, 8, 8, 0, 3},
    {"width 1 with a header", 1, 40, true, 16, 16, 0, 3},
    {"height 33 with bytes after the pixels", 10, 33, false, 16, 16, 100, 3},
    {"height 33 with a partial row after the pixels", 10, 33, false, 16, 16, 7, 3},
    {"height 1 with a header", 5, 1, true, 16, 16, 0, 1},
    {"height 1", 5, 1, false, 8, 8, 0, 1},
};

TEST_F(RowReader, TwoPassesDeliverEveryPixelAsTheFileHoldsIt) {
    for (const auto& c : kPassCases) {
        SCOPED_TRACE(c.what);
        const std::string image = testutil::make_rgb(c.width, c.height, 7);
        open_image(c.width, c.height, image + std::string(c.trailing_bytes, '\xEE'), c.with_header);
        const long header = c.with_header ? 12 : 0;
        const long first_band_end = header + std::min(16, c.height) * c.width * 3L;
        for (int pass = 1; pass <= 2; ++pass) {
            SCOPED_TRACE(pass);
            if (pass == 2) source->rewind();
            source->fetch_pixel(0, 0);
            EXPECT_EQ(std::ftell(source->file()), first_band_end);
            EXPECT_EQ(pass_mismatches(*source, image, c.width, c.height, c.mcu_w, c.mcu_h), 0);
            EXPECT_EQ(source->band_loads(), c.loads_per_pass * pass);
        }
        source->close();
        inputtest::reset_input_state();
    }
}

TEST_F(RowReader, ClampsToLastColumnAndRow) {
    const int width = 10;
    const int height = 12;
    const std::string image = testutil::make_rgb(width, height, 3);
    open_image(width, height, image, false);
    source->fetch_pixel(0, 0);
    struct {
        int x, y, want_x, want_y;
    } const cases[] = {{9, 11, 9, 11}, {10, 0, 9, 0}, {0, 12, 0, 11}, {15, 17, 9, 11}, {32767, 32767, 9, 11}};
    for (const auto& c : cases) {
        const uint8_t* rgb = source->fetch_pixel(static_cast<int16_t>(c.x), static_cast<int16_t>(c.y));
        EXPECT_EQ(pixel_string(rgb), pixel_at(image, width, height, c.want_x, c.want_y)) << c.x << "," << c.y;
    }
    EXPECT_EQ(source->band_loads(), 1);
}

TEST_F(RowReader, WholeRowMatchesPixelFetches) {
    const int width = 13;
    const int height = 35;
    const std::string image = testutil::make_rgb(width, height, 5);
    open_image(width, height, image, true);
    for (int y = 0; y < height + 3; ++y) {
        const uint8_t* row = source->fetch_row(static_cast<int16_t>(y));
        const std::string bytes(reinterpret_cast<const char*>(row), width * 3);
        EXPECT_EQ(bytes, image.substr(std::min(y, height - 1) * width * 3, width * 3)) << y;
    }
    EXPECT_EQ(source->band_loads(), 3);
}

TEST_F(RowReader, FileEndingAfterAWholeRowRepeatsZerosOrEarlierRows) {
    // 4 x 20 image whose file holds only rows 0 and 1: no error; the rest of band 0
    // stays zero, and band 16 finds the end of the data and keeps band 0's rows.
    const int width = 4;
    const std::string rows = testutil::make_rgb(width, 2, 9);
    open_image(width, 20, rows, false);
    const std::string zero(3, '\0');
    std::vector<std::string> delivered;
    for (int y = 0; y < 20; ++y) {
        source->fetch_pixel(0, static_cast<int16_t>(y));
        delivered.push_back(pixel_string(source->fetch_pixel(3, static_cast<int16_t>(y))));
    }
    EXPECT_EQ(delivered[0], rows.substr(9, 3));
    EXPECT_EQ(delivered[1], rows.substr(21, 3));
    for (int y = 2; y < 16; ++y) EXPECT_EQ(delivered[y], zero) << y;
    EXPECT_EQ(delivered[16], delivered[0]);
    EXPECT_EQ(delivered[17], delivered[1]);
    EXPECT_EQ(delivered[18], zero);
    EXPECT_EQ(source->band_loads(), 2);
    EXPECT_FALSE(run_state.error_recorded);
}

struct BrokenFileCase {
    const char* what;
    int height;
    size_t pixel_bytes;          // how much of the 6 x height image the file holds
    int fetch_row;               // the fetch at column 0 that loads the failing band
};

const std::vector<BrokenFileCase> kBrokenFileCases = {
    {"ends one pixel into row 2", 20, 6 * 3 * 2 + 3, 0},
    {"ends two bytes into row 2", 20, 6 * 3 * 2 + 2, 0},
    {"ends inside row 17", 20, 6 * 3 * 17 + 5, 16},
};

TEST_F(RowReader, FileEndingInsideARowIsADiskError) {
    for (const auto& c : kBrokenFileCases) {
        SCOPED_TRACE(c.what);
        const std::string image = testutil::make_rgb(6, c.height);
        open_image(6, c.height, image.substr(0, c.pixel_bytes), false);
        if (c.fetch_row > 0) source->fetch_pixel(0, 0);
        small_image = false;
        rows_until_mark = 1;  // the next tick draws no progress mark
        inputtest::DeathOutput death(dir);
        EXPECT_EXIT(
            {
                death.redirect_here();
                run_or_end([&] { source->fetch_pixel(0, static_cast<int16_t>(c.fetch_row)); });
            },
            ::testing::ExitedWithCode(1), "");
        EXPECT_EQ(death.stdout_text(), "\n");
        const std::string err = death.stderr_text();
        EXPECT_EQ(err.rfind(std::string(kDiskErrorPrefix) + ": ", 0), 0u) << err;
        EXPECT_TRUE(err.ends_with("\a\n")) << err;
        inputtest::reset_input_state();
    }
}

TEST_F(RowReader, ReadErrorIsNotTakenForTheEndOfTheData) {
    // A folder named like the image opens but cannot be read.
    std::filesystem::create_directories(dir.file("photo.RGB"));
    testutil::write_file(dir.file("photo.FAL"), inputtest::fal_text(4, 4));
    settings.input_name = dir.file("photo.RGB");
    inputtest::DeathOutput death(dir);
    EXPECT_EXIT(
        {
            death.redirect_here();
            run_or_end([] {
                RowSource source;
                source.open();
                source.fetch_pixel(0, 0);
            });
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_NE(death.stderr_text().find("Is a directory"), std::string::npos) << death.stderr_text();
}

TEST_F(RowReader, MissingImageFileIsADiskError) {
    testutil::write_file(dir.file("photo.FAL"), inputtest::fal_text(4, 5));
    const std::string input = dir.file("photo.RGB");
    settings.input_name = input;
    inputtest::DeathOutput death(dir);
    EXPECT_EXIT(
        {
            death.redirect_here();
            run_or_end([] { RowSource().open(); });
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(death.stdout_text(), "Input File       : " + input + " (+.fal)\nImage Size       : 4 x 5\n\n");
    EXPECT_NE(death.stderr_text().find("No such file or directory"), std::string::npos) << death.stderr_text();
}

TEST_F(RowReader, SmallImagePrintsOneSpacePerBandLoad) {
    struct {
        int height;
        bool small;
        bool with_header;
        const char* printed;  // over two passes
    } const cases[] = {{16, true, false, "  "}, {1, true, true, "  "}, {1, true, false, "  "}, {16, false, false, "\b*>"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.height);
        const std::string image = testutil::make_rgb(3, c.height);
        open_image(3, c.height, image, c.with_header);
        small_image = c.small;
        progress_step = 100;  // one progress mark, at the first tick
        rows_until_mark = 0;
        const std::string out = inputtest::stdout_of(dir, [&] {
            pass_mismatches(*source, image, 3, c.height, 16, 16);
            source->rewind();
            pass_mismatches(*source, image, 3, c.height, 16, 16);
        });
        EXPECT_EQ(out, c.printed);
        inputtest::reset_input_state();
    }
}

}  // namespace
