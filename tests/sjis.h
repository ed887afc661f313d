// Expected console texts are written in the tests as UTF-8 and turned into the
// program's Shift-JIS bytes here, independently of the program's own message table.
#pragma once
#include <iconv.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace testutil {

inline std::string sjis(const std::string& utf8) {
    iconv_t cd = iconv_open("CP932", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("no CP932 converter");
    std::vector<char> out(utf8.size() * 2 + 16);
    char* in_ptr = const_cast<char*>(utf8.data());
    size_t in_left = utf8.size();
    char* out_ptr = out.data();
    size_t out_left = out.size();
    const size_t rc = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1)) throw std::runtime_error("not convertible: " + utf8);
    return std::string(out.data(), static_cast<size_t>(out_ptr - out.data()));
}

}  // namespace testutil
