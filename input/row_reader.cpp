// Row reader: opens the image file, keeps a band of 16 consecutive rows in memory and
// hands single pixels to the MCU assembly through fetch_pixel, repeating the last
// column and the last row where an MCU reaches beyond the image.
//
// The file is read strictly forward, 16 rows at a time, and only ever seeks back to its
// first pixel (rewind) before another pass. A band is loaded when column 0 of a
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

namespace {

// A stream reading the open file `fd`, which it then owns; on failure `fd` is closed.
FILE* stream_of(int fd) {
    FILE* file = ::fdopen(fd, "rb");
    if (file == nullptr) {
        const int error = errno;
        ::close(fd);
        errno = error;
        throw_disk_failure();
    }
    return file;
}

}  // namespace

RowSource::RowSource(const RowSource& parent, RunReport& report, int16_t first_row)
    : input_name_(parent.input_name_), report_(&report), info_(parent.info_), memory_(parent.memory_),
      opened_state_(parent.opened_state_) {
    if (memory_ == nullptr) {
        const int fd = ::fcntl(fileno(parent.file_), F_DUPFD_CLOEXEC, 0);
        if (fd < 0) throw_disk_failure();
        file_ = stream_of(fd);
    }
    open_ = true;
    allocate_band();
    read_from_row(first_row);
}

RowSource::~RowSource() {
    free_band();
    if (file_ != nullptr) std::fclose(file_);
}

// read_input from the rows in memory; `wanted` is always a whole number of rows.
size_t RowSource::read_memory(uint8_t* to, size_t wanted) {
    const size_t row_bytes = static_cast<size_t>(memory_->width) * 3;
    size_t n = 0;
    while (n + row_bytes <= wanted && memory_next_row_ < memory_->height) {
        std::memcpy(to + n, memory_->first + memory_->stride * static_cast<size_t>(memory_next_row_), row_bytes);
        ++memory_next_row_;
        n += row_bytes;
    }
    return n;
}

// The 16 rows lie one after the other in one block, so a band arrives with a single
// read straight into place.
void RowSource::allocate_band() {
    free_band();
    const size_t row_bytes = static_cast<size_t>(info_.width) * 3;
    auto* band = static_cast<uint8_t*>(std::calloc(row_bytes * kBandRows, 1));
    if (band == nullptr) throw_refusal(kMsgNoInputMemory);
    for (int i = 0; i < kBandRows; ++i) band_.rows[i] = band + row_bytes * static_cast<size_t>(i);
}

void RowSource::free_band() {
    std::free(band_.rows[0]);  // the block that holds all 16 rows
    for (uint8_t*& row : band_.rows) row = nullptr;
}

// Index of row y in the band. Callers keep to the band discipline, so y always lies in
// the band; the bound only keeps a broken caller inside the buffers.
int RowSource::band_index(int16_t y) const {
    const int i = y - band_.band_first_row;
    return i < 0 ? 0 : (i >= kBandRows ? kBandRows - 1 : i);
}

// read_input for a pipe or a device, whose bytes may be long in coming: they are waited
// for in ppoll, the one place where a stop signal gets in, so that a stop request can
// neither be missed nor slip in just before a blocking read; it stops the run.
size_t RowSource::read_stream(uint8_t* to, size_t wanted) {
    const StopSignalsBlocked blocked;
    const int fd = fileno(file_);
    size_t n = 0;
    while (n < wanted) {
        if (report_->events().stop_requested() && report_->events().stop_polled()) throw_stop(true);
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
size_t RowSource::read_input(uint8_t* to, size_t wanted) {
    if (memory_ != nullptr) return read_memory(to, wanted);
    if (own_offset_ < 0 && !S_ISREG(opened_state_.st_mode)) return read_stream(to, wanted);
    if (own_offset_ < 0) {
        const size_t n = std::fread(to, 1, wanted, file_);
        if (n != wanted && std::ferror(file_)) throw_disk_failure();  // errno tells what the read met
        return n;
    }
    size_t n = 0;
    while (n < wanted) {
        const ssize_t got = ::pread(fileno(file_), to + n, wanted - n, own_offset_);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw_disk_failure();
        if (got == 0) break;
        n += static_cast<size_t>(got);
        own_offset_ += got;
    }
    return n;
}

// Reads row 0 into the band's first row, where the first band load leaves it.
void RowSource::read_first_row() {
    if (info_.header_length != 0) rewind();
    const size_t row_bytes = static_cast<size_t>(info_.width) * 3;
    if (read_input(band_.rows[0], row_bytes) != row_bytes) throw_refusal(kMsgNoPixelRows);
    first_row_ahead_ = true;
}

size_t RowSource::read_pixels(uint8_t* to, size_t count) {
    if (memory_ != nullptr) return read_memory(to, count * 3) / 3;
    return std::fread(to, 3, count, file_);
}

bool RowSource::read_error() const { return file_ != nullptr && std::ferror(file_); }

// The image size from the rows in memory; nothing is opened.
void RowSource::take_memory_rows() {
    info_ = ImageInfo{};
    info_.width = memory_->width;
    info_.height = memory_->height;
    opened_state_ = {};  // not a file: nothing to compare between the passes
    memory_next_row_ = 0;
    file_ = nullptr;
    open_ = true;
}

void RowSource::open_file() {
    RunEvents& events = report_->events();
    const std::string name = converted_.convert(input_name_, events);
    events.text("Input File       : ");
    events.user_text(name.c_str());
    events.text(" ");
    info_ = load_image_info(name, events);
    events.format("Image Size       : %d x %d\n", info_.width, info_.height);

    // Opening a FIFO waits for its writer; a stop request meanwhile stops the run.
    int fd;
    while ((fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC)) < 0) {
        if (errno != EINTR) throw_disk_failure();
        if (events.stop_requested()) throw_stop();
    }
    file_ = stream_of(fd);
    open_ = true;
    if (::fstat(fileno(file_), &opened_state_) != 0) throw_disk_failure();
}

void RowSource::open() {
    if (memory_ != nullptr)
        take_memory_rows();
    else
        open_file();
    own_offset_ = -1;
    allocate_band();
    band_.band_first_row = 0;
    band_current_ = false;
    band_loads_ = 0;
    read_first_row();
}

void RowSource::refuse_changed() const {
    // Only a regular file's size and time say what it holds (a pipe's time moves with
    // every write).
    if (!S_ISREG(opened_state_.st_mode)) return;
    struct stat now;
    if (::fstat(fileno(file_), &now) != 0) throw_disk_failure();
    if (now.st_size != opened_state_.st_size || now.st_mtim.tv_sec != opened_state_.st_mtim.tv_sec ||
        now.st_mtim.tv_nsec != opened_state_.st_mtim.tv_nsec)
        throw_refusal(kMsgInputChanged);
}

void RowSource::close() {
    // Cleared first: after a failed close the file is not closed a second time.
    FILE* file = file_;
    file_ = nullptr;
    open_ = false;
    band_current_ = false;
    if (file != nullptr && std::fclose(file) != 0) throw_disk_failure();
}

bool RowSource::holds_every_row() const {
    struct stat info;
    if (file_ == nullptr || ::fstat(fileno(file_), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    const off_t needed = info_.header_length +
                         static_cast<off_t>(info_.width) * 3 * static_cast<off_t>(info_.height);
    return info.st_size >= needed;
}

void RowSource::read_from_row(int16_t first_row) {
    own_offset_ =
        info_.header_length + static_cast<off_t>(info_.width) * 3 * static_cast<off_t>(first_row);
    memory_next_row_ = first_row;
    band_.band_first_row = first_row;
    band_current_ = false;
    first_row_ahead_ = false;
}

void RowSource::rewind() {
    band_current_ = false;
    first_row_ahead_ = false;
    if (memory_ != nullptr) {
        memory_next_row_ = 0;
        return;
    }
    if (std::fseek(file_, info_.header_length, SEEK_SET) != 0) throw_disk_failure();
}

std::vector<std::string> RowSource::files_read() const {
    std::vector<std::string> files = info_.side_files;
    if (!converted_.file().empty()) files.push_back(converted_.file());
    return files;
}

int16_t RowSource::clamp_row(int16_t y) const {
    if (y >= info_.height) return static_cast<int16_t>(info_.height - 1);
    return y < 0 ? 0 : y;
}

const uint8_t* RowSource::fetch_pixel(int16_t x, int16_t y) {
    y = clamp_row(y);
    if (x >= info_.width) x = static_cast<int16_t>(info_.width - 1);
    if (x <= 0) {
        x = 0;
        ensure_band(x, y);
    }
    return band_.rows[band_index(y)] + 3 * x;
}

const uint8_t* RowSource::fetch_row(int16_t y) {
    y = clamp_row(y);
    ensure_band(0, y);
    return band_.rows[band_index(y)];
}

void RowSource::ensure_band(int16_t x, int16_t y) {
    if (x != 0) return;
    report_->progress_tick();
    if (y % kBandRows != 0) return;
    if (band_current_ && band_.band_first_row == y) return;
    if (y == 0 && info_.header_length != 0 && !first_row_ahead_) rewind();
    band_.band_first_row = y;
    read_band();
    band_current_ = true;
}

void RowSource::read_band() {
    report_->events().band_loaded();
    ++band_loads_;
    const size_t row_bytes = static_cast<size_t>(info_.width) * 3;
    // Rows below the image are never delivered (fetch_pixel clamps to the last row), so
    // they are not read: bytes after the pixel data stay unread.
    const int rows = std::min(kBandRows, info_.height - band_.band_first_row);
    // Row 0, read as the file was opened, is in place already.
    const size_t ahead = first_row_ahead_ && band_.band_first_row == 0 ? row_bytes : 0;
    first_row_ahead_ = false;
    const size_t wanted = row_bytes * static_cast<size_t>(rows) - ahead;
    const size_t n = read_input(band_.rows[0] + ahead, wanted);
    if (n != wanted && n % row_bytes != 0) {
        errno = ENODATA;  // the file ends inside a row
        throw_disk_failure();
    }
    // The data ended after a whole row: the rows after it keep what they held.
}
