// Fuzz target: the COM segment. Layout of the bytes:
//   0  bit 0: -c (a comment file); bit 1: -i; bits 2-3: which of TK_USER and USER are
//      set (none, TK_USER, USER, both); bit 4: -2; bit 5: -b; bit 6: -r; bit 7: -p
//   1  quality - 1 (mod 100)   2  -p width (0: -p alone)   3  sampling (mod 3: 1, 2, 4)
//   then the comment file's bytes, or the environment values: TK_USER up to the first
//   NUL, USER after it.
// The segment is written into the output buffer (no file is opened) and compared with
// what it must hold: the file without one final 0x1A, or the user's name and CR LF, then
// the parameter text and CR LF; nothing at all when there is nothing to say; and an
// ended run, with nothing written, when the content is over 2050 bytes or the file is
// 32768 bytes or more. A user's name too long for the segment is cut to fit.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/failure.h"
#include "base/run_events.h"
#include "base/settings.h"
#include "fuzz_support.h"
#include "jpeg/comment.h"
#include "output/output_stream.h"

namespace {

constexpr size_t kMaxContent = 2050;
constexpr size_t kCommentFileLimit = 32768;

void set_variable(const char* name, bool set, const std::string& value) {
    if (set)
        setenv(name, value.c_str(), 1);
    else
        unsetenv(name);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Bytes in(data, size);
    const uint8_t flags = in.byte();
    const int quality = in.byte() % 100 + 1;
    const int preview_width = in.byte();
    const int sampling = in.byte() % 3;
    const std::string rest(reinterpret_cast<const char*>(in.rest()), in.rest_size());

    EncoderSettings settings;
    settings.comment = (flags & 1) != 0;
    settings.parameter_record = (flags & 2) != 0;
    settings.two_pass = (flags & 16) != 0;
    settings.monochrome = (flags & 32) != 0;
    settings.restart = (flags & 64) != 0;
    settings.preview = (flags & 128) != 0;
    settings.preview_width_given = settings.preview && preview_width != 0;
    settings.preview_width = static_cast<int16_t>(settings.preview_width_given ? preview_width : settings.preview ? 50 : 0);
    settings.quality = static_cast<uint8_t>(quality);
    settings.sampling = static_cast<uint8_t>(sampling == 0 ? 1 : sampling == 1 ? 2 : 4);

    const bool tk_user = (flags & 4) != 0;
    const bool user = (flags & 8) != 0;
    const size_t nul = rest.find('\0');
    const std::string first = rest.substr(0, nul);
    const std::string second = nul == std::string::npos ? std::string() : rest.substr(nul + 1);
    set_variable("TK_USER", tk_user, first);
    set_variable("USER", user, tk_user ? second.substr(0, second.find('\0')) : first);

    // What the segment must hold.
    std::string content;
    bool written = true;
    bool too_big = false;
    if (settings.comment) {
        settings.comment_file = fuzz::scratch_file("note.doc");
        fuzz::write_file(settings.comment_file, rest);
        content = rest;
        if (!content.empty() && content.back() == 0x1A) content.pop_back();
        too_big = rest.size() >= kCommentFileLimit;
    } else if (tk_user || user) {
        // A name too long for the segment is cut to fit, never inside a UTF-8 character.
        std::string name = std::getenv(tk_user ? "TK_USER" : "USER");
        const size_t room = kMaxContent - 2 - (settings.parameter_record ? parameter_string(settings).size() + 2 : 0);
        if (name.size() > room) {
            size_t cut = room;
            while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
            name.resize(cut);
        }
        content = name + "\r\n";
    } else if (!settings.parameter_record) {
        written = false;
    }
    if (settings.parameter_record) content += parameter_string(settings) + "\r\n";
    too_big = too_big || content.size() > kMaxContent;

    OutputStream out;
    try {
        write_comment_segment(out, settings, quiet_events());
        fuzz::check(!too_big, "an over-long comment ends the run");
    } catch (const EncodeFailure& e) {
        fuzz::check(too_big && e.kind == EncodeFailure::Kind::Refusal, "only an over-long comment ends the run");
        fuzz::check(out.count == 0, "nothing of an over-long comment is written");
        return 0;
    }
    const std::string segment(reinterpret_cast<const char*>(out.buffer), out.count);
    if (!written) {
        fuzz::check(segment.empty(), "no segment when there is nothing to say");
        return 0;
    }
    const size_t length = content.size() + 2;
    const std::string expected = std::string("\xFF\xFE", 2) + static_cast<char>(length >> 8) +
                                 static_cast<char>(length & 0xFF) + content;
    fuzz::check(segment == expected, "the segment holds the comment");
    return 0;
}
