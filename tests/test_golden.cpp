// Golden outputs: whole files pinned by a hash, one per configuration. The layout and
// the decoded pixels of these configurations are checked elsewhere against a real
// decoder; the hash pins every byte, so any change to the numeric core, the tables or
// the bit writer (a faster path included) shows here.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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
};

// Images come from testutil::make_rgb (gradients, a hard edge, noise, a blue sawtooth).
const Golden kGolden[] = {
    {"2x1 q50 (defaults)", 640, 480, {}, 0x76b74f1f9869e564ull},
    {"2x1 q50 restart", 640, 480, {"-r"}, 0x3ed6bbf7043d42e1ull},
    {"2x1 q50 two-pass", 640, 480, {"-2"}, 0xa9858f23d77e8038ull},
    {"2x1 q75 two-pass restart", 333, 251, {"-q75", "-2", "-r"}, 0x15918c8934af8d2dull},
    {"1x1 q50", 333, 251, {"-s1"}, 0x2a1d5e80bea1b469ull},
    {"1x1 q90 restart", 200, 77, {"-s1", "-q90", "-r"}, 0x4919ce637a81872bull},
    {"2x2 q50", 333, 251, {"-s4"}, 0x787f74df0827f427ull},
    {"2x2 q10 two-pass", 333, 251, {"-s4", "-q10", "-2"}, 0x9844640c14854675ull},
    {"monochrome q50", 333, 251, {"-b"}, 0xd98bd531af6bf509ull},
    {"monochrome q100 two-pass restart", 129, 73, {"-b", "-q100", "-2", "-r"}, 0xc34ef35eaea4cea3ull},
    {"2x1 q1 odd edge", 17, 9, {"-q1"}, 0xe64db01457db9559ull},
    {"2x2 q75 one pixel", 1, 1, {"-s4", "-q75"}, 0xe144bcc4580b3a2aull},
    {"2x1 q50 thumbnail and parameters", 640, 480, {"-p", "-i"}, 0x135a781a65df9d62ull},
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
        const uint64_t h = fnv1a(testutil::read_file(dir.file("IMG.JPG")));
        if (print) std::printf("    {\"%s\", ..., 0x%016llxull},\n", g.name, static_cast<unsigned long long>(h));
        EXPECT_EQ(h, g.hash) << std::hex << h;
    }
}
