// Our own BMP decoder. The libraries at hand either refuse the run-length encodings or
// pull in a large dependency tree, and the format is small enough to read carefully by
// hand: every offset, the palette, the row stride and every run is checked against the
// bytes actually present, and nothing is allocated before the size has been checked.
// Rows are decoded in the order the file stores them and handed on a band at a time
// (a bottom-up bitmap's bands land at the bottom of the picture first).
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "image_readers.h"

namespace {

constexpr uint32_t kCompressionRgb = 0;
constexpr uint32_t kCompressionRle8 = 1;
constexpr uint32_t kCompressionRle4 = 2;
constexpr uint32_t kCompressionBitfields = 3;
constexpr uint32_t kCompressionJpeg = 4;
constexpr uint32_t kCompressionPng = 5;
constexpr uint32_t kCompressionAlphaBitfields = 6;

constexpr size_t kFileHeaderSize = 14;
constexpr uint32_t kHeaderSizes[] = {12, 16, 40, 52, 56, 64, 108, 124};

uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t u32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
int32_t s32(const uint8_t* p) { return static_cast<int32_t>(u32(p)); }

struct Rgb {
    uint8_t r, g, b;
};

// One colour channel of a bit-field pixel: where it lies and how far it reaches.
struct Channel {
    uint32_t mask = 0;
    int shift = 0;
    uint64_t max = 0;
};

struct BmpLayout {
    uint32_t header_size = 0;
    int64_t width = 0;
    int64_t height = 0;
    bool top_down = false;
    unsigned bits = 0;
    uint32_t compression = kCompressionRgb;
    uint32_t colours_used = 0;
    uint32_t image_size = 0;
    uint32_t pixel_offset = 0;
    size_t headers_end = 0;  // first byte after the header and any separate masks
    uint32_t masks[4] = {};  // red, green, blue, alpha
    bool has_alpha_mask = false;
    Rgb palette[256] = {};
    unsigned palette_count = 0;
};

Channel make_channel(uint32_t mask) {
    Channel c;
    c.mask = mask;
    if (mask == 0) return c;
    while (((mask >> c.shift) & 1u) == 0) ++c.shift;
    c.max = mask >> c.shift;
    return c;
}

uint8_t channel_value(const Channel& c, uint32_t pixel) {
    if (c.mask == 0) return 0;
    const uint64_t v = (pixel & c.mask) >> c.shift;
    return static_cast<uint8_t>((v * 255 + c.max / 2) / c.max);
}

bool fail(std::string& error, const std::string& reason) {
    error = reason;
    return false;
}

bool known_header_size(uint32_t size) {
    for (uint32_t s : kHeaderSizes)
        if (s == size) return true;
    return false;
}

// Reads the file header and the information header: size, depth, compression, masks.
bool read_headers(const uint8_t* d, size_t size, BmpLayout& b, std::string& error) {
    if (size < kFileHeaderSize + 4) return fail(error, "file too short for a BMP header");
    if (d[0] != 'B' || d[1] != 'M') return fail(error, "not a BMP file (no \"BM\" signature)");
    b.pixel_offset = u32(d + 10);
    b.header_size = u32(d + 14);
    if (!known_header_size(b.header_size))
        return fail(error, "unsupported BMP header size " + std::to_string(b.header_size));
    if (kFileHeaderSize + b.header_size > size) return fail(error, "truncated BMP header");
    const uint8_t* h = d + kFileHeaderSize;
    if (b.header_size == 12) {
        b.width = u16(h + 4);
        b.height = u16(h + 6);
        b.bits = u16(h + 10);
    } else {
        b.width = s32(h + 4);
        b.height = s32(h + 8);
        b.bits = u16(h + 14);
        if (b.header_size >= 40) {
            b.compression = u32(h + 16);
            b.image_size = u32(h + 20);
            b.colours_used = u32(h + 32);
        }
    }
    if (b.height < 0) {
        b.top_down = true;
        b.height = -b.height;
    }
    b.headers_end = kFileHeaderSize + b.header_size;

    // The long OS/2 header gives 3 and 4 other meanings (Huffman 1D, RLE24).
    if (b.header_size == 64 && b.compression > kCompressionRle4)
        return fail(error, "OS/2 compression " + std::to_string(b.compression) + " is not supported");
    switch (b.compression) {
        case kCompressionRgb:
            if (b.bits != 1 && b.bits != 4 && b.bits != 8 && b.bits != 16 && b.bits != 24 && b.bits != 32)
                return fail(error, "unsupported bit depth " + std::to_string(b.bits));
            break;
        case kCompressionRle8:
            if (b.bits != 8) return fail(error, "RLE8 compression with a bit depth other than 8");
            break;
        case kCompressionRle4:
            if (b.bits != 4) return fail(error, "RLE4 compression with a bit depth other than 4");
            break;
        case kCompressionBitfields:
        case kCompressionAlphaBitfields:
            if (b.bits != 16 && b.bits != 32) return fail(error, "bit fields with a bit depth other than 16 or 32");
            break;
        case kCompressionJpeg:
            return fail(error, "BMP holding a JPEG image is not supported");
        case kCompressionPng:
            return fail(error, "BMP holding a PNG image is not supported");
        default:
            return fail(error, "unknown BMP compression " + std::to_string(b.compression));
    }

    if (b.compression == kCompressionBitfields || b.compression == kCompressionAlphaBitfields) {
        const uint8_t* m = h + 40;
        size_t mask_count = b.compression == kCompressionAlphaBitfields ? 4 : 3;
        if (b.header_size == 40) {
            // The masks follow the header.
            if (b.headers_end + mask_count * 4 > size) return fail(error, "truncated bit-field masks");
            b.headers_end += mask_count * 4;
        } else {
            // The masks are part of the header: 52 bytes hold the colour masks only,
            // 56 and more the alpha mask too, whatever the compression says.
            mask_count = b.header_size >= 56 ? 4 : 3;
        }
        for (size_t i = 0; i < mask_count; ++i) b.masks[i] = u32(m + 4 * i);
        b.has_alpha_mask = mask_count == 4 && b.masks[3] != 0;
        if (b.masks[0] == 0 && b.masks[1] == 0 && b.masks[2] == 0) return fail(error, "bit-field masks are all zero");
    } else if (b.bits == 16) {
        b.masks[0] = 0x7C00;
        b.masks[1] = 0x03E0;
        b.masks[2] = 0x001F;
    } else if (b.bits == 32) {
        b.masks[0] = 0x00FF0000;
        b.masks[1] = 0x0000FF00;
        b.masks[2] = 0x000000FF;
    }

    if (b.width <= 0 || b.height == 0)
        return fail(error, "invalid image size " + std::to_string(b.width) + " x " + std::to_string(b.height));
    const std::string size_error = check_image_size(b.width, b.height);
    if (!size_error.empty()) return fail(error, size_error);
    if (b.pixel_offset < b.headers_end)
        return fail(error, "pixel data offset " + std::to_string(b.pixel_offset) + " lies inside the headers");
    if (b.pixel_offset >= size)
        return fail(error, "pixel data offset " + std::to_string(b.pixel_offset) + " lies beyond the end of the file");
    return true;
}

// The colour table lies between the headers and the pixel data; entries that would
// overlap the pixel data are not part of it.
bool read_palette(const uint8_t* d, BmpLayout& b, std::string& error) {
    if (b.bits > 8) return true;
    const unsigned entry = b.header_size == 12 ? 3 : 4;
    const uint32_t full = 1u << b.bits;
    uint32_t count = b.colours_used != 0 && b.colours_used < full ? b.colours_used : full;
    const size_t room = (b.pixel_offset - b.headers_end) / entry;
    if (count > room) count = static_cast<uint32_t>(room);
    if (count == 0) return fail(error, "the colour palette is missing");
    const uint8_t* p = d + b.headers_end;
    for (uint32_t i = 0; i < count; ++i, p += entry) b.palette[i] = {p[2], p[1], p[0]};
    b.palette_count = count;
    return true;
}

bool put_index(const BmpLayout& b, uint8_t* px, unsigned index, std::string& error) {
    if (index >= b.palette_count)
        return fail(error, "palette index " + std::to_string(index) + " out of range (palette has " +
                               std::to_string(b.palette_count) + " colours)");
    px[0] = b.palette[index].r;
    px[1] = b.palette[index].g;
    px[2] = b.palette[index].b;
    return true;
}

// Gives back the input's pages once the decoder has gone this far past the last release.
class Releaser {
public:
    explicit Releaser(const MappedFile& in) : in_(in) {}
    void reached(size_t offset) {
        if (offset - released_ < kStep) return;
        in_.release(offset);
        released_ = offset;
    }

private:
    static constexpr size_t kStep = size_t{4} << 20;
    const MappedFile& in_;
    size_t released_ = 0;
};

// Decodes one stored row of an uncompressed bitmap into R, G, B bytes, and the coverage
// of its pixels into `alpha` when that is wanted.
bool decode_row(const BmpLayout& b, const Channel* channels, const uint8_t* src, uint8_t* dst, uint8_t* alpha,
                std::string& error) {
    const int64_t width = b.width;
    switch (b.bits) {
        case 1:
            for (int64_t x = 0; x < width; ++x)
                if (!put_index(b, dst + 3 * x, (src[x >> 3] >> (7 - (x & 7))) & 1, error)) return false;
            break;
        case 4:
            for (int64_t x = 0; x < width; ++x)
                if (!put_index(b, dst + 3 * x, (x & 1) ? src[x >> 1] & 0x0F : src[x >> 1] >> 4, error)) return false;
            break;
        case 8:
            for (int64_t x = 0; x < width; ++x)
                if (!put_index(b, dst + 3 * x, src[x], error)) return false;
            break;
        case 24:
            for (int64_t x = 0; x < width; ++x, src += 3, dst += 3) {
                dst[0] = src[2];
                dst[1] = src[1];
                dst[2] = src[0];
            }
            break;
        default:
            for (int64_t x = 0; x < width; ++x, dst += 3) {
                const uint32_t pixel = b.bits == 16 ? u16(src + 2 * x) : u32(src + 4 * x);
                for (int c = 0; c < 3; ++c) dst[c] = channel_value(channels[c], pixel);
                if (alpha != nullptr) alpha[x] = channel_value(channels[3], pixel);
            }
    }
    return true;
}

// Whether any pixel is covered at all: files whose alpha bits are zero everywhere use
// them as padding, and such a picture is shown without its alpha.
bool any_coverage(const MappedFile& in, const BmpLayout& b, uint64_t stride, const Channel& alpha) {
    const uint8_t* pixels = in.data() + b.pixel_offset;
    Releaser releaser(in);
    bool any = false;
    for (int64_t r = 0; r < b.height && !any; ++r) {
        const uint8_t* src = pixels + r * stride;
        for (int64_t x = 0; x < b.width && !any; ++x)
            any = channel_value(alpha, b.bits == 16 ? u16(src + 2 * x) : u32(src + 4 * x)) != 0;
        releaser.reached(b.pixel_offset + (r + 1) * stride);
    }
    in.release_all();
    return any;
}

bool decode_uncompressed(const MappedFile& in, const BmpLayout& b, RowSink& sink, std::string& error) {
    const uint64_t stride = ((static_cast<uint64_t>(b.width) * b.bits + 31) / 32) * 4;
    const uint64_t needed = stride * static_cast<uint64_t>(b.height);
    if (b.pixel_offset + needed > in.size())
        return fail(error, "pixel data truncated (needs " + std::to_string(needed) + " bytes at offset " +
                               std::to_string(b.pixel_offset) + ", file has " + std::to_string(in.size()) + ")");
    const Channel channels[4] = {make_channel(b.masks[0]), make_channel(b.masks[1]), make_channel(b.masks[2]),
                                 make_channel(b.masks[3])};
    const bool composite = b.has_alpha_mask && any_coverage(in, b, stride, channels[3]);
    if (!sink.start(static_cast<int>(b.width), static_cast<int>(b.height))) return fail(error, kSinkFailed);
    RowBand band(sink, static_cast<int>(b.width), static_cast<int>(b.height), !b.top_down);
    std::vector<uint8_t> alpha(composite ? static_cast<size_t>(b.width) : 0);
    const uint8_t* pixels = in.data() + b.pixel_offset;
    Releaser releaser(in);
    for (int64_t r = 0; r < b.height; ++r) {
        uint8_t* dst = band.next();
        if (dst == nullptr) return fail(error, "out of memory");
        if (!decode_row(b, channels, pixels + r * stride, dst, composite ? alpha.data() : nullptr, error)) return false;
        if (composite)
            for (int64_t x = 0; x < b.width; ++x)
                for (int c = 0; c < 3; ++c) dst[3 * x + c] = over_white(dst[3 * x + c], alpha[x]);
        if (!band.commit()) return fail(error, kSinkFailed);
        releaser.reached(b.pixel_offset + (r + 1) * stride);
    }
    return true;
}

// Run-length data: pairs (count, index) repeat; (0, 0) ends a row, (0, 1) the bitmap,
// (0, 2, dx, dy) moves; (0, n >= 3) introduces n literal pixels padded to 16 bits.
// Rows are finished in the order the file gives them. Pixels that no code reaches keep
// palette colour 0 (rows skipped by a move or by the end of the bitmap too); pixels
// beyond the row are dropped.
bool decode_rle(const MappedFile& in, const BmpLayout& b, RowSink& sink, std::string& error) {
    const uint8_t* d = in.data();
    const size_t size = in.size();
    const size_t row_bytes = static_cast<size_t>(b.width) * 3;
    std::vector<uint8_t> background(row_bytes);
    for (int64_t x = 0; x < b.width; ++x)
        if (!put_index(b, background.data() + 3 * x, 0, error)) return false;
    if (!sink.start(static_cast<int>(b.width), static_cast<int>(b.height))) return fail(error, kSinkFailed);
    RowBand band(sink, static_cast<int>(b.width), static_cast<int>(b.height), !b.top_down);

    size_t end = size;
    if (b.image_size != 0 && b.image_size < size - b.pixel_offset) end = b.pixel_offset + b.image_size;
    const bool four = b.compression == kCompressionRle4;
    size_t pos = b.pixel_offset;
    Releaser releaser(in);
    int64_t x = 0, y = 0;
    uint8_t* row = band.next();
    if (row == nullptr) return fail(error, "out of memory");
    std::memcpy(row, background.data(), row_bytes);
    // Row y is complete: hand it on and start the next one with the background.
    auto next_row = [&] {
        if (!band.commit()) return fail(error, kSinkFailed);
        if (++y == b.height) return true;
        row = band.next();
        if (row == nullptr) return fail(error, "out of memory");
        std::memcpy(row, background.data(), row_bytes);
        return true;
    };
    auto put = [&](unsigned index) {
        if (x < b.width && !put_index(b, row + 3 * x, index, error)) return false;
        ++x;
        return true;
    };
    while (y < b.height) {
        if (pos + 2 > end) return fail(error, "run-length data ends before the end of the bitmap");
        const unsigned count = d[pos], value = d[pos + 1];
        pos += 2;
        if (count > 0 && !four) {
            // One colour for the whole run: checked once, copied into the part inside the row.
            const int64_t inside = std::clamp<int64_t>(b.width - x, 0, count);
            if (inside > 0 && !put_index(b, row + 3 * x, value, error)) return false;
            for (int64_t i = 1; i < inside; ++i) std::memcpy(row + 3 * (x + i), row + 3 * x, 3);
            x += count;
        } else if (count > 0) {
            for (unsigned i = 0; i < count; ++i)
                if (!put((i & 1) ? value & 0x0F : value >> 4)) return false;
        } else if (value == 0) {
            x = 0;
            if (!next_row()) return false;
        } else if (value == 1) {
            while (y < b.height)
                if (!next_row()) return false;
        } else if (value == 2) {
            if (pos + 2 > end) return fail(error, "run-length data ends inside a delta code");
            x += d[pos];
            const unsigned down = d[pos + 1];
            pos += 2;
            for (unsigned i = 0; i < down && y < b.height; ++i)
                if (!next_row()) return false;
        } else {
            const size_t bytes = four ? (value + 1) / 2 : value;
            const size_t padded = (bytes + 1) & ~size_t{1};
            if (pos + padded > end) return fail(error, "run-length data ends inside a literal run");
            for (unsigned i = 0; i < value; ++i) {
                const uint8_t byte = d[pos + (four ? i / 2 : i)];
                if (!put(four ? ((i & 1) ? byte & 0x0F : byte >> 4) : byte)) return false;
            }
            pos += padded;
        }
        releaser.reached(pos);
    }
    return true;
}

bool decode(const MappedFile& in, RowSink& sink, std::string& error) {
    BmpLayout layout;
    if (!read_headers(in.data(), in.size(), layout, error) || !read_palette(in.data(), layout, error)) return false;
    const bool rle = layout.compression == kCompressionRle8 || layout.compression == kCompressionRle4;
    try {
        return rle ? decode_rle(in, layout, sink, error) : decode_uncompressed(in, layout, sink, error);
    } catch (const std::bad_alloc&) {
        return fail(error, "out of memory");
    }
}

}  // namespace

bool read_bmp(const uint8_t* data, size_t size, RowSink& sink, std::string& error) {
    MappedFile in;
    in.borrow(data, size);
    return decode(in, sink, error);
}

bool read_bmp_file(const char* path, RowSink& sink, std::string& error) {
    MappedFile in;
    if (!in.open(path, error)) return false;
    return decode(in, sink, error);
}
