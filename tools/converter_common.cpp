// The ".RZP" writer, the bands of rows, the mapped input, the size check and the
// command-line wrapper shared by the converter programs.
#include "converter_common.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

// About this much memory holds a band of rows.
constexpr size_t kBandBytes = size_t{4} << 20;
constexpr size_t kRzpHeaderSize = 12;

// Appends nothing and returns nothing: stores the low byte of `v` at p[0] and the next byte at
// p[1], so the value is little-endian. Any bits above 16 are lost, which is why sides are limited
// to 32767.
void put_u16(uint8_t* p, unsigned v) {
    p[0] = static_cast<uint8_t>(v & 0xFF);
    p[1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

// Checks the lower bound first, so a negative or zero side gets the "invalid" reason even when the
// other side is too large.
std::string check_image_size(int64_t width, int64_t height) {
    if (width < 1 || height < 1)
        return "invalid image size " + std::to_string(width) + " x " + std::to_string(height);
    if (width > kMaxSide || height > kMaxSide)
        return "image of " + std::to_string(width) + " x " + std::to_string(height) +
               " pixels is too large (at most " + std::to_string(kMaxSide) + " per side)";
    return {};
}

RzpWriter::~RzpWriter() {
    if (fd_ >= 0) ::close(fd_);
}

bool RzpWriter::fail_write(int saved_errno) {
    error_ = std::string("cannot write: ") + std::strerror(saved_errno);
    // For a full disk, too large a file or a used-up quota, the reason adds the file's full size.
    // For example, 640 x 480 needs 12 + 640 * 480 * 3 = 921612 bytes.
    if (saved_errno == ENOSPC || saved_errno == EFBIG || saved_errno == EDQUOT)
        error_ += " (the picture needs " +
                  std::to_string(kRzpHeaderSize + static_cast<uint64_t>(width_) * height_ * 3) + " bytes)";
    return false;
}

// pwrite may write only part of the data, so it loops until every byte is written. EINTR is tried
// again. A return of 0 is taken as ENOSPC so the loop cannot spin forever.
bool RzpWriter::write_at(uint64_t offset, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::pwrite(fd_, data, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail_write(n < 0 ? errno : ENOSPC);
        data += n;
        offset += static_cast<uint64_t>(n);
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool RzpWriter::start(int width, int height) {
    const std::string size_error = check_image_size(width, height);
    // Refuses a bad size, and also a second call after a file was opened or made. In the second
    // case the size reason is empty, so the "started twice" message is used.
    if (!size_error.empty() || fd_ >= 0 || made_) {
        error_ = size_error.empty() ? "internal error: the picture was started twice" : size_error;
        return false;
    }
    width_ = width;
    height_ = height;
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        error_ = std::strerror(errno);
        return false;
    }
    // `made_` is set only after open succeeded, so discard() unlinks only a file this writer
    // created or truncated.
    made_ = true;
    // Header of 12 bytes: the six magic characters, then width, height and the bit depth 24, each
    // as a 16-bit little-endian value.
    uint8_t header[kRzpHeaderSize] = {'R', 'Z', '5', '0', '5', 'J'};
    put_u16(header + 6, static_cast<unsigned>(width));
    put_u16(header + 8, static_cast<unsigned>(height));
    put_u16(header + 10, 24);
    return write_at(0, header, sizeof header);
}

bool RzpWriter::put(int y, int rows, int x, int count, const uint8_t* rgb, size_t stride) {
    // A block must lie wholly inside the picture and the file must be open. An error_ already set
    // by an earlier failure is kept rather than overwritten.
    if (fd_ < 0 || y < 0 || rows < 1 || y + rows > height_ || x < 0 || count < 1 || x + count > width_) {
        if (error_.empty()) error_ = "internal error: pixels outside the picture";
        return false;
    }
    if (!reserved_) {
        // The whole file at once: a folder that cannot hold it says so now. File
        // systems without the call are simply written into.
        reserved_ = true;
        const off_t total = static_cast<off_t>(kRzpHeaderSize + static_cast<uint64_t>(width_) * height_ * 3);
        int rc;
        // fallocate is retried while it is interrupted. EOPNOTSUPP, ENOSYS and EINVAL mean the
        // file system cannot reserve space, and writing goes on without the reservation.
        while ((rc = ::fallocate(fd_, 0, 0, total)) != 0 && errno == EINTR) {
        }
        if (rc != 0 && errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL) return fail_write(errno);
    }
    const size_t row_bytes = static_cast<size_t>(width_) * 3;
    // Pixel (x, y) sits at 12 + (y * width + x) * 3. For example, width 100, y 2, x 5 gives offset
    // 12 + 205 * 3 = 627.
    const uint64_t offset = kRzpHeaderSize + (static_cast<uint64_t>(y) * width_ + x) * 3;
    const size_t span = static_cast<size_t>(count) * 3;
    // Whole rows packed with no gaps form one contiguous range of the file, so a single write
    // covers all of them. Otherwise each row is written at its own offset, row_bytes apart in the
    // file and stride apart in memory.
    if (span == row_bytes && stride == row_bytes) {
        if (!write_at(offset, rgb, row_bytes * rows)) return false;
    } else {
        for (int i = 0; i < rows; ++i)
            if (!write_at(offset + static_cast<uint64_t>(i) * row_bytes, rgb + i * stride, span)) return false;
    }
    // finish() compares this count with width * height. That test holds only because the sink
    // contract delivers every pixel exactly once.
    pixels_written_ += static_cast<uint64_t>(rows) * count;
    return true;
}

bool RzpWriter::finish() {
    if (fd_ < 0) {
        if (error_.empty()) error_ = "internal error: no picture was decoded";
        return false;
    }
    const uint64_t expected = static_cast<uint64_t>(width_) * height_;
    if (pixels_written_ != expected) {
        error_ = "internal error: " + std::to_string(pixels_written_) + " of " + std::to_string(expected) +
                 " pixels were decoded";
        return false;
    }
    // fd_ is cleared before the result is checked, so a later discard() does not close the
    // descriptor again. A failing close is reported like a failed write.
    const int rc = ::close(fd_);
    fd_ = -1;
    if (rc != 0) return fail_write(errno);
    return true;
}

void RzpWriter::discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (made_) ::unlink(path_.c_str());
    made_ = false;
}

bool Band::begin(int first, int rows, int x, int columns) {
    first_ = first;
    rows_ = rows;
    x_ = x;
    columns_ = columns;
    // The buffer only grows. A later, smaller band reuses it, and a failed growth returns false
    // instead of throwing.
    const size_t bytes = static_cast<size_t>(rows) * columns * 3;
    if (buffer_.size() < bytes) {
        try {
            buffer_.resize(bytes);
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    return true;
}

bool Band::flush() {
    // For bottom-up storage, the band's stored rows [first, first + rows) are display rows [height
    // - first - rows, height - first). For example, height 10, first 0, rows 4 gives display rows
    // 6..9, and row() puts stored row 0 in the last slot.
    const int top = bottom_up_ ? height_ - first_ - rows_ : first_;
    return sink_.put(top, rows_, x_, columns_, buffer_.data(), static_cast<size_t>(columns_) * 3);
}

int band_rows_for(int width, int height) {
    // 4 MiB divided by the row's bytes, kept between 1 and height. For example, width 32767 (98301
    // bytes per row) gives 42 rows.
    const size_t rows = kBandBytes / (static_cast<size_t>(width) * 3);
    return static_cast<int>(std::clamp<size_t>(rows, 1, static_cast<size_t>(height)));
}

RowBand::RowBand(RowSink& sink, int width, int height, bool bottom_up)
    : band_(sink, height, bottom_up), width_(width), height_(height), band_rows_(band_rows_for(width, height)) {}

uint8_t* RowBand::next() {
    if (!begun_) {
        // A band starts lazily at the first row asked for. The last band is cut to the rows left:
        // height 10 with 4-row bands gives bands of 4, 4 and 2.
        if (!band_.begin(done_, std::min(band_rows_, height_ - done_), 0, width_)) return nullptr;
        begun_ = true;
    }
    return band_.row(done_);
}

bool RowBand::commit() {
    ++done_;
    // The band is handed on when it fills or when the picture's last row is done. The next next()
    // then starts a fresh band at done_.
    if (done_ % band_rows_ != 0 && done_ != height_) return true;
    begun_ = false;
    return band_.flush();
}

MappedFile::~MappedFile() {
    if (mapped_) munmap(const_cast<uint8_t*>(data_), size_);
}

bool MappedFile::open(const char* path, std::string& error) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "not a regular file";
        ::close(fd);
        return false;
    }
    size_ = static_cast<size_t>(st.st_size);
    // An empty file is not mapped (mmap rejects length 0), so data_ stays null and size_ stays 0.
    if (size_ > 0) {
        void* p = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
        if (p == MAP_FAILED) {
            error = std::strerror(errno);
            ::close(fd);
            return false;
        }
        data_ = static_cast<const uint8_t*>(p);
        mapped_ = true;
    }
    ::close(fd);
    return true;
}

void MappedFile::borrow(const uint8_t* data, size_t size) {
    data_ = data;
    size_ = size;
}

void MappedFile::release(size_t end) const {
    if (!mapped_) return;
    static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Rounds down to whole pages, so a page still partly needed is kept. For example, page 4096
    // and end 10000 release 8192 bytes. The mapping starts on a page boundary.
    const size_t length = std::min(end, size_) / page * page;
    // The mapping is never written, so a dropped page is read again from the file.
    if (length > 0) madvise(const_cast<uint8_t*>(data_), length, MADV_DONTNEED);
}

namespace {

// One line on standard error: "PROGRAM: FILE: REASON", control characters of the file
// name shown as '?' so the message stays on one line.
void report(const char* program, const char* file, const std::string& reason) {
    std::string shown = file;
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    std::fprintf(stderr, "%s: %s: %s\n", program, shown.c_str(), reason.c_str());
}

}  // namespace

int converter_main(int argc, char** argv, const char* program, const char* option, const char* usage_note,
                   ReadImageFn read_image) {
    // A fifth argument is accepted only when the program names an option and the argument equals
    // it exactly.
    const bool option_ok = argc == 4 || (argc == 5 && option != nullptr && std::strcmp(argv[4], option) == 0);
    if (argc < 4 || argc > 5 || std::strcmp(argv[1], "LV887SP") != 0 || !option_ok) {
        std::fprintf(stderr, "usage: %s LV887SP INPUT OUTPUT.RZP%s%s%s\n%s\n", program, option ? " [" : "",
                     option ? option : "", option ? "]" : "", usage_note);
        return 2;
    }
    // A file-size limit then shows as a failed write (EFBIG), reported like a full disk,
    // instead of ending the program by a signal.
    signal(SIGXFSZ, SIG_IGN);
    RzpWriter output(argv[3]);
    std::string error;
    // A writer error names the output file and a decoder error names the input. finish() runs only
    // after a successful read, because of the short-circuit.
    const bool read = read_image(argv[2], output, error);
    if (!read || !output.finish()) {
        if (output.failed()) report(program, argv[3], output.error());
        else report(program, argv[2], error);
        output.discard();
        return 1;
    }
    return 0;
}
