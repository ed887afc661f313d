// Expected console texts are written in the tests as UTF-8 and turned into the
// program's Shift-JIS bytes here (and back), by the system's converter, independently of
// the program's own message table.
#pragma once
#include <iconv.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace testutil {

// A text converted by the system's converter from one character set to another.
inline std::string convert_text(const char* to, const char* from, const std::string& text) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error(std::string("no converter to ") + to);
    std::vector<char> out(text.size() * 4 + 16);
    char* in_ptr = const_cast<char*>(text.data());
    size_t in_left = text.size();
    char* out_ptr = out.data();
    size_t out_left = out.size();
    const size_t rc = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1)) throw std::runtime_error("not convertible: " + text);
    return std::string(out.data(), static_cast<size_t>(out_ptr - out.data()));
}

inline std::string sjis(const std::string& utf8) { return convert_text("CP932", "UTF-8", utf8); }
inline std::string utf8_from_sjis(const std::string& own) { return convert_text("UTF-8", "CP932", own); }

}  // namespace testutil
