// Console layer. Own texts are Shift-JIS; on a UTF-8 locale they are converted to UTF-8
// before they are written: through the table of the program's own characters, or, for a
// text with a character it does not know, with iconv (CP932 -> UTF-8). User texts pass
// unchanged. Output goes straight to the file descriptors, so every call reaches the
// terminal at once and the order of backspaces, carriage returns and text is kept.
#include "app/console.h"

#include <iconv.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "base/messages.h"
#include "base/run_events.h"

namespace {

// The terminal's character set, one for the process.
bool convert_to_utf8 = false;

// Keeps errno: a failed console write must not change the error a caller is about to
// report.
void write_all(int fd, const char* data, size_t size) {
    const int saved = errno;
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;  // the console is gone; nothing sensible to do
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    errno = saved;
}

void write_own(int fd, const char* own, size_t size) {
    if (!convert_to_utf8) {
        write_all(fd, own, size);
        return;
    }
    const std::string shown = con_render(std::string(own, size).c_str());
    write_all(fd, shown.data(), shown.size());
}

// Whether a locale name's character set is UTF-8 ("UTF-8", "utf8", in any case).
bool names_utf8(const char* locale) {
    const char* dot = std::strchr(locale, '.');
    if (dot == nullptr) return false;
    std::string charset(dot + 1, std::strcspn(dot + 1, "@"));
    for (char& c : charset) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return charset == "utf-8" || charset == "utf8";
}

}  // namespace

// The locale's character set, as the C library would choose the locale: LC_ALL, else
// LC_CTYPE, else LANG, the first that is set and not empty; its character set follows
// the '.' of the name, up to an '@'. Read from the environment rather than through
// setlocale, which loads the locale's files, a tenth of a millisecond at every start.
void console_init() {
    const char* name = nullptr;
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        name = std::getenv(variable);
        if (name != nullptr && *name != '\0') break;
        name = nullptr;
    }
    convert_to_utf8 = name != nullptr && names_utf8(name);
}

void console_set_utf8(bool on) { convert_to_utf8 = on; }
bool console_utf8() { return convert_to_utf8; }

namespace {

// The converter from the program's own texts to UTF-8, opened once; null when the
// system has none.
iconv_t utf8_converter() {
    static const iconv_t cd = iconv_open("UTF-8", "CP932");
    return cd;
}

// Whether every ASCII byte comes out of the converter as itself: then a text of ASCII
// bytes only needs no conversion. Asked once, of the converter itself.
bool ascii_passes_unchanged(iconv_t cd) {
    static const bool unchanged = [cd] {
        char ascii[127];
        for (int i = 0; i < 127; ++i) ascii[i] = static_cast<char>(i + 1);
        char out[512];
        char* in_ptr = ascii;
        size_t in_left = sizeof ascii;
        char* out_ptr = out;
        size_t out_left = sizeof out;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        const size_t rc = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
        return rc != static_cast<size_t>(-1) && in_left == 0 && out_ptr - out == static_cast<std::ptrdiff_t>(sizeof ascii) &&
               std::memcmp(out, ascii, sizeof ascii) == 0;
    }();
    return unchanged;
}

}  // namespace

// ASCII bytes as they are, half-width katakana (0xA1..0xDF) as U+FF61..U+FF9F,
// double-byte characters from kOwnCharacters.
bool render_own_characters(const char* own, size_t size, std::string& result) {
    result.clear();
    result.reserve(size * 3 / 2);
    for (size_t i = 0; i < size; ++i) {
        const unsigned char b = static_cast<unsigned char>(own[i]);
        if (b < 0x80) {
            result.push_back(static_cast<char>(b));
        } else if (b >= 0xA1 && b <= 0xDF) {
            const unsigned code_point = 0xFF61u + (b - 0xA1u);
            result.push_back(static_cast<char>(0xE0 | code_point >> 12));
            result.push_back(static_cast<char>(0x80 | (code_point >> 6 & 0x3F)));
            result.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
        } else {
            if (i + 1 >= size) return false;
            const unsigned code = static_cast<unsigned>(b) << 8 | static_cast<unsigned char>(own[i + 1]);
            const OwnCharacter* end = std::end(kOwnCharacters);
            const OwnCharacter* c = std::lower_bound(std::begin(kOwnCharacters), end, code,
                                                     [](const OwnCharacter& e, unsigned k) { return e.code < k; });
            if (c == end || c->code != code) return false;
            result += c->utf8;
            ++i;
        }
    }
    return true;
}

namespace {

bool is_ascii(const char* text, size_t size) {
    for (size_t i = 0; i < size; ++i)
        if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
    return true;
}

}  // namespace

std::string con_render(const char* own) {
    const size_t size = std::strlen(own);
    if (!convert_to_utf8) return std::string(own, size);
    std::string result;
    if (render_own_characters(own, size, result)) return result;
    const iconv_t cd = utf8_converter();
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(own, size);
    if (is_ascii(own, size) && ascii_passes_unchanged(cd)) return std::string(own, size);
    iconv(cd, nullptr, nullptr, nullptr, nullptr);  // a fresh start for every text
    result.clear();
    std::vector<char> out(size * 3 + 16);
    char* in_ptr = const_cast<char*>(own);
    size_t in_left = size;
    while (in_left > 0) {
        char* out_ptr = out.data();
        size_t out_left = out.size();
        const size_t rc = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
        result.append(out.data(), static_cast<size_t>(out_ptr - out.data()));
        if (rc == static_cast<size_t>(-1)) {
            if (errno == E2BIG) continue;
            // A byte that is not CP932: pass it through and go on after it.
            result.push_back(*in_ptr);
            ++in_ptr;
            --in_left;
        }
    }
    return result;
}

void con_text(const char* own) { write_own(1, own, std::strlen(own)); }

// The text and its line feed in one write.
void con_line(const char* own) {
    std::string line = convert_to_utf8 ? con_render(own) : std::string(own);
    line += '\n';
    write_all(1, line.data(), line.size());
}

void con_printf(const char* own_format, ...) {
    va_list args;
    va_start(args, own_format);
    const std::string formatted = format_text(own_format, args);
    va_end(args);
    if (!formatted.empty()) write_own(1, formatted.data(), formatted.size());
}

void con_user(const char* user) {
    write_all(1, user, std::strlen(user));
}

void con_putch(char c) {
    write_all(1, &c, 1);
}

void con_err_text(const char* own) { write_own(2, own, std::strlen(own)); }

void con_err_user(const char* user) {
    write_all(2, user, std::strlen(user));
}

