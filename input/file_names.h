// File-name helpers shared by the modules that form names.
#pragma once
#include <string>

// A name that the program formed itself is looked up exactly as formed first; when no
// such file exists, a file in the same directory whose name differs only in the letter
// case of ASCII letters is used instead. Returns the name to use (the name as formed
// when neither exists).
std::string resolve_name_case(const std::string& formed);

// The file-name part of a path: the text after its last '/' (the whole name without one).
size_t file_part_start(const std::string& name);

// The position of the '.' that starts the name's extension: the last '.' of the
// file-name part, so that a '.' in a folder name ("../photo", "d.v2/photo") never counts;
// npos when the file-name part has none.
size_t extension_dot(const std::string& name);

// The name without its extension (the whole name when it has none).
std::string strip_extension(const std::string& name);

// True when the path names an existing folder (links followed).
bool is_existing_directory(const std::string& path);

// True when the name fits the platform's path limit (PATH_MAX, terminator included).
bool name_fits(const std::string& name);
