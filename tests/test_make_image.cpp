// tk-make-image: the raw image and its side file, the same bytes every time, and a
// refusal of sizes the encoder cannot take.
#include <gtest/gtest.h>

#include "test_util.h"

namespace {

using testutil::TempDir;

// The program is run as a separate process from the test build's binary folder.
std::string make_image_binary() { return testutil::bin_dir() + "/tk-make-image"; }

// Each pattern is made twice under different names; the raw file must hold 33 × 17 × 3 = 1683
// bytes.
TEST(MakeImage, WritesRawRowsAndSideFileDeterministically) {
    TempDir dir;
    for (const char* kind : {"smooth", "photo"}) {
        SCOPED_TRACE(kind);
        std::string first;
        for (int round = 0; round < 2; ++round) {
            const std::string base = dir.file(std::string(kind) + std::to_string(round));
            ASSERT_EQ(testutil::run_program(make_image_binary(), {"33", "17", base, kind}).exit_code, 0);
            const std::string rgb = testutil::read_file(base + ".RGB");
            EXPECT_EQ(rgb.size(), 33u * 17 * 3);
            EXPECT_EQ(testutil::read_file(base + ".FAL"), "F_ALL(V1.00)\n33 17 0 0\n");
            // The first round's bytes are kept so the second round can be compared with them.
            if (round == 0) first = rgb;
            else EXPECT_EQ(rgb, first);
        }
    }
    // The default is the smooth pattern.
    ASSERT_EQ(testutil::run_program(make_image_binary(), {"33", "17", dir.file("plain")}).exit_code, 0);
    // With the pattern left out, the output is byte-equal to the first smooth run.
    EXPECT_EQ(testutil::read_file(dir.file("plain.RGB")), testutil::read_file(dir.file("smooth0.RGB")));
}

TEST(MakeImage, RefusesBadArguments) {
    TempDir dir;
    // Missing arguments, zero width, 32768 (one past 32767), negative height, trailing junk in a
    // number and an unknown pattern.
    const std::vector<std::vector<std::string>> cases = {
        {}, {"10", "10"}, {"0", "10", dir.file("x")}, {"32768", "1", dir.file("x")},
        {"10", "-1", dir.file("x")}, {"10x", "10", dir.file("x")}, {"10", "10", dir.file("x"), "noise"},
    };
    for (const auto& args : cases) {
        const testutil::RunResult r = testutil::run_program(make_image_binary(), args);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_NE(r.err.find("usage: tk-make-image"), std::string::npos);
    }
    // No refused run may leave a file behind.
    EXPECT_TRUE(dir.entries().empty());
    // An unwritable path is a different failure: exit code 1, with the path named in the error.
    const testutil::RunResult r = testutil::run_program(make_image_binary(), {"4", "4", dir.file("no/dir/x")});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("no/dir/x"), std::string::npos);
}

}  // namespace
