// TIFF decoding through libtiff's RGBA interface, which handles strips and tiles,
// contiguous and separate planes, 1- to 16-bit samples, palette, grey, RGB, CMYK and
// YCbCr, and turns the image to top-left orientation. Only the first image of a file is
// read. libtiff delivers alpha premultiplied, so compositing onto white is adding the
// uncovered part: value + 255 - alpha.
#include <tiffio.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "image_readers.h"

namespace {

// The memory that TIFFClientOpen reads from.
struct MemoryStream {
    const uint8_t* data;
    size_t size;
    size_t pos;
};

tsize_t memory_read(thandle_t h, tdata_t buf, tsize_t n) {
    auto* m = static_cast<MemoryStream*>(h);
    const size_t left = m->size - m->pos;
    const size_t count = static_cast<size_t>(n) < left ? static_cast<size_t>(n) : left;
    std::memcpy(buf, m->data + m->pos, count);
    m->pos += count;
    return static_cast<tsize_t>(count);
}
tsize_t memory_write(thandle_t, tdata_t, tsize_t) { return -1; }
toff_t memory_seek(thandle_t h, toff_t offset, int whence) {
    auto* m = static_cast<MemoryStream*>(h);
    uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->pos : m->size;
    const uint64_t target = base + offset;
    if (target > m->size) return static_cast<toff_t>(-1);
    m->pos = static_cast<size_t>(target);
    return target;
}
int memory_close(thandle_t) { return 0; }
toff_t memory_size(thandle_t h) { return static_cast<MemoryStream*>(h)->size; }
int memory_map(thandle_t, tdata_t*, toff_t*) { return 0; }
void memory_unmap(thandle_t, tdata_t, toff_t) {}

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

TIFFOpenOptions* open_options(std::string& message) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, on_error, &message);
    TIFFOpenOptionsSetWarningHandlerExtR(options, on_warning, nullptr);
    // No single allocation beyond what the largest accepted image needs.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(kMaxPixels * 4));
    return options;
}

bool decode(TIFF* tif, RgbImage& image, std::string& message, std::string& error) {
    uint32_t width = 0, height = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    error = check_image_size(width, height);
    if (!error.empty()) return false;
    char reason[1024] = "";
    if (!TIFFRGBAImageOK(tif, reason)) {
        error = std::string("unsupported TIFF image: ") + reason;
        return false;
    }
    std::vector<uint32_t> raster;
    try {
        raster.resize(static_cast<size_t>(width) * height);
    } catch (const std::bad_alloc&) {
        error = "out of memory";
        return false;
    }
    if (!TIFFReadRGBAImageOriented(tif, width, height, raster.data(), ORIENTATION_TOPLEFT, 1)) {
        error = message.empty() ? "cannot decode the TIFF image" : message;
        return false;
    }
    if (!allocate_image(image, width, height, error)) return false;
    uint8_t* out = image.rgb.data();
    for (uint32_t p : raster) {
        const unsigned uncovered = 255 - TIFFGetA(p);
        const unsigned rgb[3] = {TIFFGetR(p), TIFFGetG(p), TIFFGetB(p)};
        for (unsigned v : rgb) {
            const unsigned c = v + uncovered;
            *out++ = static_cast<uint8_t>(c > 255 ? 255 : c);
        }
    }
    return true;
}

bool read_opened(TIFF* tif, RgbImage& image, std::string& message, std::string& error) {
    if (tif == nullptr) {
        error = message.empty() ? "not a TIFF file" : message;
        return false;
    }
    const bool ok = decode(tif, image, message, error);
    TIFFClose(tif);
    if (!ok) image = RgbImage{};
    return ok;
}

}  // namespace

bool read_tiff(const uint8_t* data, size_t size, RgbImage& image, std::string& error) {
    std::string message;
    TIFFOpenOptions* options = open_options(message);
    MemoryStream stream{data, size, 0};
    TIFF* tif = TIFFClientOpenExt("memory", "rm", &stream, memory_read, memory_write, memory_seek, memory_close,
                                  memory_size, memory_map, memory_unmap, options);
    TIFFOpenOptionsFree(options);
    return read_opened(tif, image, message, error);
}

bool read_tiff_file(const char* path, RgbImage& image, std::string& error) {
    // Open errors of the file itself (missing, unreadable) are told plainly.
    FILE* probe = std::fopen(path, "rb");
    if (probe == nullptr) {
        error = std::strerror(errno);
        return false;
    }
    std::fclose(probe);
    std::string message;
    TIFFOpenOptions* options = open_options(message);
    TIFF* tif = TIFFOpenExt(path, "r", options);
    TIFFOpenOptionsFree(options);
    return read_opened(tif, image, message, error);
}
