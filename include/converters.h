// Converter plug-ins: external programs that turn ".TIF", ".P2" and ".BMP" images into
// an ".RZP" file before the encoder reads it.
#pragma once
#include <cstdio>
#include <string>

struct ConverterEntry {
    const char* extension;  // with its dot, upper case
    const char* program;
    const char* extra_argument;  // nullptr when the program takes none
};

// In table order, ended by an entry whose extension is empty.
extern const ConverterEntry kConverterTable[];

// The converter's output file, "TKENCIMG.RZP" inside a private directory made under TMP
// (or the current directory); empty unless a converter ran. The exit path removes it
// and that directory.
extern std::string temp_name;
// The private directory holding temp_name; empty when there is none.
extern std::string temp_dir;

// Returns the file to read: `name` itself, or temp_name after a successful conversion.
// Ends the process with status 1 when the converter cannot be started or fails (after
// removing the private directory), with 255 when the user stops the run meanwhile.
std::string convert_input(const std::string& name);

// Extensions (without dot, joined by '/') of the converters found on PATH; empty when
// none is found.
std::string list_installed_converters();

// Looks for file_name in each directory of `list` (a PATH value) and opens the first
// regular file that can be opened ("rb"). Elements end at ';' and at ':' unless the ':'
// follows a single letter (a drive); the last '/' or '\\' seen is the separator used
// from then on; an element too long to hold the file name ends the search. nullptr
// when none.
FILE* search_path_open(const char* list, const char* file_name);

// Removes temp_name and its private directory, if any (the exit path).
void remove_temp_file();
