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

// The path of `program` in the first directory of `list` (a PATH value: directories
// separated by ':', an empty one meaning the current directory; the system's default
// list when null) that holds it as an executable regular file; empty when none does.
// Both the converter call and the usage screen look programs up this way.
std::string find_on_path(const char* list, const char* program);

// Removes temp_name and its private directory, if any (the exit path).
void remove_temp_file();
