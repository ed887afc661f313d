// The converters on pictures beyond what fits in memory comfortably, and on a temporary
// folder that cannot hold the ".RZP" file: a picture over the old 2^27-pixel cap
// converts in bounded memory to the right rows; a write that fails ends with the
// converter's message, no partial file, and (through tk) nothing left in TMP.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "converter_tests.h"
#include "scan_pattern.h"
#include "sjis.h"
#include "test_util.h"

namespace {

using testutil::TempDir;

// A picture made by tk-make-scan.
bool make_scan(const std::string& format, int width, int height, const std::string& path) {
    return testutil::run_program(testutil::bin_dir() + "/tk-make-scan",
                                 {format, std::to_string(width), std::to_string(height), path})
               .exit_code == 0;
}

// Row y of an ".RZP" file of the given width, read from its place in the file.
std::string rzp_row(const std::string& path, int width, int y) {
    std::ifstream in(path, std::ios::binary);
    const size_t bytes = static_cast<size_t>(width) * 3;
    in.seekg(static_cast<std::streamoff>(12 + static_cast<uint64_t>(y) * bytes));
    std::string row(bytes, '\0');
    in.read(row.data(), static_cast<std::streamsize>(bytes));
    return in ? row : std::string();
}

// A picture format and the converter that reads it.
struct Format {
    const char* format;  // tk-make-scan's name
    const char* file;
    const char* program;
    const char* option;
};

std::string pattern_row(int width, int y) {
    std::string row(static_cast<size_t>(width) * 3, '\0');
    for (int x = 0; x < width; ++x)
        scan_pattern::pixel(x, y, reinterpret_cast<uint8_t*>(&row[static_cast<size_t>(x) * 3]));
    return row;
}

TEST(BigScans, PicturesOverTheOldCapConvertInBoundedMemory) {
    // 134,344,700 pixels, over the 2^27 the converters used to refuse; the tiles of the
    // last row and column are partly outside the picture, and a row of tiles is more
    // than one band of columns wide.
    constexpr int kW = 32767, kH = 4100;
    constexpr long kPeakLimitKb = 64 * 1024;
    const Format cases[] = {
        {"tiff-tiles", "scan.tif", "TIFCONV.EXE", "L"},
        {"tiff-tiles-rotated", "rotated.tif", "TIFCONV.EXE", "L"},  // both flips turn it upright
        {"bmp", "scan.bmp", "BMPCONV.EXE", nullptr},  // stored bottom-up
    };
    for (const Format& c : cases) {
        SCOPED_TRACE(c.format);
        TempDir dir;
        const std::string in = dir.file(c.file), out = dir.file("scan.rzp");
        ASSERT_TRUE(make_scan(c.format, kW, kH, in));
        const testutil::RunResult r = convtest::run_converter(c.program, in, out, c.option);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_LT(r.max_rss_kb, kPeakLimitKb);
        std::remove(in.c_str());
        std::ifstream header(out, std::ios::binary);
        std::string head(12, '\0');
        header.read(head.data(), 12);
        EXPECT_EQ(head, std::string("RZ505J") + "\xff\x7f\x04\x10\x18" + std::string(1, '\0'));
        for (int y : {0, 1, 255, 256, kH / 2, kH - 1}) {
            SCOPED_TRACE(y);
            EXPECT_TRUE(rzp_row(out, kW, y) == pattern_row(kW, y));
        }
    }
}

// Each converter under a file-size limit: nothing at all may be written, only the
// header fits, or the limit falls inside the pixels.
TEST(BigScans, AFullTemporaryFolderEndsWithTheConvertersMessageAndNoFile) {
    constexpr int kW = 600, kH = 400;
    const std::string needs = "(the picture needs " + std::to_string(12 + kW * kH * 3) + " bytes)";
    const Format programs[] = {
        {"tiff-strips", "scan.tif", "TIFCONV.EXE", "L"},
        {"bmp", "scan.bmp", "BMPCONV.EXE", nullptr},
        {"ppm", "scan.p2", "P2CONV.EXE", "-H"},
    };
    TempDir dir;
    for (const Format& p : programs) {
        const std::string in = dir.file(p.file), out = dir.file("scan.rzp");
        ASSERT_TRUE(make_scan(p.format, kW, kH, in));
        for (rlim_t limit : {rlim_t{0}, rlim_t{12}, rlim_t{kW * kH}}) {
            SCOPED_TRACE(std::string(p.program) + " limit " + std::to_string(limit));
            std::vector<std::string> args = {"LV887SP", in, out};
            if (p.option != nullptr) args.push_back(p.option);
            const testutil::RunResult r =
                testutil::run_program_with_setup(testutil::bin_dir() + "/" + p.program, args, {}, [limit] {
                    const rlimit l{limit, limit};
                    setrlimit(RLIMIT_FSIZE, &l);
                });
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_EQ(r.err, std::string(p.program) + ": " + out + ": cannot write: File too large " + needs + "\n");
            EXPECT_FALSE(testutil::file_exists(out));
        }
    }
}

// The whole way: tk starts the converter, whose file does not fit; the run fails with
// the converter's line and tk's own, and leaves nothing behind.
TEST(BigScans, AFullTemporaryFolderFailsTheRunAndLeavesNothingInTmp) {
    TempDir dir, tmp;
    ASSERT_TRUE(make_scan("tiff-strips", 600, 400, dir.file("scan.tif")));
    testutil::RunOptions options;
    options.cwd = dir.path();
    options.env["TMP"] = tmp.path();
    options.env["PATH"] = testutil::bin_dir() + ":/usr/bin:/bin";
    const testutil::RunResult r =
        testutil::run_program_with_setup(testutil::tk_binary(), {"scan.tif"}, options, [] {
            const rlimit l{100000, 100000};
            setrlimit(RLIMIT_FSIZE, &l);
        });
    EXPECT_EQ(r.exit_code, 1);
    const std::string failed = testutil::sjis("指定プラグインが起動できません\n");
    ASSERT_GE(r.out.size(), failed.size());
    EXPECT_EQ(r.out.substr(r.out.size() - failed.size()), failed) << r.out;
    EXPECT_EQ(r.err.rfind("TIFCONV.EXE: " + tmp.path() + "/", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(": cannot write: File too large (the picture needs 720012 bytes)\n"), std::string::npos)
        << r.err;
    EXPECT_TRUE(tmp.entries().empty());
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"scan.tif"});
}

}  // namespace
