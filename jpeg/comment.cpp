// COM segment: where the image came from and, on request, the options it was made with.
//
// The source part is the contents of a comment file (-c) or, without one, the user's
// name from the environment (TK_USER, else USER) with CR LF. The parameter part (-i)
// is a short text of the options of the run, also ended by CR LF. When neither part
// has anything to say, no segment is written. The whole content is limited to 2050
// bytes, checked before any byte of the segment goes out.
#include "comment.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "console.h"
#include "file_names.h"
#include "messages.h"
#include "output_stream.h"
#include "run_state.h"
#include "settings.h"

namespace {

constexpr size_t kMaxContent = 2050;        // content bytes, without marker and length
constexpr off_t kCommentFileLimit = 32768;  // the read buffer holds less than this
constexpr char kEndOfFile = 0x1A;           // a text file's old end mark, dropped once
constexpr char kCrLf[] = "\r\n";

// Ends the run for a failed file operation, with the file closed first.
void comment_file_error(int fd) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    disk_error();
}

// Reads the comment file whole, byte for byte, without its final 0x1A if it has one.
// Returns false only when the exit path is already running.
bool read_comment_file(std::string& content) {
    con_text("CommentFile      : ");
    con_user(settings.comment_file.c_str());
    con_text("\n");

    // The default name is formed from the input name, so its letter case may not match
    // the file on disk; a name the user typed is found exactly as typed first.
    const std::string name = resolve_name_case(settings.comment_file);
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        disk_error();
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        comment_file_error(fd);
        return false;
    }
    if (st.st_size >= kCommentFileLimit) {
        ::close(fd);
        fatal_error(kMsgCommentBuffer);
    }
    content.assign(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    while (got < content.size()) {
        const ssize_t n = ::read(fd, content.data() + got, content.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            comment_file_error(fd);
            return false;
        }
        if (n == 0) break;  // the file became shorter since it was measured
        got += static_cast<size_t>(n);
    }
    content.resize(got);
    if (!content.empty() && content.back() == kEndOfFile) content.pop_back();
    if (::close(fd) != 0) {
        disk_error();
        return false;
    }
    return true;
}

// The user's name with CR LF, or false when the environment names no user.
bool user_name_part(std::string& content) {
    const char* variable = "TK_USER";
    const char* name = std::getenv(variable);
    if (name == nullptr) {
        variable = "USER";
        name = std::getenv(variable);
    }
    if (name == nullptr) return false;
    // The console names the variable, not the user.
    con_printf("  Comment        : %s\n", variable);
    content = name;
    content += kCrLf;
    return true;
}

}  // namespace

std::string parameter_string() {
    char text[256];
    std::snprintf(text, sizeof text, ">TKx -s%d -q%d ", settings.sampling, settings.quality);
    std::string s = text;
    if (settings.two_pass) s += "-2 ";
    if (settings.monochrome) s += "-b ";
    if (settings.comment) s += "-c ";  // the comment file's name is not recorded
    if (settings.restart) s += "-r ";
    if (settings.preview) {
        if (settings.preview_width_given) {
            std::snprintf(text, sizeof text, "-p%d ", settings.preview_width);
            s += text;
        } else {
            s += "-p ";
        }
    }
    return s;
}

void write_comment_segment() {
    std::string content;
    if (settings.comment) {
        if (!read_comment_file(content)) return;
    } else if (!user_name_part(content) && !settings.parameter_record) {
        return;  // nothing to record
    }
    if (settings.parameter_record) {
        content += parameter_string();
        content += kCrLf;
    }
    if (content.size() > kMaxContent) fatal_error(kMsgCommentTooLong);

    put_word(0xFFFE);
    put_word(static_cast<uint16_t>(content.size() + 2));  // the length counts itself
    for (char c : content) put_byte(static_cast<uint8_t>(c));
}
