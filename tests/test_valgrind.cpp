// A few whole runs of the built tk under valgrind's memcheck (its twin linked against
// the shared C library, whose heap valgrind can follow: tk itself is static): each
// sampling mode, two passes, the thumbnail, the comment, each converter (followed into
// the child process) and a failing run. Any invalid read or
// write, use of uninitialised memory or leak fails the run. Skipped only in sanitizer
// builds, whose programs valgrind cannot run; valgrind is one of the test dependencies
// (scripts/install-deps.sh), so a machine without it fails here rather than going quiet.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_util.h"

#if defined(__SANITIZE_ADDRESS__)
#define TK_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TK_TEST_SANITIZED 1
#endif
#endif
#ifndef TK_TEST_SANITIZED
#define TK_TEST_SANITIZED 0
#endif

namespace {

using testutil::TempDir;

constexpr char kValgrind[] = "/usr/bin/valgrind";
constexpr int kValgrindError = 99;

void put16(std::string& s, unsigned v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& s, uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

// A bottom-up 24-bit BMP of raw RGB rows.
std::string bmp_of(const std::string& rgb, int width, int height) {
    const uint32_t stride = (static_cast<uint32_t>(width) * 3 + 3) & ~3u;
    std::string s = "BM";
    put32(s, 54 + stride * height);
    put32(s, 0);
    put32(s, 54);
    put32(s, 40);
    put32(s, width);
    put32(s, height);
    put16(s, 1);
    put16(s, 24);
    for (int i = 0; i < 6; ++i) put32(s, 0);
    for (int y = height - 1; y >= 0; --y) {
        std::string row(stride, '\0');
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) row[3 * x + c] = rgb[(static_cast<size_t>(y) * width + x) * 3 + 2 - c];
        s += row;
    }
    return s;
}

struct MemcheckRun {
    const char* what;
    std::vector<std::string> args;
    int exit_code;
};

TEST(Memcheck, SmallRunsAreClean) {
    if (TK_TEST_SANITIZED) GTEST_SKIP() << "sanitizer build";
    ASSERT_TRUE(testutil::file_exists(kValgrind)) << "valgrind is not installed: run scripts/install-deps.sh";
    TempDir dir;
    // Sides that are not multiples of the block size, so the edge paths run too.
    const int width = 37, height = 21;
    testutil::write_raw_image(dir.path(), "P", width, height);
    testutil::write_raw_image(dir.path(), "SHORT", width, height);
    testutil::write_file(dir.file("SHORT.RGB"), testutil::read_file(dir.file("SHORT.RGB")).substr(0, 1000));
    testutil::write_file(dir.file("note.txt"), "a comment\r\n");
    testutil::write_file(dir.file("B.bmp"), bmp_of(testutil::make_rgb(width, height, 3), width, height));

    // TIFF and PNM files are made by graphicsmagick where it is installed.
    const bool have_gm = testutil::file_exists("/usr/bin/gm");
    if (have_gm) {
        testutil::write_file(dir.file("src.rgb"), testutil::make_rgb(width, height, 4));
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        for (const char* target : {"TIFF:T.tif", "PPM:N.p2"}) {
            testutil::RunOptions o;
            o.cwd = dir.path();
            ASSERT_EQ(testutil::run_program("/usr/bin/gm",
                                            {"convert", "-size", size, "-depth", "8", "rgb:src.rgb", target}, o)
                          .exit_code,
                      0);
        }
    }

    std::vector<MemcheckRun> runs = {
        {"4:4:4", {"-s1", "P.RGB", "O1.JPG"}, 0},
        {"4:2:2, two passes, restart markers", {"-s2", "-2", "-r", "P.RGB", "O2.JPG"}, 0},
        {"4:2:0 with a thumbnail", {"-s4", "-p", "P.RGB", "O3.JPG"}, 0},
        {"monochrome with a comment and the options", {"-b", "-cnote.txt", "-i", "P.RGB", "O4.JPG"}, 0},
        {"a BMP through its converter", {"B.bmp", "O5.JPG"}, 0},
        {"an image ending mid-row", {"SHORT.RGB", "O6.JPG"}, 1},
    };
    if (have_gm) {
        runs.push_back({"a TIFF through its converter", {"T.tif", "O7.JPG"}, 0});
        runs.push_back({"a PPM through its converter", {"N.p2", "O8.JPG"}, 0});
    }
    for (const MemcheckRun& r : runs) {
        SCOPED_TRACE(r.what);
        std::vector<std::string> args = {"-q",
                                         "--error-exitcode=" + std::to_string(kValgrindError),
                                         "--leak-check=full",
                                         "--errors-for-leak-kinds=definite,indirect,possible",
                                         "--trace-children=yes",
                                         "--trace-children-skip=/usr/bin/*,/bin/*",
                                         testutil::bin_dir() + "/tk-shared"};
        args.insert(args.end(), r.args.begin(), r.args.end());
        testutil::RunOptions options;
        options.cwd = dir.path();
        options.env["PATH"] = testutil::bin_dir() + ":/usr/bin:/bin";
        options.env["TMP"] = dir.path();
        options.timeout_seconds = 300;
        const testutil::RunResult result = testutil::run_program(kValgrind, args, options);
        EXPECT_EQ(result.exit_code, r.exit_code) << result.err;
        EXPECT_EQ(result.err.find("=="), std::string::npos) << result.err;
    }
}

}  // namespace
