// Golden outputs: whole files pinned by a hash, one per configuration. The hash pins
// every byte, so any change to the numeric core, the tables or the bit writer (a faster
// path included) shows here; each file is also decoded by libjpeg, so what is pinned is
// a picture close to its input and not just any bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "jpeg_check.h"
#include "test_util.h"

namespace {

uint64_t fnv1a(const std::string& bytes) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

struct Golden {
    const char* name;  // what the configuration covers
    int width, height;
    std::vector<std::string> options;
    uint64_t hash;
    double min_luma_psnr;  // what the file reaches, less half a dB
};

// Images come from testutil::make_rgb (gradients, a hard edge, noise, a blue sawtooth).
const Golden kGolden[] = {
    {"2x1 q50 (defaults)", 640, 480, {}, 0x76b74f1f9869e564ull, 37.6},
    {"2x1 q50 restart", 640, 480, {"-r"}, 0x3ed6bbf7043d42e1ull, 37.6},
    {"2x1 q50 two-pass", 640, 480, {"-2"}, 0xa9858f23d77e8038ull, 37.6},
    {"2x1 q75 two-pass restart", 333, 251, {"-q75", "-2", "-r"}, 0x15918c8934af8d2dull, 41.3},
    {"1x1 q50", 333, 251, {"-s1"}, 0x2a1d5e80bea1b469ull, 37.6},
    {"1x1 q90 restart", 200, 77, {"-s1", "-q90", "-r"}, 0x4919ce637a81872bull, 45.4},
    {"2x2 q50", 333, 251, {"-s4"}, 0x787f74df0827f427ull, 37.6},
    {"2x2 q10 two-pass", 333, 251, {"-s4", "-q10", "-2"}, 0x9844640c14854675ull, 33.3},
    {"monochrome q50", 333, 251, {"-b"}, 0xd98bd531af6bf509ull, 37.6},
    {"monochrome q100 two-pass restart", 129, 73, {"-b", "-q100", "-2", "-r"}, 0xc34ef35eaea4cea3ull, 53.3},
    {"2x1 q1 odd edge", 17, 9, {"-q1"}, 0xe64db01457db9559ull, 21.9},
    {"2x2 q75 one pixel", 1, 1, {"-s4", "-q75"}, 0xe144bcc4580b3a2aull, 98.5},
    {"2x1 q50 thumbnail and parameters", 640, 480, {"-p", "-i"}, 0x135a781a65df9d62ull, 37.6},
};

}  // namespace

TEST(Golden, WholeFilesAreUnchanged) {
    const bool print = std::getenv("TK_PRINT_GOLDEN") != nullptr;
    for (const Golden& g : kGolden) {
        SCOPED_TRACE(g.name);
        testutil::TempDir dir;
        testutil::write_raw_image(dir.path(), "img", g.width, g.height, 3);
        std::vector<std::string> args = g.options;
        args.push_back("img.RGB");
        testutil::RunOptions ro;
        ro.cwd = dir.path();
        const testutil::RunResult r = testutil::run_tk(args, ro);
        ASSERT_EQ(r.exit_code, 0) << r.out;
        const std::string jpeg = testutil::read_file(dir.file("IMG.JPG"));
        const uint64_t h = fnv1a(jpeg);
        if (print) std::printf("    {\"%s\", ..., 0x%016llxull},\n", g.name, static_cast<unsigned long long>(h));
        EXPECT_EQ(h, g.hash) << std::hex << h;

        const jpegcheck::Decoded d = jpegcheck::decode(jpeg, true);
        ASSERT_TRUE(d.ok) << d.error;
        EXPECT_EQ(d.warnings, 0);
        EXPECT_EQ(d.width, g.width);
        EXPECT_EQ(d.height, g.height);
        const double luma = jpegcheck::psnr(jpegcheck::luma_of(testutil::read_file(dir.file("img.RGB"))), d.pixels);
        if (print) std::printf("        luma PSNR %.2f\n", luma);
        EXPECT_GT(luma, g.min_luma_psnr);
    }
}
