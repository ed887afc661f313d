// BMPCONV.EXE: every header size, depth, mask and run-length variant, built here byte by
// byte with the picture it must give, checked against that picture (also the whole way
// through tk) and against graphicsmagick's decoding of the same file; malformed files
// are refused cleanly.
#include <gtest/gtest.h>

#include <functional>

#include "converter_tests.h"
#include "test_util.h"

namespace {

using testutil::TempDir;

constexpr int kW = 13;  // odd: row padding and half-filled nibbles
constexpr int kH = 7;
// Floor of the PSNR of tk's picture at -s1 -q95 against the converter's input picture;
// the variants give 35.8 to 41 dB, swapped channels 7 to 16 dB.
constexpr double kMinEncodedPsnr = 30;

// Little-endian, as every BMP field is: put16(s, 0x1234) appends 34 then 12.
void put16(std::string& s, unsigned v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& s, uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}
// Overwrites a 32-bit field in place; the malformed cases use it to change header fields of a
// built file.
void set32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Initialized positionally in kVariants, so this field order is the order of the table's columns.
struct Variant {
    const char* name;
    uint32_t header;
    int bits;
    uint32_t compression;  // 0 RGB, 1 RLE8, 2 RLE4, 3 bit fields, 6 bit fields with alpha
    bool top_down = false;
    uint32_t masks[4] = {};  // for compression 3 and 6
    bool delta = false;      // RLE with a delta jump over the rest of a row and a whole row
    uint32_t colours_used = 0;
    // Largest difference allowed against graphicsmagick, which widens 4- and 5-bit
    // fields by shifting instead of scaling; -1: it cannot read this variant.
    int gm_tolerance = 0;
    bool early_end = false;  // RLE: end of bitmap before the last row
};

struct Built {
    std::string bytes;
    std::string expected;  // top-down RGB
};

// A fixed colour for palette index i and channel c (0 red, 1 green, 2 blue), so expected pixels
// need no lookup in the file: index 1 gives red 48 and green 192.
uint8_t palette_channel(int i, int c) { return static_cast<uint8_t>((i * (37 + 54 * c) + 11 + 90 * c) & 0xFF); }

// Columns 0 to 3 repeat one index down each row, giving runs; columns 4 to 8 alternate two
// indices, giving literal stretches; the rest vary; every result is taken mod n so it stays inside
// the palette.
int index_at(int x, int y, int n) {
    if (x < 4) return y % n;
    if (x < 9) return (x & 1) ? (y + 1) % n : (y + 2) % n;
    return (x * 7 + y * 3) % n;
}

// Widens a field value of range 0..max to 0..255 with rounding: scaled(24, 31) = (6120 + 15) / 31
// = 197.
uint32_t scaled(uint32_t v, uint32_t max) { return (v * 255 + max / 2) / max; }

// Run-length coding of pixels [from, to) of one row of indices.
void rle_segment(std::string& s, const std::vector<int>& row, int from, int to, bool four) {
    // Length of the run starting at i, at most 255 and never past to; in 4-bit mode a run is a
    // repeating pair of indices, so position i + n is compared with row[i] for even n and row[i +
    // 1] for odd n.
    auto run_at = [&](int i) {
        int n = 1;
        while (i + n < to && n < 255 && row[i + n] == row[four ? i + (n & 1) : i]) ++n;
        return n;
    };
    // Shorter runs are not coded as runs but join a literal stretch.
    const int min_run = four ? 4 : 3;
    int i = from;
    while (i < to) {
        const int run = run_at(i);
        // An encoded run: the count, then the index, or in 4-bit mode the two alternating indices
        // as high and low nibble.
        if (run >= min_run) {
            s += static_cast<char>(run);
            s += static_cast<char>(four ? (row[i] << 4) | row[i + 1] : row[i]);
            i += run;
            continue;
        }
        int j = i;
        while (j < to && j - i < 255 && run_at(j) < min_run) ++j;
        const int count = j - i;
        // Counts 0, 1 and 2 after a zero byte are the end-of-line, end-of-bitmap and delta
        // escapes, so fewer than 3 literal pixels are written as runs of one, with a 4-bit index
        // in the high nibble.
        if (count < 3) {
            for (int k = i; k < j; ++k) {
                s += '\1';
                s += static_cast<char>(four ? row[k] << 4 : row[k]);
            }
        } else {
            s += '\0';
            s += static_cast<char>(count);
            std::string data;
            for (int k = i; k < j; ++k) {
                if (!four) data += static_cast<char>(row[k]);
                else if ((k - i) % 2 == 0) data += static_cast<char>(row[k] << 4);
                else data.back() = static_cast<char>(data.back() | row[k]);
            }
            // Absolute data is padded to an even number of bytes.
            if (data.size() % 2) data += '\0';
            s += data;
        }
        i = j;
    }
}

// Returns the file's bytes and the picture a decoder must give: pixels are generated first,
// recording each pixel's colour in stored row order, then the headers, masks and palette go in
// front, and last the recorded rows are flipped unless the file is top-down.
Built build(const Variant& v) {
    const bool paletted = v.bits <= 8;
    const bool rle = v.compression == 1 || v.compression == 2;
    const bool fields = v.compression == 3 || v.compression == 6;
    // Palette size: colours_used when given, else 2^bits; 0 for direct colour.
    const int n = !paletted ? 0 : (v.colours_used ? static_cast<int>(v.colours_used) : 1 << v.bits);
    const std::string source = testutil::make_rgb(kW, kH, 5);

    // Pixel data, and the picture in file-row order (row 0 = first stored).
    std::string pixels, file_rows(static_cast<size_t>(kW) * kH * 3, '\0');
    auto set = [&](int x, int y, uint32_t r, uint32_t g, uint32_t b) {
        const size_t i = (static_cast<size_t>(y) * kW + x) * 3;
        file_rows[i] = static_cast<char>(r);
        file_rows[i + 1] = static_cast<char>(g);
        file_rows[i + 2] = static_cast<char>(b);
    };
    auto set_index = [&](int x, int y, int i) {
        set(x, y, palette_channel(i, 0), palette_channel(i, 1), palette_channel(i, 2));
    };
    if (rle) {
        const bool four = v.compression == 2;
        for (int y = 0; y < kH; ++y) {
            std::vector<int> row(kW);
            for (int x = 0; x < kW; ++x) row[x] = index_at(x, y, n);
            // The delta escape 0 2 3 2 moves 3 right and 2 down, from (4, 1) to (7, 3); the pixels
            // jumped over are expected as palette index 0, and y = 3 with the loop's increment
            // resumes at row 4.
            if (v.delta && y == 1) {
                // Row 1 up to x = 4, then a jump of 3 right and 2 down to row 3, x = 7.
                rle_segment(pixels, row, 0, 4, four);
                pixels += std::string("\0\2\3\2", 4);
                for (int x = 0; x < 4; ++x) set_index(x, 1, row[x]);
                for (int x = 4; x < kW; ++x) set_index(x, 1, 0);
                for (int x = 0; x < kW; ++x) set_index(x, 2, 0);
                std::vector<int> row3(kW);
                for (int x = 0; x < kW; ++x) row3[x] = index_at(x, 3, n);
                rle_segment(pixels, row3, 7, kW, four);
                for (int x = 0; x < 7; ++x) set_index(x, 3, 0);
                for (int x = 7; x < kW; ++x) set_index(x, 3, row3[x]);
                pixels += std::string("\0\0", 2);
                y = 3;
                continue;
            }
            // The skipped last row is expected as index 0, and the end-of-bitmap escape after the
            // loop closes the data.
            if (v.early_end && y == kH - 1) {
                // The last row is never reached: end of bitmap.
                for (int x = 0; x < kW; ++x) set_index(x, y, 0);
                break;
            }
            rle_segment(pixels, row, 0, kW, four);
            pixels += std::string("\0\0", 2);
            for (int x = 0; x < kW; ++x) set_index(x, y, row[x]);
        }
        pixels += std::string("\0\1", 2);
    } else {
        // Rows pad to a multiple of 4 bytes: 13 pixels at 24 bits need 39 bytes, so the stride is
        // 40; at 4 bits 7 bytes round up to 8.
        const size_t stride = ((static_cast<size_t>(kW) * v.bits + 31) / 32) * 4;
        for (int y = 0; y < kH; ++y) {
            std::string row(stride, '\0');
            for (int x = 0; x < kW; ++x) {
                const char* p = &source[(static_cast<size_t>(y) * kW + x) * 3];
                const uint32_t r = static_cast<uint8_t>(p[0]), g = static_cast<uint8_t>(p[1]),
                               b = static_cast<uint8_t>(p[2]);
                if (paletted) {
                    const int i = index_at(x, y, n);
                    // Indices pack from the high bits: at 4 bits an even x goes in the high nibble
                    // (shift 4) and an odd x in the low one; at 1 bit x = 0 takes bit 7.
                    const int shift = 8 - v.bits - (x * v.bits) % 8;
                    row[x * v.bits / 8] = static_cast<char>(row[x * v.bits / 8] | (i << shift));
                    set_index(x, y, i);
                } else if (v.bits == 24) {
                    // 24-bit pixels are stored blue, green, red.
                    row[3 * x] = static_cast<char>(b);
                    row[3 * x + 1] = static_cast<char>(g);
                    row[3 * x + 2] = static_cast<char>(r);
                    set(x, y, r, g, b);
                } else {
                    // Bit fields (given or default) filled from the source colour and,
                    // with an alpha mask, a coverage that varies over the image.
                    uint32_t masks[4] = {v.masks[0], v.masks[1], v.masks[2], v.masks[3]};
                    // Without bit-field compression the defaults are 5-5-5 for 16 bits and 8-8-8
                    // in the low three bytes for 32 bits, with no alpha.
                    if (!fields) {
                        const bool b16 = v.bits == 16;
                        masks[0] = b16 ? 0x7C00 : 0xFF0000;
                        masks[1] = b16 ? 0x03E0 : 0xFF00;
                        masks[2] = b16 ? 0x001F : 0xFF;
                        masks[3] = 0;
                    }
                    const uint32_t channel[4] = {r, g, b, static_cast<uint32_t>((x * 20 + y * 30) & 0xFF)};
                    uint32_t pixel = 0, shown[4] = {0, 0, 0, 255};
                    for (int c = 0; c < 4; ++c) {
                        if (masks[c] == 0) continue;
                        // Each channel is rounded into its field and the expected colour is that
                        // field widened back: red 200 in a 5-bit field gives (200 * 31 + 127) /
                        // 255 = 24, shown as scaled(24, 31) = 197.
                        const int shift = __builtin_ctz(masks[c]);
                        const uint32_t max = masks[c] >> shift;
                        const uint32_t value = (channel[c] * max + 127) / 255;
                        pixel |= value << shift;
                        shown[c] = scaled(value, max);
                    }
                    // Nonzero, so the expected picture only matches when this byte is ignored.
                    if (!fields && v.bits == 32) pixel |= 0x55000000;  // padding byte, not alpha
                    // With an alpha field the colour is expected blended over white: alpha 0 gives
                    // 255, alpha 255 leaves the colour as it is.
                    for (int c = 0; c < 3 && masks[3] != 0; ++c)
                        shown[c] = (shown[c] * shown[3] + 255 * (255 - shown[3]) + 127) / 255;
                    // The pixel is stored little-endian in bits / 8 bytes.
                    for (int i = 0; i < v.bits / 8; ++i) row[x * v.bits / 8 + i] = static_cast<char>(pixel >> (8 * i));
                    set(x, y, shown[0], shown[1], shown[2]);
                }
            }
            pixels += row;
        }
    }

    // Headers, masks and palette.
    std::string info;
    // The 12-byte core header has 16-bit width and height; larger ones use 32-bit fields and a
    // negative height for a top-down picture.
    put32(info, v.header);
    if (v.header == 12) {
        put16(info, kW);
        put16(info, kH);
        put16(info, 1);
        put16(info, v.bits);
    } else {
        put32(info, kW);
        put32(info, v.top_down ? static_cast<uint32_t>(-kH) : kH);
        put16(info, 1);
        put16(info, v.bits);
        if (v.header >= 40) {
            put32(info, v.compression);
            put32(info, static_cast<uint32_t>(pixels.size()));
            put32(info, 2835);
            put32(info, 2835);
            put32(info, v.colours_used);
            put32(info, 0);
            // Masks inside the header: three for 52 bytes, four from 56 on, none for the 64-byte
            // header; resize then pads the rest of the header with zeros.
            const int in_header = v.header >= 56 ? 4 : (v.header == 52 ? 3 : 0);
            for (int i = 0; i < in_header && v.header != 64; ++i) put32(info, v.masks[i]);
            info.resize(v.header, '\0');
        }
    }
    // A 40-byte header keeps its masks just after it: three, or four with compression 6.
    if (v.header == 40 && fields)
        for (int i = 0; i < (v.compression == 6 ? 4 : 3); ++i) put32(info, v.masks[i]);
    // Palette entries are blue, green, red, with a fourth zero byte except after the core header.
    for (int i = 0; i < n; ++i) {
        info += static_cast<char>(palette_channel(i, 2));
        info += static_cast<char>(palette_channel(i, 1));
        info += static_cast<char>(palette_channel(i, 0));
        if (v.header != 12) info += '\0';
    }
    Built out;
    // Pixels start after the 14-byte file header and everything written into info; the file size
    // field adds the pixel bytes.
    const uint32_t offset = static_cast<uint32_t>(14 + info.size());
    out.bytes = "BM";
    put32(out.bytes, offset + static_cast<uint32_t>(pixels.size()));
    put32(out.bytes, 0);
    put32(out.bytes, offset);
    out.bytes += info + pixels;

    out.expected.resize(file_rows.size());
    // Stored row y is shown at row kH - 1 - y for a bottom-up file and at row y for a top-down
    // one.
    for (int y = 0; y < kH; ++y) {
        const int shown = v.top_down ? y : kH - 1 - y;
        out.expected.replace(static_cast<size_t>(shown) * kW * 3, kW * 3, file_rows, static_cast<size_t>(y) * kW * 3,
                             kW * 3);
    }
    return out;
}

// Columns follow Variant's field order: name, header size, bits, compression, top_down, masks,
// delta, colours_used, gm_tolerance, early_end; a gm_tolerance of -1 skips the graphicsmagick
// comparison.
const Variant kVariants[] = {
    {"core12_8bit", 12, 8, 0},
    {"core12_24bit", 12, 24, 0},
    {"os2_16_4bit", 16, 4, 0, false, {}, false, 0, -1},
    {"os2_16_24bit", 16, 24, 0, false, {}, false, 0, -1},
    {"info40_1bit", 40, 1, 0},
    {"info40_4bit", 40, 4, 0},
    {"info40_8bit", 40, 8, 0},
    {"info40_8bit_6colours", 40, 8, 0, false, {}, false, 6},
    {"info40_16bit_555", 40, 16, 0, false, {}, false, 0, 8},
    {"info40_24bit", 40, 24, 0},
    // graphicsmagick takes the padding byte of plain 32-bit pixels for alpha.
    {"info40_32bit", 40, 32, 0, false, {}, false, 0, -1},
    {"info40_24bit_topdown", 40, 24, 0, true},
    {"info40_8bit_topdown", 40, 8, 0, true},
    {"info40_16bit_565", 40, 16, 3, false, {0xF800, 0x07E0, 0x001F}, false, 0, 8},
    {"info40_32bit_alphafields", 40, 32, 6, false, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, false, 0, -1},
    {"rle8", 40, 8, 1},
    {"rle4", 40, 4, 2},
    {"rle8_delta", 40, 8, 1, false, {}, true},
    {"rle4_delta", 40, 4, 2, false, {}, true},
    // graphicsmagick refuses an end of bitmap before the last row.
    {"rle8_delta_early_end", 40, 8, 1, false, {}, true, 0, -1, true},
    {"rle4_early_end", 40, 4, 2, false, {}, false, 0, -1, true},
    {"rle8_topdown", 40, 8, 1, true, {}, false, 0, -1},
    {"v2_52_16bit_565", 52, 16, 3, false, {0xF800, 0x07E0, 0x001F}, false, 0, -1},
    {"v3_56_32bit_alpha", 56, 32, 3, false, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, false, 0, -1},
    {"os2_64_8bit", 64, 8, 0, false, {}, false, 0, -1},
    {"os2_64_rle4", 64, 4, 2, false, {}, false, 0, -1},
    {"v4_108_32bit_alpha", 108, 32, 3, false, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, false, 0, 1},
    {"v4_108_16bit_444_alpha", 108, 16, 3, false, {0x0F00, 0x00F0, 0x000F, 0xF000}, false, 0, 17},
    {"v5_124_24bit", 124, 24, 0},
    {"v5_124_32bit_10bit_fields", 124, 32, 3, false, {0x3FF00000, 0x000FFC00, 0x000003FF}, false, 0, 1},
    {"v5_124_8bit_topdown", 124, 8, 0, true},
};

// Each variant must convert to exactly its expected picture; the comparison with graphicsmagick
// runs only when it is installed and the variant's tolerance is not -1.
TEST(BmpConverter, DecodesEveryVariantLikeItsSourceAndLikeAnotherDecoder) {
    TempDir dir;
    const bool have_gm = convtest::gm_available();
    for (const Variant& v : kVariants) {
        SCOPED_TRACE(v.name);
        const Built b = build(v);
        const std::string in = dir.file(std::string(v.name) + ".bmp"), out = dir.file(std::string(v.name) + ".rzp");
        testutil::write_file(in, b.bytes);
        const testutil::RunResult r = convtest::run_converter("BMPCONV.EXE", in, out);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const convtest::Rzp rzp = convtest::read_rzp(out);
        ASSERT_TRUE(rzp.valid);
        EXPECT_EQ(rzp.width, kW);
        EXPECT_EQ(rzp.height, kH);
        EXPECT_EQ(convtest::max_difference(rzp.pixels, b.expected), 0);
        if (have_gm && v.gm_tolerance >= 0) {
            const std::string other = convtest::gm_decode(in, dir.file("gm.rgb"));
            EXPECT_LE(convtest::max_difference(rzp.pixels, other), v.gm_tolerance);
        }
    }
}

// The whole way: tk starts the converter on each variant and encodes its picture.
TEST(BmpConverter, EveryVariantEncodesThroughTkToItsPicture) {
    TempDir dir;
    for (const Variant& v : kVariants) {
        SCOPED_TRACE(v.name);
        const Built b = build(v);
        const std::string name = std::string(v.name) + ".bmp";
        testutil::write_file(dir.file(name), b.bytes);
        // Encoding through tk is lossy, so the result is only checked for closeness: its PSNR must
        // exceed kMinEncodedPsnr.
        const double p = convtest::encoded_psnr(convtest::encode_with_tk(dir, name), b.expected, kW, kH);
        EXPECT_GT(p, kMinEncodedPsnr);
        std::remove(dir.file(name).c_str());
    }
}

// Unlike the comparison above, this test fails rather than skips when graphicsmagick is missing;
// each file it writes must convert within 1 of its own decoding.
TEST(BmpConverter, ReadsWhatGraphicsMagickWrites) {
    ASSERT_TRUE(convtest::gm_available()) << convtest::kGmMissing;
    TempDir dir;
    const int w = 37, h = 23;
    const std::string rgb = dir.file("src.rgb");
    testutil::write_file(rgb, testutil::make_rgb(w, h, 3));
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::string format;
    } cases[] = {
        {"bmp3_24", {}, "BMP3:"},
        {"bmp2_24", {}, "BMP2:"},
        {"bmp_v4", {}, "BMP:"},
        {"palette", {"-colors", "200", "-type", "Palette"}, "BMP3:"},
        {"sixteen", {"-colors", "16", "-type", "Palette"}, "BMP3:"},
        {"bilevel", {"-type", "Bilevel"}, "BMP3:"},
        {"grey", {"-type", "Grayscale"}, "BMP3:"},
        {"alpha", {"-matte", "-operator", "Opacity", "Assign", "40%"}, "BMP:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = dir.file(std::string(c.name) + ".bmp"), out = dir.file("out.rzp");
        ASSERT_TRUE(convtest::gm_from_rgb(rgb, w, h, c.options, c.format + in));
        const testutil::RunResult r = convtest::run_converter("BMPCONV.EXE", in, out);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const convtest::Rzp rzp = convtest::read_rzp(out);
        ASSERT_TRUE(rzp.valid);
        EXPECT_EQ(rzp.width, w);
        EXPECT_EQ(rzp.height, h);
        EXPECT_LE(convtest::max_difference(rzp.pixels, convtest::gm_decode(in, dir.file("gm.rgb"))), 1);
    }
}

struct Malformed {
    const char* name;
    const char* base;  // variant to start from
    // Edits the built bytes in place before they are written.
    std::function<void(std::string&)> damage;
    const char* reason;
};

// Offsets follow build's layout: 10 is the pixel data offset, 14 the header size, 18 width, 22
// height, 28 bits per pixel, 30 compression, 46 colours used (set to 4 or 2, it declares fewer
// palette entries than the indices in use), and 54 the first byte after a 40-byte header.
const Malformed kMalformed[] = {
    {"empty", "info40_24bit", [](std::string& s) { s.clear(); }, "too short"},
    {"not a BMP", "info40_24bit", [](std::string& s) { s[0] = 'P'; }, "not a BMP"},
    {"truncated pixels", "info40_24bit", [](std::string& s) { s.resize(s.size() / 2); }, "truncated"},
    {"truncated header", "v5_124_24bit", [](std::string& s) { s.resize(60); }, "truncated BMP header"},
    {"offset beyond the end", "info40_24bit", [](std::string& s) { set32(s, 10, 1 << 30); }, "beyond the end"},
    {"offset inside the headers", "info40_8bit", [](std::string& s) { set32(s, 10, 30); }, "inside the headers"},
    {"width too large", "info40_24bit", [](std::string& s) { set32(s, 18, 40000); }, "too large"},
    // Any size up to 32767 per side converts; this one lacks its pixels.
    {"30000 x 30000 without its pixels", "info40_24bit",
     [](std::string& s) {
         set32(s, 18, 30000);
         set32(s, 22, 30000);
     },
     "pixel data truncated"},
    {"height zero", "info40_24bit", [](std::string& s) { set32(s, 22, 0); }, "invalid image size"},
    {"negative width", "info40_24bit", [](std::string& s) { set32(s, 18, static_cast<uint32_t>(-5)); },
     "invalid image size"},
    {"most negative height", "info40_24bit", [](std::string& s) { set32(s, 22, 0x80000000u); }, "too large"},
    {"palette index out of range", "info40_8bit", [](std::string& s) { set32(s, 46, 4); }, "palette index"},
    {"rle index out of range", "rle8", [](std::string& s) { set32(s, 46, 2); }, "palette index"},
    {"missing palette", "info40_8bit",
     [](std::string& s) {
         // The offset now points just past the 40-byte header and the 256 four-byte palette
         // entries (1024 bytes) are cut, so pixel data follows the header directly.
         set32(s, 10, 54);
         s.erase(54, 1024);
     },
     "palette is missing"},
    {"rle data cut short", "rle8", [](std::string& s) { s.resize(s.size() - 20); }, "run-length data ends"},
    {"rle8 on 4 bits", "rle4", [](std::string& s) { s[30] = 1; }, "RLE8"},
    {"embedded JPEG", "info40_24bit", [](std::string& s) { s[30] = 4; }, "JPEG"},
    {"embedded PNG", "info40_24bit", [](std::string& s) { s[30] = 5; }, "PNG"},
    {"unknown compression", "info40_24bit", [](std::string& s) { s[30] = 9; }, "compression"},
    {"header size 20", "info40_24bit", [](std::string& s) { set32(s, 14, 20); }, "header size"},
    {"two bits per pixel", "info40_8bit", [](std::string& s) { s[28] = 2; }, "bit depth"},
    {"masks all zero", "info40_16bit_565", [](std::string& s) { s.replace(54, 12, 12, '\0'); }, "masks"},
};

// The base variant is looked up by name, so a misspelled base fails here rather than damaging a
// different file.
TEST(BmpConverter, RefusesMalformedFilesWithAClearMessageAndNoOutput) {
    TempDir dir;
    for (const Malformed& m : kMalformed) {
        SCOPED_TRACE(m.name);
        const Variant* base = nullptr;
        for (const Variant& v : kVariants)
            if (std::string(v.name) == m.base) base = &v;
        ASSERT_NE(base, nullptr);
        std::string bytes = build(*base).bytes;
        m.damage(bytes);
        const std::string in = dir.file("bad.bmp"), out = dir.file("bad.rzp");
        testutil::write_file(in, bytes);
        convtest::expect_refused(convtest::run_converter("BMPCONV.EXE", in, out), in, out, m.reason);
    }
}

// Output into a missing folder and a missing input are refused naming that path; no arguments, too
// few, a first word other than LV887SP, or a fourth argument give exit code 2 with the usage line
// and no output file.
TEST(BmpConverter, CommandLineAndOutputProblems) {
    TempDir dir;
    const std::string in = dir.file("ok.bmp");
    testutil::write_file(in, build(kVariants[0]).bytes);
    const std::string missing_dir_out = dir.file("no/such/dir.rzp");
    convtest::expect_refused(convtest::run_converter("BMPCONV.EXE", in, missing_dir_out), missing_dir_out,
                             missing_dir_out, "No such file");
    convtest::expect_refused(convtest::run_converter("BMPCONV.EXE", dir.file("absent.bmp"), dir.file("o.rzp")),
                             dir.file("absent.bmp"), dir.file("o.rzp"), "No such file");
    const std::string bmp = testutil::bin_dir() + "/BMPCONV.EXE";
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {}, {"LV887SP", in}, {"XX", in, dir.file("o.rzp")}, {"LV887SP", in, dir.file("o.rzp"), "L"}}) {
        const testutil::RunResult r = testutil::run_program(bmp, args);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_NE(r.err.find("usage: BMPCONV.EXE LV887SP INPUT OUTPUT.RZP"), std::string::npos) << r.err;
        EXPECT_FALSE(testutil::file_exists(dir.file("o.rzp")));
    }
}

}  // namespace
