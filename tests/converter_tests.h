// Helpers shared by the tests of the converter programs: running one, reading the
// ".RZP" file it wrote, decoding the same input with graphicsmagick for comparison, and
// encoding it with tk through the converter.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "jpeg_check.h"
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
// The other decoder is a test dependency like the rest: its absence fails the tests
// that compare with it, instead of letting them go quiet.
inline constexpr char kGmMissing[] = "graphicsmagick (/usr/bin/gm) is missing: scripts/install-deps.sh installs it";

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

// Encodes `input` (a file in `dir`) with tk, which finds its converters in the build
// folder through PATH, at a quality where the picture must survive: 4:4:4, -q95. Checks
// that the run succeeded, left only the output beside the input and nothing in TMP, and
// returns the decoded output.
inline jpegcheck::Decoded encode_with_tk(const testutil::TempDir& dir, const std::string& input) {
    const std::string output = "e2e_out.jpg";
    testutil::TempDir tmp;
    testutil::RunOptions options;
    options.cwd = dir.path();
    options.env["TMP"] = tmp.path();
    const std::vector<std::string> before = dir.entries();
    const testutil::RunResult r = testutil::run_tk({"-s1", "-q95", "-na", input, output}, options);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(tmp.entries().empty()) << "left in TMP";
    if (r.exit_code != 0 || !testutil::file_exists(dir.file(output))) return {};
    std::vector<std::string> expected = before;
    expected.push_back(output);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(dir.entries(), expected);
    const std::string jpeg = testutil::read_file(dir.file(output));
    std::remove(dir.file(output).c_str());
    return jpegcheck::decode(jpeg);
}

// PSNR of tk's picture against the picture the file holds (8-bit RGB rows).
inline double encoded_psnr(const jpegcheck::Decoded& d, const std::string& expected_rgb, int width, int height) {
    EXPECT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.width, width);
    EXPECT_EQ(d.height, height);
    EXPECT_EQ(d.components, 3);
    return jpegcheck::psnr(expected_rgb, d.pixels);
}

}  // namespace convtest
