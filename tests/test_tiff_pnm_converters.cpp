// TIFCONV.EXE and P2CONV.EXE: files in every layout the libraries take, made by
// graphicsmagick or by hand, give the source picture (and graphicsmagick's own decoding
// of the same file), also the whole way through tk; malformed files are refused cleanly.
#include <gtest/gtest.h>

#include "converter_tests.h"
#include "test_util.h"

namespace {

using testutil::TempDir;

// Odd sizes on purpose: with 16x16 tiles, 37 columns need 3 tiles across (48 columns, 11 past the
// edge), and 23 rows need 2 tiles down (32 rows, 9 past the edge), so the last tile row and column
// stick out of the picture.
constexpr int kW = 37;
constexpr int kH = 23;
// Floor of the PSNR of tk's picture at -s1 -q95 against the converter's input picture;
// the files give 36 to 52 dB.
constexpr double kMinEncodedPsnr = 30;

// One file made by graphicsmagick from the shared source picture. A tolerance of -1 marks formats
// that cannot hold the source's colours (grey, palette, bilevel, CMYK, JPEG or alpha), so only
// graphicsmagick's own reading of the file is compared.
struct MadeCase {
    const char* name;
    std::vector<std::string> options;  // graphicsmagick options before the output
    const char* format;                // graphicsmagick output prefix
    int source_tolerance;              // against the source picture; -1: not comparable
    int gm_tolerance;                  // against graphicsmagick's decoding of the file
};

// Takes a by value, so the caller's list (such as the shared alpha options) stays unchanged and
// each case gets its own joined copy.
std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Reverses the row order of packed 3-byte RGB: output row 0 is input row h-1. For w = 37, each row
// is 111 bytes. rgb must hold at least w*h*3 bytes.
std::string flip_rows(const std::string& rgb, int w, int h) {
    std::string out;
    for (int y = h - 1; y >= 0; --y) out += rgb.substr(static_cast<size_t>(y) * w * 3, static_cast<size_t>(w) * 3);
    return out;
}

// TIFF files in every layout and photometry graphicsmagick writes.
std::vector<MadeCase> tiff_cases() {
    // Adds a matte channel and assigns 40% opacity to every pixel, so the file carries alpha.
    const std::vector<std::string> alpha = {"-matte", "-operator", "Opacity", "Assign", "40%"};
    return {
        {"rgb_strips", {"-compress", "None"}, "TIFF:", 0, 0},
        {"rgb_lzw", {"-compress", "LZW"}, "TIFF:", 0, 0},
        {"rgb_zip", {"-compress", "Zip"}, "TIFF:", 0, 0},
        {"rgb_packbits", {"-compress", "RLE"}, "TIFF:", 0, 0},
        {"rgb_tiles", {"-define", "tiff:tile-geometry=16x16"}, "TIFF:", 0, 0},
        {"rgb_planar", {"-interlace", "Plane"}, "TIFF:", 0, 0},
        {"rgb_16bit", {"-depth", "16"}, "TIFF:", 0, 1},
        {"big_tiff", {}, "BIGTIFF:", 0, 0},
        {"grey_8bit", {"-type", "Grayscale"}, "TIFF:", -1, 0},
        {"grey_4bit", {"-type", "Grayscale", "-depth", "4"}, "TIFF:", -1, 1},
        {"grey_16bit", {"-type", "Grayscale", "-depth", "16"}, "TIFF:", -1, 1},
        // 16-bit colour map entries, narrowed by truncation.
        {"palette", {"-type", "Palette", "-colors", "50"}, "TIFF:", -1, 1},
        {"bilevel_group4", {"-type", "Bilevel", "-compress", "Group4"}, "TIFF:", -1, 0},
        {"cmyk", {"-colorspace", "CMYK"}, "TIFF:", -1, 1},
        {"cmyk_16bit", {"-colorspace", "CMYK", "-depth", "16"}, "TIFF:", -1, 1},
        {"ycbcr_jpeg", {"-compress", "JPEG", "-quality", "95"}, "TIFF:", -1, 3},
        {"alpha_unassociated", with(alpha, {"-define", "tiff:alpha=unassociated"}), "TIFF:", -1, 1},
        {"alpha_associated", with(alpha, {"-define", "tiff:alpha=associated"}), "TIFF:", -1, 1},
    };
}

// Netpbm files of every type graphicsmagick writes.
std::vector<MadeCase> pnm_cases() {
    const std::vector<std::string> alpha = {"-matte", "-operator", "Opacity", "Assign", "40%"};
    return {
        {"pbm_plain", {"-type", "Bilevel", "-compress", "None"}, "PBM:", -1, 0},
        {"pbm_raw", {"-type", "Bilevel"}, "PBM:", -1, 0},
        {"pgm_plain", {"-type", "Grayscale", "-compress", "None"}, "PGM:", -1, 0},
        {"pgm_raw", {"-type", "Grayscale"}, "PGM:", -1, 0},
        {"pgm_16bit", {"-type", "Grayscale", "-depth", "16"}, "PGM:", -1, 1},
        {"ppm_plain", {"-compress", "None"}, "PPM:", 0, 0},
        {"ppm_raw", {}, "PPM:", 0, 0},
        {"ppm_16bit", {"-depth", "16"}, "PPM:", 0, 1},
        {"pam_rgb", {}, "PAM:", 0, 0},
        {"pam_alpha", alpha, "PAM:", -1, 2},
    };
}

// All cases share one directory and one source picture (make_rgb with 9). out.rzp is overwritten
// by each case. A failed ASSERT returns from this helper, so the cases after it are skipped.
void check_made_cases(const char* program, const char* option, const char* extension,
                      const std::vector<MadeCase>& cases) {
    ASSERT_TRUE(convtest::gm_available()) << convtest::kGmMissing;
    TempDir dir;
    const std::string source = testutil::make_rgb(kW, kH, 9);
    const std::string rgb = dir.file("src.rgb");
    testutil::write_file(rgb, source);
    for (const MadeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The input name comes from the case name, so each case's input stays distinct; only the
        // output name is reused.
        const std::string in = dir.file(std::string(c.name) + extension), out = dir.file("out.rzp");
        // The format prefix, such as "TIFF:" or "PBM:", chooses graphicsmagick's writer whatever
        // the file's extension.
        ASSERT_TRUE(convtest::gm_from_rgb(rgb, kW, kH, c.options, c.format + in));
        const testutil::RunResult r = convtest::run_converter(program, in, out, option);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        // Success must also leave the error stream empty, not only give exit 0.
        EXPECT_EQ(r.err, "");
        const convtest::Rzp rzp = convtest::read_rzp(out);
        ASSERT_TRUE(rzp.valid);
        EXPECT_EQ(rzp.width, kW);
        EXPECT_EQ(rzp.height, kH);
        if (c.source_tolerance >= 0) {
            EXPECT_LE(convtest::max_difference(rzp.pixels, source), c.source_tolerance);
        }
        // Compared with graphicsmagick's decoding of the same file. A tolerance of 1 allows for
        // rounding where 16-bit or 4-bit samples are narrowed to 8 bits.
        EXPECT_LE(convtest::max_difference(rzp.pixels, convtest::gm_decode(in, dir.file("gm.rgb"))), c.gm_tolerance);
    }
}

TEST(TiffConverter, ReadsEveryLayoutAndPhotometry) { check_made_cases("TIFCONV.EXE", "L", ".tif", tiff_cases()); }

TEST(TiffConverter, TurnsAnyOrientationToTopLeft) {
    ASSERT_TRUE(convtest::gm_available()) << convtest::kGmMissing;
    TempDir dir;
    const std::string source = testutil::make_rgb(kW, kH, 4);
    testutil::write_file(dir.file("src.rgb"), source);
    // The rows are stored as given; the tag says the first one is the bottom row.
    ASSERT_TRUE(convtest::gm_from_rgb(dir.file("src.rgb"), kW, kH, {"-orient", "BottomLeft"},
                                      "TIFF:" + dir.file("bl.tif")));
    // The converter must undo the BottomLeft tag, so its rows come out as the source's rows
    // reversed, with no difference at all.
    ASSERT_EQ(convtest::run_converter("TIFCONV.EXE", dir.file("bl.tif"), dir.file("bl.rzp"), "L").exit_code, 0);
    EXPECT_EQ(convtest::max_difference(convtest::read_rzp(dir.file("bl.rzp")).pixels, flip_rows(source, kW, kH)), 0);
}

// Reverses pixel order within each row while keeping each 3-byte triple intact. The output starts
// as a copy so its size already matches. For w = 37, pixel x = 0 takes pixel 36.
std::string mirror_rows(const std::string& rgb, int w, int h) {
    std::string out = rgb;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            out.replace((static_cast<size_t>(y) * w + x) * 3, 3, rgb, (static_cast<size_t>(y) * w + w - 1 - x) * 3, 3);
    return out;
}

// Every orientation tag, in strips and in tiles whose last row and column stick out of
// the picture: the flips of the top and left orientations, the transposed ones (5 to 8)
// flipped like their counterparts 1 to 4 and not turned, as libtiff's RGBA reader does.
TEST(TiffConverter, FlipsEveryOrientationInStripsAndTiles) {
    ASSERT_TRUE(convtest::gm_available()) << convtest::kGmMissing;
    TempDir dir;
    const std::string source = testutil::make_rgb(kW, kH, 6);
    testutil::write_file(dir.file("src.rgb"), source);
    // turned is the source mirrored and then flipped, which is the picture rotated half a turn.
    const std::string mirrored = mirror_rows(source, kW, kH), flipped = flip_rows(source, kW, kH);
    const std::string turned = flip_rows(mirrored, kW, kH);
    // shown refers to the local strings above, which outlive the loop.
    const struct {
        const char* orientation;
        const std::string& shown;
    } cases[] = {
        {"TopLeft", source},    {"TopRight", mirrored},   {"BottomRight", turned},    {"BottomLeft", flipped},
        {"LeftTop", source},    {"RightTop", mirrored},   {"RightBottom", turned},    {"LeftBottom", flipped},
    };
    // Each orientation is written twice: in strips, and in 16x16 tiles that stick out of the 37x23
    // picture. o.tif and o.rzp are overwritten on each pass.
    for (const auto& c : cases)
        for (const char* tiles : {"", "16x16"}) {
            SCOPED_TRACE(std::string(c.orientation) + " " + tiles);
            std::vector<std::string> options = {"-orient", c.orientation};
            // An empty tiles string means strips, so the tile define is added only for the 16x16
            // pass.
            if (*tiles != '\0') options.insert(options.end(), {"-define", std::string("tiff:tile-geometry=") + tiles});
            ASSERT_TRUE(convtest::gm_from_rgb(dir.file("src.rgb"), kW, kH, options, "TIFF:" + dir.file("o.tif")));
            ASSERT_EQ(convtest::run_converter("TIFCONV.EXE", dir.file("o.tif"), dir.file("o.rzp"), "L").exit_code, 0);
            EXPECT_EQ(convtest::max_difference(convtest::read_rzp(dir.file("o.rzp")).pixels, c.shown), 0);
        }
}

TEST(PnmConverter, ReadsEveryGraphicsMagickVariant) { check_made_cases("P2CONV.EXE", "-H", ".p2", pnm_cases()); }

// The whole way: tk starts the converter on each file and encodes its picture, which
// must match the source (or, where the file cannot hold the source's colours, what
// graphicsmagick reads from the file).
void check_made_cases_through_tk(const char* extension, const std::vector<MadeCase>& cases) {
    ASSERT_TRUE(convtest::gm_available()) << convtest::kGmMissing;
    TempDir dir;
    const std::string source = testutil::make_rgb(kW, kH, 9);
    testutil::write_file(dir.file("src.rgb"), source);
    for (const MadeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = std::string(c.name) + extension;
        ASSERT_TRUE(convtest::gm_from_rgb(dir.file("src.rgb"), kW, kH, c.options, c.format + dir.file(name)));
        // The reference is the source where the file holds its colours exactly. Otherwise it is
        // graphicsmagick's reading of the file.
        const std::string picture =
            c.source_tolerance >= 0 ? source : convtest::gm_decode(dir.file(name), dir.file("gm.rgb"));
        std::remove(dir.file("gm.rgb").c_str());
        const double p = convtest::encoded_psnr(convtest::encode_with_tk(dir, name), picture, kW, kH);
        EXPECT_GT(p, kMinEncodedPsnr);
        // gm.rgb and each case's input are removed after use. When tk runs, the directory then
        // holds only src.rgb and the current case's file.
        std::remove(dir.file(name).c_str());
    }
}

TEST(TiffConverter, EveryLayoutEncodesThroughTkToItsPicture) { check_made_cases_through_tk(".tif", tiff_cases()); }

TEST(PnmConverter, EveryTypeEncodesThroughTkToItsPicture) { check_made_cases_through_tk(".p2", pnm_cases()); }

// Hand-made Netpbm files with unusual maxvals, comments and alpha planes.
struct PnmCase {
    const char* name;
    std::string bytes;
    int width, height;
    std::vector<int> expected;  // R, G, B per pixel, top-down
};

// Writes each value as a big-endian 16-bit sample, high byte first, as raw Netpbm requires when
// maxval exceeds 255. For example, 300 becomes bytes 0x01, 0x2C.
std::string raw16(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) {
        s += static_cast<char>(v >> 8);
        s += static_cast<char>(v & 0xFF);
    }
    return s;
}

// Traced for the maxval-15 RGBA pixel: R 15 gives 255, B 5 gives (1275+7)/15 = 85, and alpha 5
// gives 85. Over white, G is (0 + 43350 + 127)/255 = 170 and B is (7225 + 43350 + 127)/255 = 198.
// For the maxval-1000 case, 500 gives (127500+500)/1000 = 128.
TEST(PnmConverter, ScalesAnyMaxvalAndCompositesAlpha) {
    // 8-bit from maxval m: (v * 255 + m / 2) / m; alpha a over white: (c*a + 255*(255-a) + 127) / 255.
    const PnmCase cases[] = {
        {"plain ppm, maxval 1000, comments", "P3\n# made by hand\n2 1\n1000\n0 500 1000  999 1 250\n", 2, 1,
         {0, 128, 255, 255, 0, 64}},
        {"raw pgm, maxval 300", "P5 3 1 300\n" + raw16({0, 150, 300}), 3, 1, {0, 0, 0, 128, 128, 128, 255, 255, 255}},
        {"plain pbm", "P1\n3 2\n1 0 1\n0 1 0\n", 3, 2, {0, 0, 0, 255, 255, 255, 0, 0, 0, 255, 255, 255, 0, 0, 0, 255, 255, 255}},
        {"pam grey alpha",
         std::string("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n") +
             std::string("\x00\xff\x00\x00", 4),
         2, 1, {0, 0, 0, 255, 255, 255}},
        {"pam rgb alpha, maxval 15",
         std::string("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 15\nTUPLTYPE RGB_ALPHA\nENDHDR\n") + std::string("\x0f\x00\x05\x05", 4),
         1, 1, {255, 170, 198}},
    };
    TempDir dir;
    for (const PnmCase& c : cases) {
        SCOPED_TRACE(c.name);
        testutil::write_file(dir.file("in.p2"), c.bytes);
        const testutil::RunResult r = convtest::run_converter("P2CONV.EXE", dir.file("in.p2"), dir.file("o.rzp"), "-H");
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const convtest::Rzp rzp = convtest::read_rzp(dir.file("o.rzp"));
        ASSERT_TRUE(rzp.valid);
        EXPECT_EQ(rzp.width, c.width);
        EXPECT_EQ(rzp.height, c.height);
        std::vector<int> got(rzp.pixels.begin(), rzp.pixels.end());
        // Masking with 0xFF keeps each value in 0..255, whatever the signedness of the stored
        // bytes.
        for (int& v : got) v &= 0xFF;
        EXPECT_EQ(got, c.expected);
    }
}

// Sets the value of a SHORT or LONG tag in the first directory of a little-endian TIFF.
void set_tiff_tag(std::string& tiff, int tag, uint32_t value) {
    // Little-endian readers over the string's bytes; u32 joins two u16 halves.
    auto u16 = [&](size_t i) { return static_cast<uint8_t>(tiff[i]) | (static_cast<uint8_t>(tiff[i + 1]) << 8); };
    auto u32 = [&](size_t i) { return static_cast<uint32_t>(u16(i)) | (static_cast<uint32_t>(u16(i + 2)) << 16); };
    ASSERT_EQ(tiff.substr(0, 2), "II");
    // The first directory's offset is at byte 4, after the "II" mark and the 16-bit magic.
    const size_t ifd = u32(4);
    // The directory starts with a 16-bit entry count. Each 12-byte entry holds tag, type, count
    // and a 4-byte value field, and the value is written into that field at e + 8.
    for (int i = 0; i < u16(ifd); ++i) {
        const size_t e = ifd + 2 + 12 * static_cast<size_t>(i);
        if (u16(e) != tag) continue;
        // Type 3 (SHORT) is written in 2 bytes; every other type is written in 4.
        const int bytes = u16(e + 2) == 3 ? 2 : 4;
        for (int b = 0; b < bytes; ++b) tiff[e + 8 + b] = static_cast<char>((value >> (8 * b)) & 0xFF);
        return;
    }
    // FAIL returns from this void helper only. The caller's later steps still run on the unchanged
    // bytes.
    FAIL() << "tag " << tag << " not found";
}

TEST(TiffConverter, RefusesMalformedFiles) {
    ASSERT_TRUE(convtest::gm_available()) << convtest::kGmMissing;
    TempDir dir;
    testutil::write_file(dir.file("src.rgb"), testutil::make_rgb(kW, kH, 2));
    ASSERT_TRUE(convtest::gm_from_rgb(dir.file("src.rgb"), kW, kH, {"-compress", "None"}, "TIFF:" + dir.file("ok.tif")));
    const std::string good = testutil::read_file(dir.file("ok.tif"));
    struct Case {
        const char* name;
        std::string bytes;
        const char* reason;
    };
    std::vector<Case> cases = {
        {"empty", "", "TIFF"},
        {"not a TIFF", "hello, world\n", "TIFF"},
        {"truncated", good.substr(0, good.size() / 2), ""},
    };
    // Each variant edits a copy of the valid file. 256 is ImageWidth and 257 is ImageLength.
    std::string wide = good, huge = good, zero = good;
    // 40000 exceeds 32767 per side, so the size itself is refused.
    set_tiff_tag(wide, 256, 40000);
    // At 30000 x 30000 the size is allowed, but the strips still hold only 37x23 pixels.
    set_tiff_tag(huge, 256, 30000);
    set_tiff_tag(huge, 257, 30000);
    set_tiff_tag(zero, 257, 0);
    cases.push_back({"width too large", wide, "too large"});
    // Any size up to 32767 per side converts; this one lacks its pixels.
    cases.push_back({"30000 x 30000 without its pixels", huge, "Not enough data"});
    cases.push_back({"height zero", zero, ""});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = dir.file("bad.tif"), out = dir.file("bad.rzp");
        testutil::write_file(in, c.bytes);
        convtest::expect_refused(convtest::run_converter("TIFCONV.EXE", in, out, "L"), in, out, c.reason);
    }
}

TEST(PnmConverter, RefusesMalformedFiles) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"empty", "", "empty"},
        {"bad magic", "P9\n1 1\n255\n\n", "magic"},
        {"truncated raw", "P6\n4 4\n255\n" + std::string(20, 'x'), ""},
        {"truncated plain", "P3\n2 2\n255\n1 2 3 4 5 6\n", ""},
        {"junk in plain", "P2\n2 1\n255\n1 x\n", ""},
        {"width too large", "P6\n40000 1\n255\n", "too large"},
        // Any size up to 32767 per side converts; this one lacks its pixels.
        {"30000 x 30000 without its pixels", "P6\n30000 30000\n255\n", "End of file"},
        {"maxval zero", "P5\n1 1\n0\n\x01", ""},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = dir.file("bad.p2"), out = dir.file("bad.rzp");
        testutil::write_file(in, c.bytes);
        convtest::expect_refused(convtest::run_converter("P2CONV.EXE", in, out, "-H"), in, out, c.reason);
    }
}

// P2CONV takes -H or no option and refuses "L" with status 2. TIFCONV refuses -H with status 2.
TEST(ImageConverters, AcceptOnlyTheirOwnOption) {
    TempDir dir;
    testutil::write_file(dir.file("a.pgm"), "P2\n1 1\n255\n7\n");
    struct Case {
        const char* program;
        const char* option;
        int status;
    } cases[] = {
        {"P2CONV.EXE", "-H", 0}, {"P2CONV.EXE", nullptr, 0}, {"P2CONV.EXE", "L", 2}, {"TIFCONV.EXE", "-H", 2},
    };
    for (const Case& c : cases) {
        // A null option is traced as an empty string.
        SCOPED_TRACE(std::string(c.program) + " " + (c.option ? c.option : ""));
        const testutil::RunResult r = convtest::run_converter(c.program, dir.file("a.pgm"), dir.file("o.rzp"), c.option);
        EXPECT_EQ(r.exit_code, c.status) << r.err;
        // The output file must exist exactly when the run succeeds. It is removed after each case,
        // so a leftover cannot satisfy the next check.
        EXPECT_EQ(testutil::file_exists(dir.file("o.rzp")), c.status == 0);
        std::remove(dir.file("o.rzp").c_str());
    }
}

}  // namespace
