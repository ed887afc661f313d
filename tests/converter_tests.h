// Helpers shared by the tests of the converter programs: running one, reading the
// ".RZP" file it wrote, and decoding the same input with graphicsmagick for comparison.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "test_util.h"

namespace convtest {

struct Rzp {
    bool valid = false;
    int width = 0;
    int height = 0;
    std::string pixels;  // top-down R, G, B rows
};

inline Rzp read_rzp(const std::string& path) {
    Rzp r;
    if (!testutil::file_exists(path)) return r;
    const std::string bytes = testutil::read_file(path);
    if (bytes.size() < 12 || bytes.compare(0, 6, "RZ505J") != 0) return r;
    auto u16 = [&](size_t i) { return static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8); };
    if (u16(10) != 24) return r;
    r.width = u16(6);
    r.height = u16(8);
    r.pixels = bytes.substr(12);
    r.valid = r.pixels.size() == static_cast<size_t>(r.width) * r.height * 3;
    return r;
}

inline testutil::RunResult run_converter(const std::string& program, const std::string& input,
                                         const std::string& output, const char* option = nullptr) {
    std::vector<std::string> args = {"LV887SP", input, output};
    if (option != nullptr) args.push_back(option);
    return testutil::run_program(testutil::bin_dir() + "/" + program, args);
}

inline bool gm_available() { return testutil::file_exists("/usr/bin/gm"); }

// Runs "gm ARGS..." and returns whether it succeeded.
inline bool gm(const std::vector<std::string>& args) {
    return testutil::run_program("/usr/bin/gm", args).exit_code == 0;
}

// Raw RGB of a width x height image as a file gm can read ("rgb:" with a size).
inline bool gm_from_rgb(const std::string& rgb_path, int width, int height, const std::vector<std::string>& options,
                        const std::string& output) {
    std::vector<std::string> args = {"convert", "-size", std::to_string(width) + "x" + std::to_string(height),
                                     "-depth", "8", "rgb:" + rgb_path};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(output);
    return gm(args);
}

// gm's own decoding of `path`, flattened onto white, as 8-bit RGB rows.
inline std::string gm_decode(const std::string& path, const std::string& scratch) {
    if (!gm({"convert", path, "-background", "white", "-flatten", "-depth", "8", "rgb:" + scratch})) return {};
    return testutil::read_file(scratch);
}

// Largest difference of any byte, or 256 when the sizes differ.
inline int max_difference(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return 256;
    int worst = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const int d = std::abs(static_cast<uint8_t>(a[i]) - static_cast<uint8_t>(b[i]));
        if (d > worst) worst = d;
    }
    return worst;
}

// A failed conversion: non-zero status, one line on stderr naming the input and holding
// `reason`, and no output file.
inline void expect_refused(const testutil::RunResult& r, const std::string& input, const std::string& output,
                           const std::string& reason) {
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.err.find(input), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(reason), std::string::npos) << r.err;
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    EXPECT_FALSE(testutil::file_exists(output));
}

}  // namespace convtest
