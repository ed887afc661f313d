// Placeholder until the converter plug-ins land.
#include "converters.h"

const ConverterEntry kConverterTable[] = {
    {".TIF", "TIFCONV.EXE", "L"}, {".P2", "P2CONV.EXE", "-H"}, {".BMP", "BMPCONV.EXE", nullptr}, {"", "", nullptr}};
std::string temp_name;
std::string convert_input(const std::string& name) { return name; }
std::string list_installed_converters() { return {}; }
FILE* search_path_open(const char*, const char*) { return nullptr; }
void remove_temp_file() {}
