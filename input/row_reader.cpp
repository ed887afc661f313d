// Row reader: opens the image file, keeps a band of 16 consecutive rows in memory and
// hands single pixels to the MCU assembly through fetch_pixel, repeating the last
// column and the last row where an MCU reaches beyond the image.
//
// The file is read strictly forward, 16 rows at a time, and only ever seeks back to its
// first pixel (rewind_input) before another pass. A band is loaded when column 0 of a
// row that is a multiple of 16 is fetched, unless that very band is already in memory
// and the file has not been rewound since it was read: then the rows are there, and a
// second load would read the rows after them (a 1-pixel-wide image fetches (0, 16m)
// once for every column of its MCU; clamping at the bottom fetches the last row again
// and again). A band load reads no further than the image's last row, and a row
// present only in part is a failure. The row buffers start zeroed, so a file shorter
// than its descriptor says repeats zeros or earlier rows, never leftover memory; but an
// input that does not hold even its first row whole is refused as it is opened, before
// anything is written (the first row is read there, which also tells for a pipe, whose
// size is not known). The input is opened read-only, once: every pass, and the helper
// process of the counting pass, read that same open file, never the name again, so a
// file put in its place during the run is not read.
#include "input/row_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/run_events.h"
#include "base/stop_signals.h"
#include "input/converters.h"
#include "input/image_info.h"
#include "base/messages.h"
#include "base/failure.h"
#include "base/settings.h"

RowBand row_band;
uint8_t CurrentPixel[3];
FILE* input_file = nullptr;
bool input_open = false;
int32_t band_load_count = 0;

namespace {

// The band in memory was read since the last rewind (or open), so its rows are the
// rows band_first_row .. band_first_row + 15 of the current pass.
bool band_current = false;

// Row 0 was read by open_input and is in the band's first row; the first band load
// reads the rows after it. Cleared by every rewind.
bool first_row_ahead = false;

// In a helper process of the counting pass: where the next band starts in the file,
// read with pread so that the file position shared with the parent stays untouched.
// -1 when reading goes through the stream.
off_t own_offset = -1;

// Size and modification time of the input as it was opened.
struct stat opened_state;

// The rows in memory, when the input is not a file, and the next row to copy.
const MemoryRows* memory_rows = nullptr;
int memory_next_row = 0;

// read_input from the rows in memory; `wanted` is always a whole number of rows.
size_t read_memory(uint8_t* to, size_t wanted) {
    const size_t row_bytes = static_cast<size_t>(memory_rows->width) * 3;
    size_t n = 0;
    while (n + row_bytes <= wanted && memory_next_row < memory_rows->height) {
        std::memcpy(to + n, memory_rows->first + memory_rows->stride * static_cast<size_t>(memory_next_row), row_bytes);
        ++memory_next_row;
        n += row_bytes;
    }
    return n;
}

// The 16 rows lie one after the other in one block, so a band arrives with a single
// read straight into place.
void allocate_row_band() {
    free_row_band();
    const size_t row_bytes = static_cast<size_t>(image_info.width) * 3;
    auto* band = static_cast<uint8_t*>(std::calloc(row_bytes * kBandRows, 1));
    if (band == nullptr) throw_refusal(kMsgNoInputMemory);
    for (int i = 0; i < kBandRows; ++i) row_band.rows[i] = band + row_bytes * static_cast<size_t>(i);
}

// Index of row y in the band. Callers keep to the band discipline, so y always lies in
// the band; the bound only keeps a broken caller inside the buffers.
int band_index(int16_t y) {
    const int i = y - row_band.band_first_row;
    return i < 0 ? 0 : (i >= kBandRows ? kBandRows - 1 : i);
}

int16_t clamp_row(int16_t y) {
    if (y >= image_info.height) return static_cast<int16_t>(image_info.height - 1);
    return y < 0 ? 0 : y;
}

// read_input for a pipe or a device, whose bytes may be long in coming: they are waited
// for in ppoll, the one place where a stop signal gets in, so that a stop request can
// neither be missed nor slip in just before a blocking read; it stops the run.
size_t read_stream(uint8_t* to, size_t wanted) {
    const StopSignalsBlocked blocked;
    const int fd = fileno(input_file);
    size_t n = 0;
    while (n < wanted) {
        if (stop_requested() && run_events().stop_polled()) throw_stop(true);
        pollfd ready{fd, POLLIN, 0};
        if (::ppoll(&ready, 1, nullptr, blocked.waiting()) < 0) {
            if (errno == EINTR) continue;
            throw_disk_failure();
        }
        const ssize_t got = ::read(fd, to + n, wanted - n);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got < 0) throw_disk_failure();
        if (got == 0) break;
        n += static_cast<size_t>(got);
    }
    return n;
}

// Reads up to `wanted` bytes of the input into `to`; fewer only at the end of the data.
// A read error ends the run.
size_t read_input(uint8_t* to, size_t wanted) {
    if (memory_rows != nullptr) return read_memory(to, wanted);
    if (own_offset < 0 && !S_ISREG(opened_state.st_mode)) return read_stream(to, wanted);
    if (own_offset < 0) {
        const size_t n = std::fread(to, 1, wanted, input_file);
        if (n != wanted && std::ferror(input_file)) throw_disk_failure();  // errno tells what the read met
        return n;
    }
    size_t n = 0;
    while (n < wanted) {
        const ssize_t got = ::pread(fileno(input_file), to + n, wanted - n, own_offset);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw_disk_failure();
        if (got == 0) break;
        n += static_cast<size_t>(got);
        own_offset += got;
    }
    return n;
}

// Reads row 0 into the band's first row, where the first band load leaves it.
void read_first_row() {
    if (image_info.header_length != 0) rewind_input();
    const size_t row_bytes = static_cast<size_t>(image_info.width) * 3;
    if (read_input(row_band.rows[0], row_bytes) != row_bytes) throw_refusal(kMsgNoPixelRows);
    first_row_ahead = true;
}

}  // namespace

void set_memory_rows(const MemoryRows* rows) { memory_rows = rows; }

size_t read_pixels(uint8_t* to, size_t count) {
    if (memory_rows != nullptr) return read_memory(to, count * 3) / 3;
    return std::fread(to, 3, count, input_file);
}

namespace {

// The image size from the rows in memory; nothing is opened.
void take_memory_rows() {
    image_info = ImageInfo{};
    image_info.width = memory_rows->width;
    image_info.height = memory_rows->height;
    opened_state = {};  // not a file: nothing to compare between the passes
    memory_next_row = 0;
    input_file = nullptr;
    input_open = true;
}

void open_input_file() {
    const std::string name = convert_input(settings.input_name);
    run_events().text("Input File       : ");
    run_events().user_text(name.c_str());
    run_events().text(" ");
    load_image_info(name);
    report_format("Image Size       : %d x %d\n", image_info.width, image_info.height);

    // Opening a FIFO waits for its writer; a stop request meanwhile stops the run.
    int fd;
    while ((fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC)) < 0) {
        if (errno != EINTR) throw_disk_failure();
        if (stop_requested()) throw_stop();
    }
    input_file = ::fdopen(fd, "rb");
    if (input_file == nullptr) {
        const int error = errno;
        ::close(fd);
        errno = error;
        throw_disk_failure();
    }
    input_open = true;
    if (::fstat(fileno(input_file), &opened_state) != 0) throw_disk_failure();
}

}  // namespace

void open_input() {
    if (memory_rows != nullptr)
        take_memory_rows();
    else
        open_input_file();
    own_offset = -1;
    allocate_row_band();
    row_band.band_first_row = 0;
    band_current = false;
    band_load_count = 0;
    read_first_row();
}

void refuse_changed_input() {
    // Only a regular file's size and time say what it holds (a pipe's time moves with
    // every write).
    if (!S_ISREG(opened_state.st_mode)) return;
    struct stat now;
    if (::fstat(fileno(input_file), &now) != 0) throw_disk_failure();
    if (now.st_size != opened_state.st_size || now.st_mtim.tv_sec != opened_state.st_mtim.tv_sec ||
        now.st_mtim.tv_nsec != opened_state.st_mtim.tv_nsec)
        throw_refusal(kMsgInputChanged);
}

void close_input() {
    // Cleared first: a failed close ends the run, and the exit path must not close the
    // stream a second time.
    FILE* file = input_file;
    input_file = nullptr;
    input_open = false;
    band_current = false;
    if (file != nullptr && std::fclose(file) != 0) throw_disk_failure();
}

bool input_holds_every_row() {
    struct stat info;
    if (input_file == nullptr || ::fstat(fileno(input_file), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    const off_t needed = image_info.header_length +
                         static_cast<off_t>(image_info.width) * 3 * static_cast<off_t>(image_info.height);
    return info.st_size >= needed;
}

void read_input_from_row(int16_t first_row) {
    own_offset =
        image_info.header_length + static_cast<off_t>(image_info.width) * 3 * static_cast<off_t>(first_row);
    memory_next_row = first_row;
    row_band.band_first_row = first_row;
    band_current = false;
    first_row_ahead = false;
}

void rewind_input() {
    band_current = false;
    first_row_ahead = false;
    if (memory_rows != nullptr) {
        memory_next_row = 0;
        return;
    }
    if (std::fseek(input_file, image_info.header_length, SEEK_SET) != 0) throw_disk_failure();
}

void fetch_pixel(int16_t x, int16_t y) {
    y = clamp_row(y);
    if (x >= image_info.width) x = static_cast<int16_t>(image_info.width - 1);
    if (x <= 0) {
        x = 0;
        ensure_band(x, y);
    }
    const uint8_t* pixel = row_band.rows[band_index(y)] + 3 * x;
    CurrentPixel[0] = pixel[0];
    CurrentPixel[1] = pixel[1];
    CurrentPixel[2] = pixel[2];
}

const uint8_t* fetch_row(int16_t y) {
    y = clamp_row(y);
    ensure_band(0, y);
    return row_band.rows[band_index(y)];
}

void ensure_band(int16_t x, int16_t y) {
    if (x != 0) return;
    progress_tick();
    if (y % kBandRows != 0) return;
    if (band_current && row_band.band_first_row == y) return;
    if (y == 0 && image_info.header_length != 0 && !first_row_ahead) rewind_input();
    row_band.band_first_row = y;
    read_band();
    band_current = true;
}

void read_band() {
    run_events().band_loaded();
    ++band_load_count;
    const size_t row_bytes = static_cast<size_t>(image_info.width) * 3;
    // Rows below the image are never delivered (fetch_pixel clamps to the last row), so
    // they are not read: bytes after the pixel data stay unread.
    const int rows = std::min(kBandRows, image_info.height - row_band.band_first_row);
    // Row 0, read as the file was opened, is in place already.
    const size_t ahead = first_row_ahead && row_band.band_first_row == 0 ? row_bytes : 0;
    first_row_ahead = false;
    const size_t wanted = row_bytes * static_cast<size_t>(rows) - ahead;
    const size_t n = read_input(row_band.rows[0] + ahead, wanted);
    if (n != wanted && n % row_bytes != 0) {
        errno = ENODATA;  // the file ends inside a row
        throw_disk_failure();
    }
    // The data ended after a whole row: the rows after it keep what they held.
}

void free_row_band() {
    std::free(row_band.rows[0]);  // the block that holds all 16 rows
    for (uint8_t*& row : row_band.rows) row = nullptr;
}
