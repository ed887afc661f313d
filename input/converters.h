// Converter plug-ins: external programs that turn ".TIF", ".P2" and ".BMP" images into
// an ".RZP" file before the encoder reads it.
#pragma once
#include <cstdio>
#include <string>

class RunEvents;

struct ConverterEntry {
    const char* extension;  // with its dot, upper case
    const char* program;
    const char* extra_argument;  // nullptr when the program takes none
};

// In table order, ended by an entry whose extension is empty.
extern const ConverterEntry kConverterTable[];

// An input as the encoder reads it: the file itself, or the ".RZP" file a converter
// program made of it, "TKENCIMG.RZP" inside a private directory made under TMP (or the
// current directory). The converted file and its directory go when this goes.
class ConvertedInput {
public:
    ConvertedInput() = default;
    ~ConvertedInput() { remove(); }
    ConvertedInput(const ConvertedInput&) = delete;
    ConvertedInput& operator=(const ConvertedInput&) = delete;

    // Returns the file to read: `name` itself, or the converted file after a successful
    // conversion. Throws a notice when the converter cannot be started or fails (after
    // removing the private directory), a stop when `events` tell of a stop request
    // meanwhile; the converter's complaints go to their error text.
    std::string convert(const std::string& name, RunEvents& events);
    // The converted file; empty unless a converter ran.
    const std::string& file() const { return temp_name_; }
    const std::string& folder() const { return temp_dir_; }
    // Removes the converted file and its private directory, if any.
    void remove();

private:
    void make_temp_name();
    void remove_private_dir();
    [[noreturn]] void converter_failed();
    std::string temp_name_;
    std::string temp_dir_;
};

// Extensions (without dot, joined by '/') of the converters found on PATH; empty when
// none is found.
std::string list_installed_converters();

// The path of `program` in the first directory of `list` (a PATH value: directories
// separated by ':', an empty one meaning the current directory; the system's default
// list when null) that holds it as an executable regular file; empty when none does.
// Both the converter call and the usage screen look programs up this way.
std::string find_on_path(const char* list, const char* program);
