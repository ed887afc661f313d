// End-to-end encodes through the built tk: the segment layout of every mode, restart
// markers, the trailer, and every output decoded by libjpeg and compared with its input.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "jpeg_check.h"
#include "test_util.h"

using testutil::RunResult;
using testutil::TempDir;

namespace {

// h and v apply to the first component only. The expected SOF bytes give both chroma components
// 1x1.
struct Mode {
    const char* option;   // "-b", "-s1", "-s2", "-s4"
    int components;
    int h, v;             // luminance sampling factors
};

// One component for -b. The colour modes use luminance sampling 1x1, 2x1 and 2x2.
constexpr Mode kModes[] = {{"-b", 1, 1, 1}, {"-s1", 3, 1, 1}, {"-s2", 3, 2, 1}, {"-s4", 3, 2, 2}};

struct Encoded {
    RunResult run;
    std::string input;   // raw RGB bytes
    std::string jpeg;
};

// Writes img.RGB with the given seed and runs tk with the options, then the input name, then
// "out.jpg". The result is read back as OUT.JPG, so the test expects the output name in upper
// case. If that file is missing, jpeg stays empty and parsing it fails.
Encoded encode(const TempDir& dir, int width, int height, std::vector<std::string> options,
               unsigned seed = 7) {
    Encoded e;
    testutil::write_raw_image(dir.path(), "img", width, height, seed);
    e.input = testutil::read_file(dir.file("img.RGB"));
    std::vector<std::string> args = options;
    args.push_back("img.RGB");
    args.push_back("out.jpg");
    testutil::RunOptions ro;
    ro.cwd = dir.path();
    e.run = testutil::run_tk(args, ro);
    if (testutil::file_exists(dir.file("OUT.JPG"))) e.jpeg = testutil::read_file(dir.file("OUT.JPG"));
    return e;
}

// Returns the nth segment (0 is the first) carrying the marker: nth is counted down on each match.
// Returns nullptr when there are fewer.
const jpegcheck::Segment* find(const jpegcheck::Layout& l, uint8_t marker, int nth = 0) {
    for (const auto& s : l.segments)
        if (s.marker == marker && nth-- == 0) return &s;
    return nullptr;
}

// Blocks across is width rounded up to 8s, then divided by h, rounding up. Width 640 with h = 2:
// 80 blocks make 40 MCUs. Width 129: 17 blocks make 9 MCUs. mcu_rows does the same down the image
// with v.
int mcus_per_row(int width, int h) { return ((width + 7) / 8 + h - 1) / h; }
int mcu_rows(int height, int v) { return ((height + 7) / 8 + v - 1) / v; }

// Checks everything that follows from the mode and options alone.
void check_layout(const Encoded& e, const Mode& mode, int width, int height, bool restart, bool two_pass) {
    ASSERT_EQ(e.run.exit_code, 0) << e.run.out << e.run.err;
    const jpegcheck::Layout l = jpegcheck::parse(e.jpeg);
    ASSERT_TRUE(l.ok) << l.error;

    // Header order: SOI, APP0, DQT, SOF0, one DHT per table, DRI only when restarts are on, then
    // SOS.
    std::vector<uint8_t> expected = {0xD8, 0xE0, 0xDB, 0xC0};
    // Monochrome has a DC and an AC luminance table. Colour adds a DC and an AC chrominance table.
    const int tables = mode.components == 1 ? 2 : 4;
    for (int i = 0; i < tables; ++i) expected.push_back(0xC4);
    if (restart) expected.push_back(0xDD);
    expected.push_back(0xDA);
    EXPECT_EQ(jpegcheck::header_markers(l), expected);

    // The DQT length is 2 length bytes plus 65 per table (an id byte and 64 entries): 67 for one
    // table, 132 for two. The SOF length is 8 plus 3 per component: 11 or 17.
    EXPECT_EQ(find(l, 0xDB)->length, mode.components == 1 ? 67 : 132);
    const auto* sof = find(l, 0xC0);
    EXPECT_EQ(sof->length, mode.components == 1 ? 11 : 17);
    const std::string& p = sof->payload;
    // Precision 8, then height and width, each big-endian.
    EXPECT_EQ(static_cast<uint8_t>(p[0]), 8);
    EXPECT_EQ((static_cast<uint8_t>(p[1]) << 8) | static_cast<uint8_t>(p[2]), height);
    EXPECT_EQ((static_cast<uint8_t>(p[3]) << 8) | static_cast<uint8_t>(p[4]), width);
    EXPECT_EQ(static_cast<uint8_t>(p[5]), mode.components);
    // Per component: id, sampling byte h*16+v, quantization table. For -s2 the luminance byte is
    // 0x21; chroma is 0x11 with table 1.
    std::string components = mode.components == 1
        ? std::string("\x01\x11\x00", 3)
        : std::string{'\x01', static_cast<char>(mode.h * 16 + mode.v), '\x00', '\x02', '\x11', '\x01', '\x03', '\x11', '\x01'};
    EXPECT_EQ(p.substr(6), components);

    // DHT: one table per segment, in the order 0x00 (0x01) 0x10 (0x11).
    const std::vector<uint8_t> classes = mode.components == 1 ? std::vector<uint8_t>{0x00, 0x10}
                                                              : std::vector<uint8_t>{0x00, 0x01, 0x10, 0x11};
    // The DHT length is 2 length bytes, 1 class byte and 16 BITS counts, which makes 19, plus one
    // byte per symbol.
    for (int i = 0; i < tables; ++i) {
        const auto* dht = find(l, 0xC4, i);
        ASSERT_NE(dht, nullptr);
        EXPECT_EQ(static_cast<uint8_t>(dht->payload[0]), classes[static_cast<size_t>(i)]);
        int n = 0;
        for (int b = 1; b <= 16; ++b) n += static_cast<uint8_t>(dht->payload[static_cast<size_t>(b)]);
        EXPECT_EQ(dht->length, 19 + n);
        // One pass codes with the standard tables, taken here from libjpeg's encoder.
        if (!two_pass) {
            EXPECT_TRUE(dht->payload == jpegcheck::standard_dht_payload(classes[static_cast<size_t>(i)]))
                << "table " << i << " is not the standard one";
        }
    }

    const int columns = mcus_per_row(width, mode.h);
    const int rows = mcu_rows(height, mode.v);
    // The DRI interval equals the MCUs in one row, so each restart interval covers exactly one MCU
    // row.
    if (restart) {
        const auto* dri = find(l, 0xDD);
        EXPECT_EQ(dri->length, 4);
        EXPECT_EQ((static_cast<uint8_t>(dri->payload[0]) << 8) | static_cast<uint8_t>(dri->payload[1]), columns);
    }
    const auto* sos = find(l, 0xDA);
    // The SOS length is 6 plus 2 per component. The payload is the component count, an id and
    // table selector byte per component, then 0x00, 0x3F and 0x00 for the spectral range and
    // approximation.
    EXPECT_EQ(sos->length, mode.components == 1 ? 8 : 12);
    const std::string sos_expected = mode.components == 1
        ? std::string("\x01\x01\x00\x00\x3F\x00", 6)
        : std::string("\x03\x01\x00\x02\x11\x03\x11\x00\x3F\x00", 10);
    EXPECT_EQ(sos->payload, sos_expected);

    // No marker follows the last interval, so there are rows - 1 markers. They cycle D0 to D7:
    // index 8 wraps back to D0.
    const std::vector<uint8_t> rst = jpegcheck::restart_markers(l);
    ASSERT_EQ(rst.size(), restart ? static_cast<size_t>(rows - 1) : 0u);
    for (size_t i = 0; i < rst.size(); ++i) EXPECT_EQ(rst[i], 0xD0 + i % 8);
    // The bytes after EOI must be exactly this trailer.
    EXPECT_EQ(l.after_eoi, "kel/pum/DOS");
}

// The decoded picture must be close to the input. Its luminance is compared on the
// decoder's own Y plane, which no mode subsamples, so a numeric fault shows in every mode
// and not only where chroma subsampling leaves room; the floors are what the encoder
// reaches on the test pattern (gradients, a hard edge, noise) less half a dB. The RGB
// floors, less 1 dB, see the chrominance as well (a fast sawtooth in blue that chroma
// subsampling cannot keep). A swapped channel, a transposed block or a wrong edge row
// costs far more than either margin.
double min_luma_psnr(int quality) {
    // An untabled quality records a failure, so each quality added to kSizes needs a floor here.
    struct Floor { int quality; double db; };
    static const Floor floors[] = {{100, 53.3}, {75, 46.3}, {50, 37.6}, {10, 32.8}};
    for (const Floor& f : floors)
        if (f.quality == quality) return f.db;
    ADD_FAILURE() << "no luma PSNR floor for q" << quality;
    return 99;
}

double min_rgb_psnr(const char* mode, int quality) {
    struct Floor { const char* mode; int quality; double db; };
    static const Floor floors[] = {
        {"-s1", 100, 48.7}, {"-s1", 75, 39.2}, {"-s1", 50, 27.8}, {"-s1", 10, 22.4},
        {"-s2", 100, 26.9}, {"-s2", 75, 36.2}, {"-s2", 50, 24.6}, {"-s2", 10, 21.1},
        {"-s4", 100, 22.8}, {"-s4", 75, 29.2}, {"-s4", 50, 22.0}, {"-s4", 10, 19.9},
    };
    for (const Floor& f : floors)
        if (std::string(f.mode) == mode && f.quality == quality) return f.db;
    // Same rule as the luma floors: a mode and quality pair with no row records a failure.
    ADD_FAILURE() << "no RGB PSNR floor for " << mode << " q" << quality;
    return 99;
}

// The first decode gives the size, the component count, and the RGB pixels compared with the
// input. The second decode, with true, gives the plane compared against luma_of(input). Monochrome
// leaves rgb at 0 and skips the RGB floor.
void check_pixels(const Encoded& e, const Mode& mode, int width, int height, int quality) {
    const jpegcheck::Decoded d = jpegcheck::decode(e.jpeg);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.warnings, 0);
    EXPECT_EQ(d.width, width);
    EXPECT_EQ(d.height, height);
    EXPECT_EQ(d.components, mode.components);
    const double luma = jpegcheck::psnr(jpegcheck::luma_of(e.input), jpegcheck::decode(e.jpeg, true).pixels);
    const double rgb = mode.components == 3 ? jpegcheck::psnr(e.input, d.pixels) : 0;
    // Setting TK_PRINT_PSNR prints the measured values. This is how the floors above can be
    // re-read.
    if (std::getenv("TK_PRINT_PSNR"))
        std::printf("PSNR %s %dx%d q%d: luma %.2f rgb %.2f\n", mode.option, width, height, quality, luma, rgb);
    EXPECT_GT(luma, min_luma_psnr(quality)) << mode.option << " " << width << "x" << height << " q" << quality;
    if (mode.components == 3) {
        EXPECT_GT(rgb, min_rgb_psnr(mode.option, quality)) << mode.option << " " << width << "x" << height << " q" << quality;
    }
}

struct SizeCase {
    int width, height;
    int quality;
};

// 1x1 and 3x2 are smaller than one block. 17x9 and 129x73 leave partial MCUs at the edges. Each
// size carries its own quality, which must appear in both floor tables.
constexpr SizeCase kSizes[] = {{1, 1, 50}, {3, 2, 50}, {17, 9, 75}, {20, 33, 10}, {640, 480, 50}, {129, 73, 100}};

}  // namespace

// 4 modes × 6 sizes × 4 variants makes 96 encodes. Bit 0 of variant adds -r and bit 1 adds -2, so
// every combination of the two runs.
TEST(Encode, EveryModeSizeAndOptionDecodes) {
    for (const Mode& mode : kModes) {
        for (const SizeCase& size : kSizes) {
            for (int variant = 0; variant < 4; ++variant) {
                const bool restart = variant & 1;
                const bool two_pass = variant & 2;
                SCOPED_TRACE(std::string(mode.option) + " " + std::to_string(size.width) + "x" +
                             std::to_string(size.height) + (restart ? " -r" : "") + (two_pass ? " -2" : ""));
                TempDir dir;
                std::vector<std::string> options = {mode.option, "-q" + std::to_string(size.quality)};
                if (restart) options.push_back("-r");
                if (two_pass) options.push_back("-2");
                const Encoded e = encode(dir, size.width, size.height, options);
                check_layout(e, mode, size.width, size.height, restart, two_pass);
                // Leaves the whole loop after the first fatal failure instead of repeating it for
                // every later combination.
                if (HasFatalFailure()) return;
                // Tiny images are mostly edge replication; their fidelity says little.
                if (size.width * size.height >= 64) check_pixels(e, mode, size.width, size.height, size.quality);
                else EXPECT_TRUE(jpegcheck::decode(e.jpeg).ok);
            }
        }
    }
}

// Two passes must not change the quantized values, only the Huffman tables. So the decoded pixels
// match exactly, and the file may only shrink. Progress shows "pass 1 ", then "\rpass 2 "
// returning to the start of the line.
TEST(Encode, TwoPassIsNoLargerAndDecodesToTheSamePixels) {
    for (const Mode& mode : kModes) {
        SCOPED_TRACE(mode.option);
        TempDir a, b;
        const Encoded one = encode(a, 200, 120, {mode.option});
        const Encoded two = encode(b, 200, 120, {mode.option, "-2"});
        ASSERT_EQ(one.run.exit_code, 0);
        ASSERT_EQ(two.run.exit_code, 0);
        EXPECT_LE(two.jpeg.size(), one.jpeg.size());
        EXPECT_EQ(jpegcheck::decode(one.jpeg).pixels, jpegcheck::decode(two.jpeg).pixels);
        EXPECT_NE(two.run.out.find("pass 1 "), std::string::npos);
        EXPECT_NE(two.run.out.find("\rpass 2 "), std::string::npos);
    }
}

// With no mode option the 2x1 mode is used. 480 / 8 = 60 MCU rows give 59 markers, so index 8
// shows the wrap from D7 back to D0. 640 / 16 = 40 MCUs per row gives DRI 0x0028.
TEST(Encode, RestartMarkersCycleEveryMcuRow) {
    TempDir dir;
    const Encoded e = encode(dir, 640, 480, {"-r"});
    ASSERT_EQ(e.run.exit_code, 0);
    const jpegcheck::Layout layout = jpegcheck::parse(e.jpeg);
    const auto rst = jpegcheck::restart_markers(layout);
    ASSERT_EQ(rst.size(), 59u);  // 60 MCU rows of 8 pixels in the 2x1 mode
    EXPECT_EQ(rst[0], 0xD0);
    EXPECT_EQ(rst[7], 0xD7);
    EXPECT_EQ(rst[8], 0xD0);
    const auto* dri = find(layout, 0xDD);
    EXPECT_EQ(dri->payload, std::string("\x00\x28", 2));  // 40 MCUs per row
}

// With no -q the encode uses quality 50. Byte 0 is the first table's id, 0. The next 64 bytes are
// its entries in zigzag order. Byte 65 starts the second table with id 1.
TEST(Encode, QuantizationTablesAsWrittenAtQuality50) {
    TempDir dir;
    const Encoded e = encode(dir, 32, 32, {});
    ASSERT_EQ(e.run.exit_code, 0);
    const jpegcheck::Layout layout = jpegcheck::parse(e.jpeg);
    const auto* dqt = find(layout, 0xDB);
    ASSERT_NE(dqt, nullptr);
    const uint8_t luminance_zigzag[64] = {7,  7,  7,  8,  7,  8,  10, 8,  8,  10, 16, 11, 10, 11, 16, 24,
                                          17, 13, 13, 17, 24, 33, 25, 20, 18, 20, 25, 33, 38, 34, 28, 24,
                                          24, 28, 34, 38, 39, 35, 32, 30, 32, 35, 39, 39, 37, 36, 36, 37,
                                          39, 40, 39, 39, 39, 40, 41, 40, 40, 41, 41, 41, 41, 42, 42, 42};
    EXPECT_EQ(static_cast<uint8_t>(dqt->payload[0]), 0);
    EXPECT_EQ(dqt->payload.substr(1, 64), std::string(reinterpret_cast<const char*>(luminance_zigzag), 64));
    EXPECT_EQ(static_cast<uint8_t>(dqt->payload[65]), 1);
}
