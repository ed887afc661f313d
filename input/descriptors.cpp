// Image-size descriptors. A raw image carries no size of its own; it comes from a
// ".FAL" side file (a format token and four integers), an ".IPR" side file (four
// integers) or the 12-byte header of an ".RZP" file, tried in that order. Each side
// file's name is the input name without its extension, then the descriptor's extension,
// found with the letter-case fallback of resolve_name_case.
//
// A descriptor that is missing, unreadable or malformed, or that gives a width or
// height outside 1..32767, simply yields no size and the next one is tried; only when
// none yields one does the run end. The text fields are read with a small reader of our
// own instead of fscanf, so an over-long token or a huge number is refused instead of
// overrunning a buffer or overflowing. A descriptor says what it has to say in a few
// hundred bytes: only its first kDescriptorLimit bytes are read, so a FIFO fed without
// end cannot hold the run, and a stop request while waiting for one stops the run.
#include "input/image_info.h"

#include <cstring>

#include "base/run_events.h"
#include "input/file_names.h"
#include "base/messages.h"
#include "base/failure.h"
#include "input/small_file.h"


namespace {

constexpr char kFalToken[] = "F_ALL(V1.00)";
constexpr size_t kFalTokenCompared = 12;
constexpr size_t kMaxTokenLength = 255;
// Digits beyond this only matter to tell "too big", so the value stops growing here.
constexpr long long kSaturated = 1000000000000LL;
constexpr size_t kDescriptorLimit = 4096;
constexpr int kEnd = -1;

// The bytes of a descriptor, read one at a time with one byte of push-back.
class Cursor {
public:
    explicit Cursor(const std::string& bytes) : bytes_(bytes) {}
    int get() { return at_ < bytes_.size() ? static_cast<unsigned char>(bytes_[at_++]) : kEnd; }
    void unget() { --at_; }

private:
    const std::string& bytes_;
    size_t at_ = 0;
};

enum class Source { None, Fal, Ipr, Rzp };

// The descriptor's name: the input name without its extension, then `extension`.
std::string descriptor_name(const std::string& path, const char* extension) {
    return resolve_name_case(strip_extension(path) + extension);
}

bool is_blank(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool is_digit(int c) { return c >= '0' && c <= '9'; }

int skip_blanks(Cursor& f) {
    int c;
    do c = f.get();
    while (c != kEnd && is_blank(c));
    return c;
}

// The first whitespace-delimited token, at most kMaxTokenLength characters. False when
// there is none or it is longer.
bool read_token(Cursor& f, std::string& token) {
    token.clear();
    int c = skip_blanks(f);
    while (c != kEnd && !is_blank(c)) {
        if (token.size() == kMaxTokenLength) return false;
        token.push_back(static_cast<char>(c));
        c = f.get();
    }
    if (c != kEnd) f.unget();
    return !token.empty();
}

// One decimal integer as "%d" reads it: blanks skipped, an optional sign, digits. On a
// failed conversion a sign already taken stays consumed, as with the C library.
bool read_integer(Cursor& f, long long& value) {
    int c = skip_blanks(f);
    bool negative = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
        c = f.get();
    }
    if (!is_digit(c)) {
        if (c != kEnd) f.unget();
        return false;
    }
    long long v = 0;
    for (; is_digit(c); c = f.get())
        if (v < kSaturated) v = v * 10 + (c - '0');
    if (c != kEnd) f.unget();
    value = negative ? -v : v;
    return true;
}

// Reads up to `count` integers into values; returns how many were converted.
int read_integers(Cursor& f, long long* values, int count) {
    int converted = 0;
    while (converted < count && read_integer(f, values[converted])) ++converted;
    return converted;
}

bool valid_side(long long v) { return v >= 1 && v <= kMaxImageSide; }

int accept_size(long long w, long long h, int& width, int& height) {
    if (!valid_side(w) || !valid_side(h)) return -1;
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return 0;
}

// The first bytes of the descriptor; false when it cannot be read. A stop request met
// while waiting for them ends the run as stopped.
bool read_descriptor(const std::string& path, const char* extension, size_t limit, std::string& bytes,
                     std::vector<std::string>* read, RunEvents& events) {
    const std::string name = descriptor_name(path, extension);
    switch (read_small_file(name, limit, bytes, events)) {
        case SmallFileRead::Read:
            if (read != nullptr) read->push_back(name);
            return true;
        case SmallFileRead::Failed:
            return false;
        case SmallFileRead::Stopped:
            break;
    }
    throw_stop();
}

}  // namespace

int read_fal_descriptor(const std::string& path, int& width, int& height, std::vector<std::string>* read,
                        RunEvents& events) {
    std::string bytes;
    if (!read_descriptor(path, ".FAL", kDescriptorLimit, bytes, read, events)) return -1;
    Cursor f(bytes);
    std::string token;
    long long values[4] = {};
    const bool ok = read_token(f, token) && token.compare(0, kFalTokenCompared, kFalToken) == 0 &&
                    read_integers(f, values, 4) == 4;
    return ok ? accept_size(values[0], values[1], width, height) : -1;
}

int read_ipr_descriptor(const std::string& path, int& width, int& height, std::vector<std::string>* read,
                        RunEvents& events) {
    std::string bytes;
    if (!read_descriptor(path, ".IPR", kDescriptorLimit, bytes, read, events)) return -1;
    Cursor f(bytes);
    long long values[4] = {};
    const int first = read_integers(f, values, 4);
    bool ok = first == 4;
    if (!ok) {
        // A second, two-integer reading goes on from where the first one stopped. It
        // counts only when the first one did get width and height.
        long long unused[2];
        ok = read_integers(f, unused, 2) == 2 && first >= 2;
    }
    return ok ? accept_size(values[0], values[1], width, height) : -1;
}

int read_rzp_header(const std::string& path, int& width, int& height, std::vector<std::string>* read,
                    RunEvents& events) {
    std::string bytes;
    if (!read_descriptor(path, ".RZP", kRzpHeaderLength, bytes, read, events)) return -1;
    const auto* header = reinterpret_cast<const unsigned char*>(bytes.data());
    if (bytes.size() < kRzpHeaderLength || std::memcmp(header, kRzpMagic, sizeof kRzpMagic) != 0) return -1;
    const int w = header[6] | header[7] << 8;
    const int h = header[8] | header[9] << 8;
    const int depth = header[10] | header[11] << 8;
    return depth != 24 || accept_size(w, h, width, height) != 0 ? -1 : 0;
}

ImageInfo load_image_info(const std::string& path, RunEvents& events) {
    ImageInfo info;
    int width = 0;
    int height = 0;
    Source source = Source::None;
    if (read_fal_descriptor(path, width, height, &info.side_files, events) == 0)
        source = Source::Fal;
    else if (read_ipr_descriptor(path, width, height, &info.side_files, events) == 0)
        source = Source::Ipr;
    else if (read_rzp_header(path, width, height, &info.side_files, events) == 0)
        source = Source::Rzp;

    info.width = static_cast<int16_t>(width);
    info.height = static_cast<int16_t>(height);
    info.header_length = source == Source::Rzp ? kRzpHeaderLength : 0;
    events.line(source == Source::Fal ? "(+.fal)" : source == Source::Ipr ? "(+.ipr)" : "");
    if (source == Source::None) throw_refusal(kMsgNotEncodable);
    return info;
}
