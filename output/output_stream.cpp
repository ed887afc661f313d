// The output stream: the one JPEG file of a run, a 30720-byte buffer in front of it and
// the bit writer that packs entropy-coded fields into bytes with 0xFF 0x00 stuffing.
//
// The bytes never go straight to the output name. open_output creates a new temporary
// file in the output's directory, and only a close_output after a successful run
// renames it onto the output name, so an existing file of that name survives a failed
// or interrupted run, and the output name never holds a partial file, even after the
// process is killed. The finished file gets the permissions of a newly created file.
// Every failed write (short write, full disk, file-size limit) ends the run through
// a thrown disk failure, and the caller's clean-up removes the temporary file.
//
// A device, a FIFO or a socket given as the output cannot be replaced by a rename
// without destroying it (a device node replaced by a regular file, a pipe's reader left
// waiting): such an output is opened and the stream written into it, and nothing is
// removed on failure.
#include "output/output_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/run_events.h"
#include "input/converters.h"
#include "input/file_names.h"
#include "input/image_info.h"
#include "base/messages.h"
#include "base/failure.h"
#include "base/settings.h"

namespace {

// mask[n] = 2^n - 1.
constexpr uint16_t kBitMask[9] = {0x00, 0x01, 0x03, 0x07, 0x0F, 0x1F, 0x3F, 0x7F, 0xFF};

bool is_sjis_lead_byte(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// The directory that will hold the output: the part before the last '/', or ".".
std::string directory_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool same_file(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    if (a.empty() || b.empty()) return false;
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The file name itself must fit the file system's limit too; otherwise the finished file
// could not take its name, and the whole encode would be done for nothing.
bool last_component_fits(const std::string& name) {
    const size_t slash = name.rfind('/');
    const size_t length = slash == std::string::npos ? name.size() : name.size() - slash - 1;
    return length <= NAME_MAX;
}

// Refuses an output that would replace a file the run reads: the input (or the
// converter's file made from it), a size descriptor, the comment file.
void refuse_output_naming_input(const std::string& output) {
    std::vector<std::string> read = image_info.side_files;
    read.push_back(settings.input_name);
    read.push_back(temp_name);
    if (settings.comment) read.push_back(resolve_name_case(settings.comment_file));
    for (const std::string& file : read)
        if (same_file(output, file)) throw_refusal(kMsgOutputIsInput);
}

// True when the name exists and is (or leads through links to) a device, a FIFO or a
// socket: something to write into, never to replace.
bool is_stream_target(const std::string& name) {
    struct stat st;
    if (::stat(name.c_str(), &st) != 0) return false;
    return S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
}

// Opens a device, FIFO or socket for the stream. Opening a FIFO waits for its reader; a
// stop request meanwhile ends the run as a stop.
int open_stream_target(const std::string& name) {
    int fd;
    while ((fd = ::open(name.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY)) < 0 && errno == EINTR) {
        if (stop_requested()) throw_stop();
    }
    return fd;
}

mode_t creation_mode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Gives the finished temporary file the output name. A regular file of that name is
// first moved aside (as a hard link under a name of its own, the name freed) instead of
// being replaced by the rename: some file systems (ext4 with its default auto_da_alloc)
// write a file's data out at once when a rename replaces another file, which takes
// longer than encoding a photo. Should the rename fail, the old file gets its name back;
// only a crash between the calls could leave the name empty, with the old file beside it.
// Where no hard link can be made, the rename replaces the file as usual.
void rename_into_place(const std::string& temp, const std::string& name) {
    struct stat st {};
    const std::string aside = temp + ".old";
    if (::lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::link(name.c_str(), aside.c_str()) == 0) {
        // Another run writing the same name may have taken the old file away already:
        // then the name is free, which is all this step is for.
        if (::unlink(name.c_str()) != 0 && errno != ENOENT) {
            const int error = errno;
            ::unlink(aside.c_str());
            errno = error;
            throw_disk_failure();
        }
        if (::rename(temp.c_str(), name.c_str()) != 0) {
            const int error = errno;
            ::link(aside.c_str(), name.c_str());  // never over a file another run put there
            ::unlink(aside.c_str());
            errno = error;
            throw_disk_failure();
        }
        ::unlink(aside.c_str());
        return;
    }
    if (::rename(temp.c_str(), name.c_str()) != 0) throw_disk_failure();
}

}  // namespace

std::string complete_output_name(const std::string& name, bool auto_upper) {
    if (is_stream_target(name)) return name;
    std::string result = name;
    if (extension_dot(result) == std::string::npos) result += ".jpg";
    if (!auto_upper) return result;
    // Only the file-name part is upper-cased: the directories are the user's and keep
    // their case. A Shift-JIS lead byte leaves the name as it is, since a trail byte
    // may look like a letter.
    const size_t start = file_part_start(result);
    for (size_t i = start; i < result.size(); ++i)
        if (is_sjis_lead_byte(static_cast<unsigned char>(result[i]))) return result;
    for (size_t i = start; i < result.size(); ++i)
        if (result[i] >= 'a' && result[i] <= 'z') result[i] = static_cast<char>(result[i] - 'a' + 'A');
    return result;
}

OutputStream::~OutputStream() {
    if (fd >= 0) ::close(fd);
}

void OutputStream::open() {
    if (sink_ != nullptr) {
        fd = -1;
        temp_path.clear();
        direct = true;  // nothing to rename or remove
        is_open = true;
        count = 0;
        return;
    }
    // A write beyond the file-size limit must fail with EFBIG rather than kill the
    // process with the output half written.
    std::signal(SIGXFSZ, SIG_IGN);

    const std::string name = complete_output_name(settings.output_name, settings.auto_upper);
    if (!name_fits(name) || !last_component_fits(name)) throw_refusal(kMsgNameTooLong);
    refuse_output_naming_input(name);
    settings.output_name = name;

    run_events().text("Output File      : ");
    run_events().user_text(name.c_str());
    run_events().text("\n");

    const bool stream_target = is_stream_target(name);
    std::string temp;
    int opened;
    if (stream_target) {
        opened = open_stream_target(name);
    } else {
        temp = directory_of(name) + "/.tk-XXXXXX";
        opened = ::mkostemp(temp.data(), O_CLOEXEC);
    }
    if (opened < 0) throw_disk_failure();
    fd = opened;
    temp_path = temp;
    direct = stream_target;
    is_open = true;
    count = 0;
    if (!direct && ::fchmod(fd, creation_mode()) != 0) throw_disk_failure();
}

void OutputStream::flush() {
    OutputStream& out = *this;
    if (out.count == 0) return;
    if (sink_ != nullptr) {
        const size_t held = out.count;
        out.count = 0;
        if (!sink_->write(sink_->context, out.buffer, held)) {
            errno = EIO;
            throw_disk_failure();
        }
        return;
    }
    size_t done = 0;
    while (done < out.count) {
        const ssize_t n = ::write(out.fd, out.buffer + done, out.count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            throw_disk_failure();
            break;
        }
        done += static_cast<size_t>(n);
    }
    out.count = 0;
}

void OutputStream::flush_full() {
    OutputStream& out = *this;
    const int beyond = out.count - kOutputBufferSize;
    out.count = kOutputBufferSize;
    flush();
    std::memmove(out.buffer, out.buffer + kOutputBufferSize, static_cast<size_t>(beyond));
    out.count = static_cast<uint16_t>(beyond);
}

void OutputStream::put_bits(int16_t value, int length) {
    OutputStream& out = *this;
    while (out.free_bits < length) {
        const int f = out.free_bits;
        const int t = (value >> (length - f)) & kBitMask[f];  // arithmetic shift
        out.accumulator = static_cast<uint8_t>((out.accumulator << f) + t);
        length -= f;
        emit_accumulator();
    }
    out.accumulator = static_cast<uint8_t>((out.accumulator << length) + (value & kBitMask[length]));
    out.free_bits = static_cast<uint8_t>(out.free_bits - length);
    if (out.free_bits == 0) emit_accumulator();
}

void OutputStream::emit_accumulator() {
    put_byte(accumulator);
    if (accumulator == 0xFF) put_byte(0x00);
    free_bits = 8;
}

void OutputStream::flush_bits() {
    if (free_bits != 8) put_bits(0xFF, free_bits);
}

// Writes out the buffer and closes the file. After a failure (`failed`), the buffer
// goes where it can and a failure of either step goes unreported.
void OutputStream::close_file(bool failed) {
    OutputStream& out = *this;
    if (out.fd < 0) {
        // A caller's sink: the rest goes out only for a finished encode.
        if (sink_ != nullptr && !failed) flush();
        return;
    }
    if (failed)
        ignoring_failure([this] { flush(); });
    else
        flush();
    // No fsync: the rename makes the finished file appear under its name in one step,
    // so no process ever sees a partial file there, whatever happens to this one. Only
    // a power loss could, and syncing would cost more than the whole encode on a slow
    // disk.
    const int closed = ::close(out.fd);
    out.fd = -1;  // closed from here on, whatever the result
    if (closed != 0 && !failed) throw_disk_failure();
}

void OutputStream::close() {
    OutputStream& out = *this;
    close_file(false);
    // A stream target needs no rename: the stream went into the target itself.
    if (!out.direct) {
        rename_into_place(out.temp_path, settings.output_name);
        out.temp_path.clear();
    }
    run_events().line("\ncomplete.");
    out.is_open = false;
}

void OutputStream::discard() {
    OutputStream& out = *this;
    close_file(true);
    if (out.direct) {
        // Nothing to remove: the stream went into the target itself.
        run_events().line("");
    } else {
        if (!out.temp_path.empty()) ::unlink(out.temp_path.c_str());
        out.temp_path.clear();
        run_events().line("\nDelete  ");
    }
    out.is_open = false;
}
