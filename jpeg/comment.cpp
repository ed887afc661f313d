// COM segment: where the image came from and, on request, the options it was made with.
//
// The source part is the contents of a comment file (-c) or, without one, the user's
// name from the environment (TK_USER, else USER) with CR LF. The parameter part (-i)
// is a short text of the options of the run, also ended by CR LF. When neither part
// has anything to say, no segment is written. The whole content is limited to 2050
// bytes, checked before any byte of the segment goes out; a user name that would not
// fit is cut short instead.
#include "jpeg/comment.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/run_events.h"
#include "input/file_names.h"
#include "base/messages.h"
#include "output/output_stream.h"
#include "base/failure.h"
#include "base/settings.h"
#include "input/small_file.h"

namespace {

constexpr size_t kMaxContent = 2050;        // content bytes, without marker and length
constexpr size_t kCommentFileLimit = 32768;  // the read buffer holds less than this
constexpr char kEndOfFile = 0x1A;           // a text file's old end mark, dropped once
constexpr char kCrLf[] = "\r\n";

// Reads the comment file to its end, byte for byte, without its final 0x1A if it has
// one. Its size is not asked first: a file in /proc says 0, a FIFO says nothing.
void read_comment_file(std::string& content) {
    run_events().text("CommentFile      : ");
    run_events().user_text(settings.comment_file.c_str());
    run_events().text("\n");

    // The default name is formed from the input name, so its letter case may not match
    // the file on disk; a name the user typed is found exactly as typed first.
    const std::string name = resolve_name_case(settings.comment_file);
    switch (read_small_file(name, kCommentFileLimit, content)) {
        case SmallFileRead::Read:
            break;
        case SmallFileRead::Failed:
            throw_disk_failure();
        case SmallFileRead::Stopped:
            throw_stop();
    }
    if (content.size() >= kCommentFileLimit) throw_refusal(kMsgCommentBuffer);
    if (!content.empty() && content.back() == kEndOfFile) content.pop_back();
}

// The start of `text` that holds at most `room` bytes, cut where a UTF-8 character
// begins so that no character is split.
std::string fitting_start(const std::string& text, size_t room) {
    if (text.size() <= room) return text;
    size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut);
}

// The user's name with CR LF, or false when the environment names no user. A name too
// long for the segment (with the parameter record, when asked for) is cut to fit: the
// user did not ask for it, so it must never make the run fail.
bool user_name_part(std::string& content, size_t room) {
    const char* variable = "TK_USER";
    const char* name = std::getenv(variable);
    if (name == nullptr) {
        variable = "USER";
        name = std::getenv(variable);
    }
    if (name == nullptr) return false;
    // The console names the variable, not the user.
    report_format("  Comment        : %s\n", variable);
    content = fitting_start(name, room - (sizeof kCrLf - 1));
    content += kCrLf;
    return true;
}

}  // namespace

const std::string* comment_from_memory = nullptr;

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

void write_comment_segment(OutputStream& out) {
    std::string content;
    const std::string parameters = settings.parameter_record ? parameter_string() + kCrLf : "";
    if (settings.comment && comment_from_memory != nullptr) {
        content = *comment_from_memory;
    } else if (settings.comment) {
        read_comment_file(content);
    } else if (!user_name_part(content, kMaxContent - parameters.size()) && !settings.parameter_record) {
        return;  // nothing to record
    }
    content += parameters;
    if (content.size() > kMaxContent) throw_refusal(kMsgCommentTooLong);

    out.put_word(0xFFFE);
    out.put_word(static_cast<uint16_t>(content.size() + 2));  // the length counts itself
    for (char c : content) out.put_byte(static_cast<uint8_t>(c));
}
