// JFIF APP0 segment, with the optional uncompressed RGB preview thumbnail.
//
// The thumbnail is the image reduced by an integer factor k in both directions, each of
// its samples the rounded mean of a k x k group of the image's samples. It is
// made in a pass of its own over the input, read row by row straight from the input
// file (not through the row band), before any scan; the input is rewound before and
// after the pass so the scans start at the first pixel. Only one row and three arrays of
// sums are held; each group of k rows goes to the output as soon as it is complete.
#include "jpeg/app0.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "base/run_events.h"
#include "input/image_info.h"
#include "base/messages.h"
#include "output/output_stream.h"
#include "input/row_reader.h"
#include "base/failure.h"
#include "base/settings.h"
#include "jpeg/stream_layout.h"

namespace {

constexpr uint8_t kJfifIdentifier[] = {0x4A, 0x46, 0x49, 0x46, 0x00};  // "JFIF\0"
constexpr int kApp0BaseLength = 16;  // itself, identifier, version, units, densities, tw, th
constexpr int kThumbnailLimit = 25600;  // largest thumbnail pixel data, in bytes
constexpr int kDefaultWidthDivisor = 10;
constexpr int kMaxThumbnailSide = 255;  // tw and th are one byte each
constexpr int kDefaultPreviewWidth = 50;
constexpr int kBarLength = 20;

// The double nearest to 1/255: the height rule aims at a thumbnail 255 rows high.
constexpr double kOneOver255 = 1.0 / 255;

// Everything of the segment after the marker, up to the thumbnail size (0 x 0 without one).
void write_app0_fields(OutputStream& out, int length, uint8_t tw, uint8_t th) {
    out.put_word(static_cast<uint16_t>(length));
    for (uint8_t b : kJfifIdentifier) out.put_byte(b);
    out.put_word(0x0101);  // version 1.01
    out.put_byte(0);       // no units: the densities give the pixel aspect ratio
    out.put_word(1);       // X density
    out.put_word(1);       // Y density
    out.put_byte(tw);
    out.put_byte(th);
}

// Working storage of the thumbnail pass: one source row and a sum per thumbnail column
// and colour. A group holds up to 32767^2 samples, whose sum needs more than 32 bits.
struct ThumbnailBuffers {
    uint8_t* row = nullptr;
    uint64_t* sums[3] = {nullptr, nullptr, nullptr};  // R, G, B
};

void free_buffers(ThumbnailBuffers& b) {
    std::free(b.row);
    b.row = nullptr;
    for (uint64_t*& s : b.sums) {
        std::free(s);
        s = nullptr;
    }
}

void end_thumbnail_display() {
    if (small_image) {
        run_events().text(" \r");
        return;
    }
    for (int i = 0; i < kBarLength; ++i) run_events().text("\b");
    for (int i = 0; i < kBarLength; ++i) run_events().text(" ");
    run_events().text("\b      \r");
}

// ESC during the pass: clear the dots, and leave as an interruption.
[[noreturn]] void stop_thumbnail(ThumbnailBuffers& b, int bands) {
    free_buffers(b);
    for (int i = 0; i < bands; ++i) run_events().text(" ");
    run_events().text("\r");
    throw_stop();
}

// Adds the samples of the first tw * k columns of the row to the column sums.
void add_row(const ThumbnailBuffers& b, int k, int tw) {
    const int columns = tw * k;
    for (int x = 0; x < columns; ++x) {
        const uint8_t* pixel = b.row + 3 * x;
        for (int c = 0; c < 3; ++c) b.sums[c][x / k] += pixel[c];
    }
}

// The rounded mean of a group of `count` samples whose sum is `sum` (halves up).
uint8_t group_mean(uint64_t sum, uint64_t count) { return static_cast<uint8_t>((sum + count / 2) / count); }

// Writes one thumbnail row (the means of the k x k groups of the last k rows) and
// clears the sums for the next group.
void emit_row(OutputStream& out, const ThumbnailBuffers& b, int k, int tw) {
    const uint64_t count = static_cast<uint64_t>(k) * static_cast<uint64_t>(k);
    for (int i = 0; i < tw; ++i)
        for (int c = 0; c < 3; ++c) out.put_byte(group_mean(b.sums[c][i], count));
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < tw; ++i) b.sums[c][i] = 0;
}

}  // namespace

ThumbnailSize thumbnail_size(int width, int height, int preview_width, bool preview_width_given) {
    if (preview_width < 1) preview_width = kDefaultPreviewWidth;
    int k = kDefaultWidthDivisor;
    int tw = width / k;
    // Without a width base the factor stays 10 for mid-sized images; otherwise it aims
    // at a thumbnail about preview_width pixels wide.
    if (tw < 30 || tw >= 100 || preview_width_given) {
        k = static_cast<int>(static_cast<double>(width) / preview_width + 0.9);
        if (k < 1) k = 1;  // an image narrower than a tenth of the width base
    }
    int th = height / k;
    if (th > kMaxThumbnailSide) k = static_cast<int>(height * kOneOver255 + 0.5);
    // Both sides must fit their one-byte fields; take the smallest factor that does.
    const int smallest = std::max(width, height) / (kMaxThumbnailSide + 1) + 1;
    if (k < smallest) k = smallest;
    tw = width / k;
    th = height / k;
    // Without a width base the size is the program's own choice, so it must be one the
    // segment can carry: the factor grows until the thumbnail fits. A width the user
    // gave is kept, and refused by the writer when too big.
    while (!preview_width_given && tw * th * 3 > kThumbnailLimit) {
        ++k;
        tw = width / k;
        th = height / k;
    }
    return {k, tw, th};
}

void write_app0(RowSource& source, OutputStream& out) {
    out.put_word(0xFFE0);
    if (!settings.preview) {
        write_app0_fields(out, kApp0BaseLength, 0, 0);
        return;
    }
    const ThumbnailSize size = thumbnail_size(image_info.width, image_info.height,
                                              settings.preview_width, settings.preview_width_given);
    const int bytes = 3 * size.tw * size.th;
    if (bytes > kThumbnailLimit) {
        char message[160];
        std::snprintf(message, sizeof message, kMsgThumbnailTooBig, bytes);
        throw_refusal(message);
    }
    write_app0_fields(out, kApp0BaseLength + bytes, static_cast<uint8_t>(size.tw),
                      static_cast<uint8_t>(size.th));
    source.rewind();
    write_thumbnail(source, out, size.k);
    source.rewind();
}

void write_thumbnail(RowSource& source, OutputStream& out, int k) {
    const int width = image_info.width;
    const int height = image_info.height;
    ThumbnailBuffers b;
    b.row = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(width) * 3, 1));
    if (b.row == nullptr) throw_refusal(kMsgThumbnailAlloc);

    const int tw = width / k;
    const int th = height / k;
    report_format("Thumbnail size   : %d x %d\n", tw, th);
    run_events().text("Make Thumbnail ");

    const int bands = (height + kBandRows - 1) / kBandRows;
    progress_start(bands);

    for (uint64_t*& s : b.sums) {
        // One spare entry so that a thumbnail 0 pixels wide still gets real storage.
        s = static_cast<uint64_t*>(std::calloc(static_cast<size_t>(tw) + 1, sizeof(uint64_t)));
        if (s == nullptr) {
            free_buffers(b);
            throw_refusal(kMsgThumbnailAlloc);
        }
    }

    for (int y = 0; y < height; ++y) {
        if (run_events().stop_polled()) stop_thumbnail(b, bands);
        const size_t n = source.read_pixels(b.row, static_cast<size_t>(width));
        if (n > 0 && n < static_cast<size_t>(width)) {
            // A row cut short: the file ends inside the image data, reported as the
            // scan's reading of the rows reports it.
            if (!source.read_error()) errno = ENODATA;
            free_buffers(b);
            throw_disk_failure();
        }
        // n == 0 is the end of the data: the previous row (or zeros) stands in.
        add_row(b, k, tw);
        // The rows below the last whole group of k are read and added but never written.
        if (y % k == k - 1) emit_row(out, b, k, tw);
        if (small_image) {
            if (y % kBandRows == 0) run_events().character(' ');
        } else {
            progress_tick();
        }
    }
    end_thumbnail_display();
    free_buffers(b);
}
