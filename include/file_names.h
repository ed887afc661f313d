// File-name helpers shared by the modules that form names.
#pragma once
#include <string>

// A name that the program formed itself is looked up exactly as formed first; when no
// such file exists, a file in the same directory whose name differs only in the letter
// case of ASCII letters is used instead. Returns the name to use (the name as formed
// when neither exists).
std::string resolve_name_case(const std::string& formed);

// True when the name fits the platform's path limit (PATH_MAX, terminator included).
bool name_fits(const std::string& name);
