// TIFF decoding through libtiff, a piece at a time: an image in strips is read row by
// row through the scanline interface (an image in separate planes with one handle per
// plane, so each plane's decoder runs straight through its strips), a tiled image one
// row of tiles at a time. Each piece is turned into RGBA pixels by the very routine
// libtiff's RGBA image reader picks for the file, so every layout and photometry that
// reader handles (1- to 16-bit samples; grey, palette, RGB, CMYK, YCbCr also
// JPEG-compressed, CIE L*a*b*, LogLuv) comes out as it would from it. 16-bit CMYK, which
// that reader refuses, is converted here the way it converts 8-bit CMYK. Only the first
// image of a file is read.
//
// The picture is turned to top-left orientation with the flips the RGBA reader makes
// (the transposed orientations 5 to 8 are flipped like 1 to 4, as there). libtiff
// delivers alpha premultiplied, so compositing onto white is adding the uncovered part:
// value + 255 - alpha.
#include <tiffio.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "image_readers.h"

namespace {

// No single allocation, by libtiff or here, beyond this: a file that asks for more
// (a giant strip or tile) is refused.
constexpr tmsize_t kMaxAllocation = tmsize_t{512} << 20;
// About this much memory holds the converted part of a row of tiles.
constexpr size_t kTileBandBytes = size_t{16} << 20;

// The bytes libtiff reads: a mapped file or memory, which it also uses directly as
// its mapping for strip and tile data.
struct Stream {
    const MappedFile* file;
    uint64_t pos;
};

tsize_t stream_read(thandle_t h, tdata_t buf, tsize_t n) {
    auto* s = static_cast<Stream*>(h);
    const uint64_t left = s->file->size() - s->pos;
    const size_t count = static_cast<uint64_t>(n) < left ? static_cast<size_t>(n) : static_cast<size_t>(left);
    if (count > 0) std::memcpy(buf, s->file->data() + s->pos, count);
    s->pos += count;
    return static_cast<tsize_t>(count);
}
tsize_t stream_write(thandle_t, tdata_t, tsize_t) { return -1; }
toff_t stream_seek(thandle_t h, toff_t offset, int whence) {
    auto* s = static_cast<Stream*>(h);
    const uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s->pos : s->file->size();
    const uint64_t target = base + offset;
    if (target > s->file->size()) return static_cast<toff_t>(-1);
    s->pos = target;
    return target;
}
int stream_close(thandle_t) { return 0; }
toff_t stream_size(thandle_t h) { return static_cast<Stream*>(h)->file->size(); }
int stream_map(thandle_t h, tdata_t* base, toff_t* size) {
    const MappedFile* file = static_cast<Stream*>(h)->file;
    if (file->size() == 0) return 0;
    *base = const_cast<uint8_t*>(file->data());
    *size = file->size();
    return 1;
}
void stream_unmap(thandle_t, tdata_t, toff_t) {}

// libtiff reports through these handlers; the first error of a read is the reason given.
int on_error(TIFF*, void* user, const char*, const char* format, va_list ap) {
    auto* message = static_cast<std::string*>(user);
    if (message->empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, ap);
        *message = text;
    }
    return 1;
}
int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// One open TIFF handle on the input.
class Handle {
public:
    Handle() = default;
    ~Handle() {
        if (tif_ != nullptr) TIFFClose(tif_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    bool open(const MappedFile& in, std::string& message) {
        stream_ = {&in, 0};
        TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
        TIFFOpenOptionsSetErrorHandlerExtR(options, on_error, &message);
        TIFFOpenOptionsSetWarningHandlerExtR(options, on_warning, nullptr);
        TIFFOpenOptionsSetMaxSingleMemAlloc(options, kMaxAllocation);
        tif_ = TIFFClientOpenExt("TIFF", "r", &stream_, stream_read, stream_write, stream_seek, stream_close,
                                 stream_size, stream_map, stream_unmap, options);
        TIFFOpenOptionsFree(options);
        return tif_ != nullptr;
    }
    TIFF* get() const { return tif_; }

private:
    Stream stream_{};
    TIFF* tif_ = nullptr;
};

bool fail(std::string& error, const std::string& reason) {
    error = reason;
    return false;
}

// libtiff's packed pixel: R, G, B, A from the low byte up.
uint32_t pack(unsigned r, unsigned g, unsigned b) {
    return static_cast<uint32_t>(r) | (static_cast<uint32_t>(g) << 8) | (static_cast<uint32_t>(b) << 16) | 0xFF000000u;
}

// 16-bit CMYK narrowed to 8 bits as libtiff narrows 16-bit samples, then converted as it
// converts 8-bit CMYK.
uint32_t cmyk16_pixel(uint16_t c, uint16_t m, uint16_t y, uint16_t k) {
    auto narrow = [](uint16_t v) { return static_cast<unsigned>((v + 128u) / 257u); };
    const unsigned white = 255 - narrow(k);
    return pack(white * (255 - narrow(c)) / 255, white * (255 - narrow(m)) / 255, white * (255 - narrow(y)) / 255);
}

// Turns decoded samples into packed RGBA pixels: libtiff's routine for the file, or the
// 16-bit CMYK one. A piece is `w` pixels wide and `h` rows high; `skip` pixels of the
// input follow each row (the part of a tile beyond the picture's edge).
class Pixels {
public:
    ~Pixels() {
        if (begun_) TIFFRGBAImageEnd(&img_);
    }

    bool begin(TIFF* tif, std::string& error) {
        char reason[1024] = "";
        if (!TIFFRGBAImageOK(tif, reason)) return fail(error, std::string("unsupported TIFF image: ") + reason);
        uint16_t photometric = 0, bits = 0, planar = PLANARCONFIG_CONTIG, inkset = INKSET_CMYK;
        TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
        TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples_);
        TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
        TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inkset);
        contig_ = !(planar == PLANARCONFIG_SEPARATE && samples_ > 1);
        if (photometric == PHOTOMETRIC_SEPARATED && bits == 16 && inkset == INKSET_CMYK &&
            (contig_ ? samples_ >= 4 : samples_ == 4)) {
            // Four planes: C, M and Y as the colour planes, K where the alpha would be.
            cmyk16_ = true;
            colour_planes_ = 3;
            alpha_plane_ = true;
            return true;
        }
        if (!TIFFRGBAImageBegin(&img_, tif, 1, reason))
            return fail(error, std::string("unsupported TIFF image: ") + reason);
        begun_ = true;
        const uint16_t shown = img_.photometric;
        colour_planes_ = shown == PHOTOMETRIC_MINISWHITE || shown == PHOTOMETRIC_MINISBLACK ||
                                 shown == PHOTOMETRIC_PALETTE
                             ? 1
                             : 3;
        alpha_plane_ = img_.alpha != 0;
        return true;
    }

    bool contig() const { return contig_; }
    // The sample planes a separate-plane image is read from, in the order put_separate
    // takes them: the colour planes, then the alpha plane if any.
    std::vector<uint16_t> planes() const {
        std::vector<uint16_t> list;
        for (int i = 0; i < colour_planes_; ++i) list.push_back(static_cast<uint16_t>(i));
        if (alpha_plane_) list.push_back(static_cast<uint16_t>(colour_planes_));
        return list;
    }
    // Whether libtiff converts subsampled YCbCr itself: the rows then come in groups
    // that only whole strips keep together.
    bool subsampled_ycbcr(TIFF* tif) const {
        if (!begun_ || !contig_ || img_.photometric != PHOTOMETRIC_YCBCR) return false;
        uint16_t horizontal = 1, vertical = 1;
        TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRSUBSAMPLING, &horizontal, &vertical);
        return horizontal != 1 || vertical != 1;
    }

    void put_contig(uint32_t* raster, uint32_t w, uint32_t h, int32_t skip, uint8_t* data) {
        if (!cmyk16_) {
            img_.put.contig(&img_, raster, 0, 0, w, h, skip, 0, data);
            return;
        }
        const auto* p = reinterpret_cast<const uint16_t*>(data);
        for (uint32_t row = 0; row < h; ++row, p += static_cast<size_t>(skip) * samples_)
            for (uint32_t x = 0; x < w; ++x, p += samples_) *raster++ = cmyk16_pixel(p[0], p[1], p[2], p[3]);
    }

    // `planes` as listed by planes().
    void put_separate(uint32_t* raster, uint32_t w, uint32_t h, int32_t skip, uint8_t* const* planes) {
        uint8_t* colour[3] = {planes[0], planes[colour_planes_ > 1 ? 1 : 0], planes[colour_planes_ > 1 ? 2 : 0]};
        uint8_t* alpha = alpha_plane_ ? planes[colour_planes_] : nullptr;
        if (!cmyk16_) {
            img_.put.separate(&img_, raster, 0, 0, w, h, skip, 0, colour[0], colour[1], colour[2], alpha);
            return;
        }
        const auto* c = reinterpret_cast<const uint16_t*>(colour[0]);
        const auto* m = reinterpret_cast<const uint16_t*>(colour[1]);
        const auto* y = reinterpret_cast<const uint16_t*>(colour[2]);
        const auto* k = reinterpret_cast<const uint16_t*>(alpha);
        size_t i = 0;
        for (uint32_t row = 0; row < h; ++row, i += static_cast<size_t>(skip))
            for (uint32_t x = 0; x < w; ++x, ++i) *raster++ = cmyk16_pixel(c[i], m[i], y[i], k[i]);
    }

private:
    TIFFRGBAImage img_{};
    bool begun_ = false;
    bool cmyk16_ = false;
    bool contig_ = true;
    uint16_t samples_ = 1;
    int colour_planes_ = 3;
    bool alpha_plane_ = false;
};

// What turns the file's rows into the picture's: the picture's size and flips, and
// where the result goes.
struct Target {
    uint32_t width, height;
    bool flip_vertically, flip_horizontally;
    RowSink& sink;
    const MappedFile& in;
};

// The flips that turn the stored orientation to top-left.
void set_flips(TIFF* tif, Target& t) {
    uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
    t.flip_vertically = orientation == ORIENTATION_BOTRIGHT || orientation == ORIENTATION_RIGHTBOT ||
                        orientation == ORIENTATION_BOTLEFT || orientation == ORIENTATION_LEFTBOT;
    t.flip_horizontally = orientation == ORIENTATION_TOPRIGHT || orientation == ORIENTATION_RIGHTTOP ||
                          orientation == ORIENTATION_BOTRIGHT || orientation == ORIENTATION_RIGHTBOT;
}

// A packed pixel composited onto white; R, G, B in its low three bytes.
inline uint32_t composite(uint32_t p) {
    const unsigned alpha = TIFFGetA(p);
    if (alpha == 255) return p;
    const unsigned uncovered = 255 - alpha;
    return std::min(TIFFGetR(p) + uncovered, 255u) | (std::min(TIFFGetG(p) + uncovered, 255u) << 8) |
           (std::min(TIFFGetB(p) + uncovered, 255u) << 16);
}

// Packed pixels as R, G, B composited onto white, in reverse order when mirrored. Every
// pixel but the last is stored as four bytes (on a little-endian machine the fourth
// lands where the next pixel goes), which is much quicker than three single bytes.
void to_rgb(const uint32_t* pixels, uint32_t count, bool mirror, uint8_t* out) {
    const auto at = [&](uint32_t i) { return composite(pixels[mirror ? count - 1 - i : i]); };
    uint32_t i = 0;
    if constexpr (std::endian::native == std::endian::little)
        for (; i + 1 < count; ++i, out += 3) {
            const uint32_t p = at(i);
            std::memcpy(out, &p, 4);
        }
    for (; i < count; ++i, out += 3) {
        const uint32_t p = at(i);
        out[0] = static_cast<uint8_t>(TIFFGetR(p));
        out[1] = static_cast<uint8_t>(TIFFGetG(p));
        out[2] = static_cast<uint8_t>(TIFFGetB(p));
    }
}

bool allocate(std::vector<uint8_t>& buffer, tmsize_t size, const char* what, std::string& error) {
    if (size <= 0 || size > kMaxAllocation) return fail(error, std::string("unsupported TIFF image: invalid ") + what + " size");
    buffer.resize(static_cast<size_t>(size));
    return true;
}

// Converted rows in file order into bands of the picture.
class RowFeed {
public:
    explicit RowFeed(const Target& t)
        : t_(t), band_(t.sink, static_cast<int>(t.width), static_cast<int>(t.height), t.flip_vertically),
          release_every_(band_rows_for(static_cast<int>(t.width), static_cast<int>(t.height))) {}
    bool add(const uint32_t* pixels, std::string& error) {
        uint8_t* out = band_.next();
        if (out == nullptr) return fail(error, "out of memory");
        to_rgb(pixels, t_.width, t_.flip_horizontally, out);
        if (!band_.commit()) return fail(error, kSinkFailed);
        if (band_.rows_done() % release_every_ == 0) t_.in.release_all();
        return true;
    }

private:
    const Target& t_;
    RowBand band_;
    int release_every_;
};

// Strips, row by row: every plane's row from its own handle, then converted.
bool read_lines(TIFF* tif, Pixels& pixels, const Target& t, std::string& message, std::string& error) {
    std::vector<uint16_t> samples = pixels.contig() ? std::vector<uint16_t>{0} : pixels.planes();
    std::vector<std::unique_ptr<Handle>> extra;
    std::vector<TIFF*> handles = {tif};
    for (size_t i = 1; i < samples.size(); ++i) {
        extra.push_back(std::make_unique<Handle>());
        if (!extra.back()->open(t.in, message)) return false;
        handles.push_back(extra.back()->get());
    }
    std::vector<std::vector<uint8_t>> lines(samples.size());
    std::vector<uint8_t*> planes;
    for (auto& line : lines) {
        if (!allocate(line, TIFFScanlineSize(tif), "row", error)) return false;
        planes.push_back(line.data());
    }
    std::vector<uint32_t> converted(t.width);
    RowFeed feed(t);
    for (uint32_t row = 0; row < t.height; ++row) {
        for (size_t i = 0; i < samples.size(); ++i)
            if (TIFFReadScanline(handles[i], planes[i], row, samples[i]) < 0) return false;
        if (pixels.contig()) pixels.put_contig(converted.data(), t.width, 1, 0, planes[0]);
        else pixels.put_separate(converted.data(), t.width, 1, 0, planes.data());
        if (!feed.add(converted.data(), error)) return false;
    }
    return true;
}

// Strips, whole: for subsampled YCbCr, whose rows libtiff converts in groups.
bool read_strips(TIFF* tif, Pixels& pixels, const Target& t, std::string& error) {
    uint32_t rows_per_strip = 0;
    uint16_t horizontal = 1, vertical = 1;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
    TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRSUBSAMPLING, &horizontal, &vertical);
    if (rows_per_strip == 0 || vertical == 0) return fail(error, "unsupported TIFF image: invalid strip layout");
    rows_per_strip = std::min(rows_per_strip, t.height);
    const tmsize_t line = TIFFScanlineSize(tif);
    std::vector<uint8_t> strip;
    if (!allocate(strip, TIFFStripSize(tif), "strip", error)) return false;
    if (static_cast<uint64_t>(rows_per_strip) * t.width * 4 > static_cast<uint64_t>(kMaxAllocation))
        return fail(error, "unsupported TIFF image: invalid strip size");
    std::vector<uint32_t> converted(static_cast<size_t>(rows_per_strip) * t.width);
    RowFeed feed(t);
    for (uint32_t row = 0; row < t.height; row += rows_per_strip) {
        const uint32_t rows = std::min(rows_per_strip, t.height - row);
        const uint32_t decoded = (rows + vertical - 1) / vertical * vertical;
        if (TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, row, 0), strip.data(), decoded * line) < 0) return false;
        pixels.put_contig(converted.data(), t.width, rows, 0, strip.data());
        for (uint32_t i = 0; i < rows; ++i)
            if (!feed.add(converted.data() + static_cast<size_t>(i) * t.width, error)) return false;
    }
    return true;
}

// Tiles, a row of them at a time, in bands of columns that keep the memory bounded
// however wide the picture is.
bool read_tiles(TIFF* tif, Pixels& pixels, const Target& t, std::string& error) {
    uint32_t tile_width = 0, tile_height = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tile_width);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &tile_height);
    if (tile_width == 0 || tile_height == 0) return fail(error, "unsupported TIFF image: invalid tile size");
    const std::vector<uint16_t> samples = pixels.contig() ? std::vector<uint16_t>{0} : pixels.planes();
    std::vector<std::vector<uint8_t>> tiles(samples.size());
    std::vector<uint8_t*> planes;
    for (auto& tile : tiles) {
        if (!allocate(tile, TIFFTileSize(tif), "tile", error)) return false;
        planes.push_back(tile.data());
    }
    const uint32_t rows_max = std::min(tile_height, t.height), columns_max = std::min(tile_width, t.width);
    std::vector<uint32_t> converted(static_cast<size_t>(rows_max) * columns_max);
    const size_t tiles_per_band =
        std::max<size_t>(1, kTileBandBytes / (static_cast<size_t>(tile_width) * rows_max * 3));
    const uint32_t band_width =
        static_cast<uint32_t>(std::min<uint64_t>(tiles_per_band * tile_width, t.width));
    Band band(t.sink, static_cast<int>(t.height), t.flip_vertically);
    for (uint32_t row = 0; row < t.height; row += tile_height) {
        const uint32_t rows = std::min(tile_height, t.height - row);
        for (uint32_t left = 0; left < t.width; left += band_width) {
            const uint32_t right = std::min(left + band_width, t.width);
            const uint32_t shown_left = t.flip_horizontally ? t.width - right : left;
            if (!band.begin(static_cast<int>(row), static_cast<int>(rows), static_cast<int>(shown_left),
                            static_cast<int>(right - left)))
                return fail(error, "out of memory");
            for (uint32_t col = left; col < right; col += tile_width) {
                for (size_t i = 0; i < samples.size(); ++i)
                    if (TIFFReadTile(tif, planes[i], col, row, 0, samples[i]) < 0) return false;
                const uint32_t count = std::min(tile_width, t.width - col);
                const auto skip = static_cast<int32_t>(tile_width - count);
                if (pixels.contig()) pixels.put_contig(converted.data(), count, rows, skip, planes[0]);
                else pixels.put_separate(converted.data(), count, rows, skip, planes.data());
                const uint32_t at = t.flip_horizontally ? right - col - count : col - left;
                for (uint32_t i = 0; i < rows; ++i)
                    to_rgb(converted.data() + static_cast<size_t>(i) * count, count, t.flip_horizontally,
                           band.row(static_cast<int>(row + i)) + static_cast<size_t>(at) * 3);
            }
            if (!band.flush()) return fail(error, kSinkFailed);
            t.in.release_all();
        }
    }
    return true;
}

bool decode(const MappedFile& in, RowSink& sink, std::string& error) {
    std::string message;
    Handle handle;
    if (!handle.open(in, message)) return fail(error, message.empty() ? "not a TIFF file" : message);
    TIFF* tif = handle.get();
    Target t{0, 0, false, false, sink, in};
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &t.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &t.height);
    error = check_image_size(t.width, t.height);
    if (!error.empty()) return false;
    Pixels pixels;
    if (!pixels.begin(tif, error)) return false;
    set_flips(tif, t);
    if (!sink.start(static_cast<int>(t.width), static_cast<int>(t.height))) return fail(error, kSinkFailed);
    bool ok = false;
    try {
        ok = TIFFIsTiled(tif)                   ? read_tiles(tif, pixels, t, error)
             : pixels.subsampled_ycbcr(tif) ? read_strips(tif, pixels, t, error)
                                                : read_lines(tif, pixels, t, message, error);
    } catch (const std::bad_alloc&) {
        return fail(error, "out of memory");
    }
    if (!ok && error.empty()) error = message.empty() ? "cannot decode the TIFF image" : message;
    return ok;
}

}  // namespace

bool read_tiff(const uint8_t* data, size_t size, RowSink& sink, std::string& error) {
    MappedFile in;
    in.borrow(data, size);
    return decode(in, sink, error);
}

bool read_tiff_file(const char* path, RowSink& sink, std::string& error) {
    MappedFile in;
    if (!in.open(path, error)) return false;
    return decode(in, sink, error);
}
