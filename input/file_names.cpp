// File-name helpers for the names the program forms itself (side files, the ".RGB" and
// ".Q0" completions, the default output and comment files).
//
// An extension belongs to the file-name part of a path only: on Linux "./", "../" and
// folders such as "d.v2" are typed every day, and their dots say nothing of the file.
//
// Images copied from old media often come with all-upper-case names (PHOTO.RGB,
// PHOTO.FAL) while users type lower case, or the other way round. On a file system
// that distinguishes letter case, a formed name is therefore looked up exactly first
// and, when that file does not exist, a file of the same directory whose name differs
// only in the case of ASCII letters is used instead.
#include "input/file_names.h"

#include <dirent.h>
#include <sys/stat.h>

#include <climits>
#include <cstring>

namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Equal when the names differ at most in the letter case of ASCII letters.
bool same_but_case(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b)
        if (ascii_lower(*a) != ascii_lower(*b)) return false;
    return *a == *b;
}

bool entry_exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::string resolve_name_case(const std::string& formed) {
    if (formed.empty() || entry_exists(formed)) return formed;

    const size_t slash = formed.rfind('/');
    const std::string dir_part = slash == std::string::npos ? std::string() : formed.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? formed : formed.substr(slash + 1);
    if (base.empty()) return formed;

    DIR* dir = ::opendir(dir_part.empty() ? "." : dir_part.c_str());
    if (dir == nullptr) return formed;
    // When several names match (PHOTO.fal and photo.FAL), the smallest in byte order
    // wins, so the choice does not depend on the order of the directory.
    std::string best;
    while (const dirent* entry = ::readdir(dir)) {
        if (!same_but_case(entry->d_name, base.c_str())) continue;
        if (!best.empty() && std::strcmp(entry->d_name, best.c_str()) >= 0) continue;
        if (is_existing_directory(dir_part + entry->d_name)) continue;
        best = entry->d_name;
    }
    ::closedir(dir);
    return best.empty() ? formed : dir_part + best;
}

size_t file_part_start(const std::string& name) {
    const size_t slash = name.rfind('/');
    return slash == std::string::npos ? 0 : slash + 1;
}

size_t extension_dot(const std::string& name) {
    const size_t dot = name.rfind('.');
    return dot == std::string::npos || dot < file_part_start(name) ? std::string::npos : dot;
}

std::string strip_extension(const std::string& name) { return name.substr(0, extension_dot(name)); }

bool is_existing_directory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool name_fits(const std::string& name) { return name.size() < PATH_MAX; }
