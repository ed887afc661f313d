// Our own BMP decoder. The libraries at hand either refuse the run-length encodings or
// pull in a large dependency tree, and the format is small enough to read carefully by
// hand: every offset, the palette, the row stride and every run is checked against the
// bytes actually present, and nothing is allocated before the size has been checked.
#include <cstring>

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

class PixelSink {
public:
    PixelSink(const BmpLayout& b, RgbImage& image, std::vector<uint8_t>* alpha)
        : b_(b), image_(image), alpha_(alpha) {}
    // Row `file_row` as stored in the file (0 = first stored).
    uint8_t* row(int64_t file_row) const {
        const int64_t y = b_.top_down ? file_row : b_.height - 1 - file_row;
        return image_.rgb.data() + static_cast<size_t>(y * b_.width * 3);
    }
    uint8_t* alpha_row(int64_t file_row) const {
        const int64_t y = b_.top_down ? file_row : b_.height - 1 - file_row;
        return alpha_->data() + static_cast<size_t>(y * b_.width);
    }

private:
    const BmpLayout& b_;
    RgbImage& image_;
    std::vector<uint8_t>* alpha_;
};

bool put_index(const BmpLayout& b, uint8_t* px, unsigned index, std::string& error) {
    if (index >= b.palette_count)
        return fail(error, "palette index " + std::to_string(index) + " out of range (palette has " +
                               std::to_string(b.palette_count) + " colours)");
    px[0] = b.palette[index].r;
    px[1] = b.palette[index].g;
    px[2] = b.palette[index].b;
    return true;
}

bool decode_uncompressed(const uint8_t* d, size_t size, const BmpLayout& b, RgbImage& image,
                         std::vector<uint8_t>& alpha, std::string& error) {
    const uint64_t stride = ((static_cast<uint64_t>(b.width) * b.bits + 31) / 32) * 4;
    const uint64_t needed = stride * static_cast<uint64_t>(b.height);
    if (b.pixel_offset + needed > size)
        return fail(error, "pixel data truncated (needs " + std::to_string(needed) + " bytes at offset " +
                               std::to_string(b.pixel_offset) + ", file has " + std::to_string(size) + ")");
    if (!allocate_image(image, b.width, b.height, error)) return false;
    if (b.has_alpha_mask) alpha.assign(static_cast<size_t>(b.width * b.height), 255);
    const PixelSink sink(b, image, &alpha);
    const Channel channels[4] = {make_channel(b.masks[0]), make_channel(b.masks[1]), make_channel(b.masks[2]),
                                 make_channel(b.masks[3])};
    for (int64_t r = 0; r < b.height; ++r) {
        const uint8_t* src = d + b.pixel_offset + r * stride;
        uint8_t* dst = sink.row(r);
        for (int64_t x = 0; x < b.width; ++x, dst += 3) {
            switch (b.bits) {
                case 1:
                    if (!put_index(b, dst, (src[x >> 3] >> (7 - (x & 7))) & 1, error)) return false;
                    break;
                case 4:
                    if (!put_index(b, dst, (x & 1) ? src[x >> 1] & 0x0F : src[x >> 1] >> 4, error)) return false;
                    break;
                case 8:
                    if (!put_index(b, dst, src[x], error)) return false;
                    break;
                case 24:
                    dst[0] = src[3 * x + 2];
                    dst[1] = src[3 * x + 1];
                    dst[2] = src[3 * x];
                    break;
                default: {
                    const uint32_t pixel = b.bits == 16 ? u16(src + 2 * x) : u32(src + 4 * x);
                    for (int c = 0; c < 3; ++c) dst[c] = channel_value(channels[c], pixel);
                    if (b.has_alpha_mask) sink.alpha_row(r)[x] = channel_value(channels[3], pixel);
                }
            }
        }
    }
    return true;
}

// Run-length data: pairs (count, index) repeat; (0, 0) ends a row, (0, 1) the bitmap,
// (0, 2, dx, dy) moves; (0, n >= 3) introduces n literal pixels padded to 16 bits.
// Pixels that no code reaches keep palette colour 0; pixels beyond the row are dropped.
bool decode_rle(const uint8_t* d, size_t size, const BmpLayout& b, RgbImage& image, std::string& error) {
    if (!allocate_image(image, b.width, b.height, error)) return false;
    const PixelSink sink(b, image, nullptr);
    for (int64_t r = 0; r < b.height; ++r) {
        uint8_t* dst = sink.row(r);
        for (int64_t x = 0; x < b.width; ++x)
            if (!put_index(b, dst + 3 * x, 0, error)) return false;
    }
    size_t end = size;
    if (b.image_size != 0 && b.image_size < size - b.pixel_offset) end = b.pixel_offset + b.image_size;
    const bool four = b.compression == kCompressionRle4;
    size_t pos = b.pixel_offset;
    int64_t x = 0, y = 0;
    auto put = [&](unsigned index) {
        if (x < b.width && !put_index(b, sink.row(y) + 3 * x, index, error)) return false;
        ++x;
        return true;
    };
    while (y < b.height) {
        if (pos + 2 > end) return fail(error, "run-length data ends before the end of the bitmap");
        const unsigned count = d[pos], value = d[pos + 1];
        pos += 2;
        if (count > 0) {
            for (unsigned i = 0; i < count; ++i)
                if (!put(four ? ((i & 1) ? value & 0x0F : value >> 4) : value)) return false;
        } else if (value == 0) {
            x = 0;
            ++y;
        } else if (value == 1) {
            break;
        } else if (value == 2) {
            if (pos + 2 > end) return fail(error, "run-length data ends inside a delta code");
            x += d[pos];
            y += d[pos + 1];
            pos += 2;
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
    }
    return true;
}

// Composites the alpha plane onto white, unless every pixel is fully transparent: such
// files use the alpha bits as padding.
void apply_alpha(RgbImage& image, const std::vector<uint8_t>& alpha) {
    bool any = false;
    for (uint8_t a : alpha)
        if (a != 0) {
            any = true;
            break;
        }
    if (!any) return;
    for (size_t i = 0; i < alpha.size(); ++i)
        for (size_t c = 0; c < 3; ++c) image.rgb[3 * i + c] = over_white(image.rgb[3 * i + c], alpha[i]);
}

}  // namespace

bool read_bmp(const uint8_t* data, size_t size, RgbImage& image, std::string& error) {
    BmpLayout layout;
    if (!read_headers(data, size, layout, error) || !read_palette(data, layout, error)) return false;
    std::vector<uint8_t> alpha;
    const bool rle = layout.compression == kCompressionRle8 || layout.compression == kCompressionRle4;
    bool ok = false;
    try {
        ok = rle ? decode_rle(data, size, layout, image, error)
                 : decode_uncompressed(data, size, layout, image, alpha, error);
    } catch (const std::bad_alloc&) {
        return fail(error, "out of memory");
    }
    if (!ok) {
        image = RgbImage{};
        return false;
    }
    if (!alpha.empty()) apply_alpha(image, alpha);
    return true;
}

bool read_bmp_file(const char* path, RgbImage& image, std::string& error) {
    MappedFile file;
    if (!file.open(path, error)) return false;
    return read_bmp(file.data(), file.size(), image, error);
}
