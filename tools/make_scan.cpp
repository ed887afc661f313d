// tk-make-scan: writes the picture of scan_pattern.h, of any size the encoder takes, in
// a format of the converters, a row (or a tile) at a time, for the benchmark and the
// tests of big pictures.
//   tk-make-scan FORMAT WIDTH HEIGHT OUTPUT
// FORMAT: tiff-strips (uncompressed, strips of about 8 KB), tiff-tiles (uncompressed,
// 256 x 256 tiles), tiff-tiles-rotated (the same stored upside down and mirrored, with
// the orientation tag that turns it back), tiff-lzw (LZW-compressed strips), bmp
// (24-bit, bottom-up), bmp-rle8 (run-length coded palette, bottom-up) or ppm (raw).
#include <tiffio.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "scan_pattern.h"

namespace {

// Same upper limit per side as the converters' kMaxSide.
constexpr long kMaxSide = 32767;
// TIFF requires tile sides to be multiples of 16, and 256 is one.
constexpr uint32_t kTileSide = 256;

// Writes width * 3 bytes, three per pixel from scan_pattern::pixel. The PPM and TIFF writers pass
// them on as R, G, B.
void pattern_row(uint32_t y, uint32_t width, uint8_t* out) {
    for (uint32_t x = 0; x < width; ++x, out += 3) scan_pattern::pixel(x, y, out);
}

// Appends `v` as two little-endian bytes. put32 appends the low half first, so it is little-endian
// as well.
void put16(std::string& s, unsigned v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& s, uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

// A BMP with a 40-byte header, bottom-up; `pixel_bytes` of pixels follow the palette.
std::string bmp_headers(uint32_t width, uint32_t height, unsigned bits, uint32_t compression, uint64_t pixel_bytes) {
    // Only the 8-bit form has a palette: the pixels start at 14 + 40 + 1024 = 1078. With 24 bits
    // they start at 54.
    const unsigned colours = bits == 8 ? 256 : 0;
    const uint32_t offset = 14 + 40 + colours * 4;
    std::string h = "BM";
    put32(h, static_cast<uint32_t>(offset + pixel_bytes));
    put32(h, 0);
    put32(h, offset);
    put32(h, 40);
    put32(h, width);
    // A positive height in the header means the rows are stored bottom-up.
    put32(h, height);
    put16(h, 1);
    put16(h, bits);
    // Compression 0 is plain pixels and 1 is RLE8.
    put32(h, compression);
    put32(h, static_cast<uint32_t>(pixel_bytes));
    // 2835 pixels per metre is about 72 dots per inch. Colour counts of 256 and 0 (important
    // colours: all) follow.
    put32(h, 2835);
    put32(h, 2835);
    put32(h, colours);
    put32(h, 0);
    for (unsigned i = 0; i < colours; ++i) {
        uint8_t rgb[3];
        scan_pattern::palette(i, rgb);
        // Palette entries are stored as B, G, R and a zero byte.
        h += static_cast<char>(rgb[2]);
        h += static_cast<char>(rgb[1]);
        h += static_cast<char>(rgb[0]);
        h += '\0';
    }
    return h;
}

bool write_bmp(FILE* f, uint32_t width, uint32_t height) {
    // BMP rows are padded to a multiple of 4 bytes. For example, width 5 gives 15 bytes, padded to
    // 16. The padding stays zero because `row` is never written past width * 3.
    const size_t stride = (static_cast<size_t>(width) * 3 + 3) / 4 * 4;
    const std::string headers = bmp_headers(width, height, 24, 0, static_cast<uint64_t>(stride) * height);
    if (std::fwrite(headers.data(), 1, headers.size(), f) != headers.size()) return false;
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * 3), row(stride, 0);
    for (uint32_t stored = 0; stored < height; ++stored) {
        // Stored row 0 is the bottom row of the picture, so the pattern's rows are produced from
        // height - 1 upwards.
        pattern_row(height - 1 - stored, width, rgb.data());
        for (size_t i = 0; i < rgb.size(); i += 3) {
            row[i] = rgb[i + 2];
            row[i + 1] = rgb[i + 1];
            row[i + 2] = rgb[i];
        }
        if (std::fwrite(row.data(), 1, row.size(), f) != row.size()) return false;
    }
    return true;
}

// One row of indices as run-length codes: runs of three and more as (count, index),
// the pixels between them as literal runs (or single runs when fewer than three).
void rle8_row(const std::vector<uint8_t>& row, std::string& out) {
    const size_t n = row.size();
    // Counts equal bytes from `i`, capped at 255 because the count must fit in one byte.
    auto run_at = [&](size_t i) {
        size_t k = 1;
        while (i + k < n && k < 255 && row[i + k] == row[i]) ++k;
        return k;
    };
    size_t i = 0;
    while (i < n) {
        const size_t run = run_at(i);
        if (run >= 3) {
            out += static_cast<char>(run);
            out += static_cast<char>(row[i]);
            i += run;
            continue;
        }
        size_t j = i;
        while (j < n && j - i < 255 && run_at(j) < 3) ++j;
        // A literal of one or two bytes would read as the escapes 0,1 (end of bitmap) or 0,2
        // (move). Such bytes go out as runs of length 1 instead.
        if (j - i < 3) {
            for (; i < j; ++i) {
                out += '\1';
                out += static_cast<char>(row[i]);
            }
            continue;
        }
        out += '\0';
        out += static_cast<char>(j - i);
        out.append(reinterpret_cast<const char*>(row.data() + i), j - i);
        // Absolute runs must end on a 16-bit boundary, so an odd length gets a pad byte.
        if ((j - i) % 2) out += '\0';
        i = j;
    }
    // 0, 0 marks the end of the row.
    out += std::string("\0\0", 2);
}

bool write_bmp_rle8(FILE* f, uint32_t width, uint32_t height) {
    // The pixel data's size goes into the headers, so the rows are coded twice: once
    // to count, once to write.
    std::vector<uint8_t> row(width);
    std::string coded;
    // Starts at 2 for the end-of-bitmap code written after the last row.
    uint64_t total = 2;
    for (uint32_t stored = 0; stored < height; ++stored) {
        for (uint32_t x = 0; x < width; ++x) row[x] = scan_pattern::index(x, height - 1 - stored);
        coded.clear();
        rle8_row(row, coded);
        total += coded.size();
    }
    // The header stores the size in 32 bits, so larger pixel data cannot be described.
    if (total > 0xFFFFFFFFu) return false;
    const std::string headers = bmp_headers(width, height, 8, 1, total);
    if (std::fwrite(headers.data(), 1, headers.size(), f) != headers.size()) return false;
    for (uint32_t stored = 0; stored < height; ++stored) {
        for (uint32_t x = 0; x < width; ++x) row[x] = scan_pattern::index(x, height - 1 - stored);
        coded.clear();
        rle8_row(row, coded);
        if (std::fwrite(coded.data(), 1, coded.size(), f) != coded.size()) return false;
    }
    // 0, 1 marks the end of the bitmap.
    return std::fwrite("\0\1", 1, 2, f) == 2;
}

bool write_ppm(FILE* f, uint32_t width, uint32_t height) {
    if (std::fprintf(f, "P6\n%u %u\n255\n", width, height) < 0) return false;
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * 3);
    for (uint32_t y = 0; y < height; ++y) {
        pattern_row(y, width, rgb.data());
        if (std::fwrite(rgb.data(), 1, rgb.size(), f) != rgb.size()) return false;
    }
    return true;
}

// `rotated`: stored turned by half a turn, tagged so that the picture shows upright.
bool write_tiff(const char* path, uint32_t width, uint32_t height, bool tiled, bool rotated, uint16_t compression) {
    TIFF* t = TIFFOpen(path, width * static_cast<uint64_t>(height) * 3 > 0xF0000000u ? "w8" : "w");
    if (t == nullptr) return false;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    // BOTRIGHT stores row 0 at the bottom and column 0 at the right. The tile loop flips both
    // coordinates to match, so readers that turn the picture show it upright.
    TIFFSetField(t, TIFFTAG_ORIENTATION, rotated ? ORIENTATION_BOTRIGHT : ORIENTATION_TOPLEFT);
    bool ok = true;
    if (tiled) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, kTileSide);
        TIFFSetField(t, TIFFTAG_TILELENGTH, kTileSide);
        // Parts of an edge tile outside the picture are not rewritten and keep earlier bytes. They
        // lie outside the image.
        std::vector<uint8_t> tile(static_cast<size_t>(kTileSide) * kTileSide * 3, 0);
        for (uint32_t ty = 0; ty < height && ok; ty += kTileSide)
            for (uint32_t tx = 0; tx < width && ok; tx += kTileSide) {
                for (uint32_t y = 0; y < kTileSide && ty + y < height; ++y)
                    for (uint32_t x = 0; x < kTileSide && tx + x < width; ++x) {
                        uint32_t px = tx + x, py = ty + y;
                        if (rotated) {
                            px = width - 1 - px;
                            py = height - 1 - py;
                        }
                        scan_pattern::pixel(px, py, &tile[(static_cast<size_t>(y) * kTileSide + x) * 3]);
                    }
                ok = TIFFWriteTile(t, tile.data(), tx, ty, 0, 0) >= 0;
            }
    } else {
        // With no preferred size, libtiff chooses rows per strip so that a strip holds about 8 KB.
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
        std::vector<uint8_t> rgb(static_cast<size_t>(width) * 3);
        for (uint32_t y = 0; y < height && ok; ++y) {
            pattern_row(y, width, rgb.data());
            // Rows go in order from the top, which LZW-compressed strips need.
            ok = TIFFWriteScanline(t, rgb.data(), y, 0) >= 0;
        }
    }
    TIFFClose(t);
    return ok;
}

bool parse_side(const char* text, long& value) {
    char* end = nullptr;
    errno = 0;
    // errno is cleared first so that an out-of-range number (ERANGE) is caught. The whole text
    // must be a number from 1 to 32767, so "12x" and "0" are refused.
    value = std::strtol(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && value >= 1 && value <= kMaxSide;
}

int usage() {
    std::fprintf(stderr,
                 "usage: tk-make-scan FORMAT WIDTH HEIGHT OUTPUT\n"
                 "FORMAT: tiff-strips, tiff-tiles, tiff-tiles-rotated, tiff-lzw, bmp, bmp-rle8 or ppm;\n"
                 "sides 1..%ld.\n",
                 kMaxSide);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    long width = 0, height = 0;
    if (argc != 5 || !parse_side(argv[2], width) || !parse_side(argv[3], height)) return usage();
    const std::string format = argv[1];
    const char* path = argv[4];
    const auto w = static_cast<uint32_t>(width), h = static_cast<uint32_t>(height);
    bool ok = false;
    if (format == "tiff-strips" || format == "tiff-tiles" || format == "tiff-tiles-rotated" || format == "tiff-lzw") {
        // Tiles are used for both tile formats. LZW uses strips.
        ok = write_tiff(path, w, h, format != "tiff-strips" && format != "tiff-lzw", format == "tiff-tiles-rotated",
                        format == "tiff-lzw" ? COMPRESSION_LZW : COMPRESSION_NONE);
    } else if (format == "bmp" || format == "bmp-rle8" || format == "ppm") {
        FILE* f = std::fopen(path, "wb");
        if (f != nullptr) {
            // A 1 MiB buffer cuts down the writes for narrow rows. It is static, so it stays valid
            // until fclose.
            static char buffer[1 << 20];
            std::setvbuf(f, buffer, _IOFBF, sizeof buffer);
            ok = format == "bmp" ? write_bmp(f, w, h) : format == "ppm" ? write_ppm(f, w, h) : write_bmp_rle8(f, w, h);
            // fclose writes what is still buffered, so its failure also counts as a failed write.
            ok = std::fclose(f) == 0 && ok;
        }
    } else {
        return usage();
    }
    if (!ok) {
        std::fprintf(stderr, "tk-make-scan: %s: cannot write the picture\n", path);
        // A partly written picture is removed so that no broken output is left behind.
        std::remove(path);
        return 1;
    }
    return 0;
}
