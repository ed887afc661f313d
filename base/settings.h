// EncoderSettings: the option values of one run (the command line's, or a library caller's).
#pragma once
#include <cstdint>
#include <optional>
#include <string>

struct EncoderSettings {
    uint8_t sampling = 2;        // -s: 1, 2 or 4 (luminance/chrominance sampling mode)
    uint8_t quality = 50;        // -q: 1..100
    int16_t preview_width = 0;   // -p: width base of the thumbnail, 1..255; 50 for -p alone
    bool monochrome = false;     // -b
    bool restart = false;        // -r: one restart interval per MCU row
    bool comment = false;        // -c
    bool two_pass = false;       // -2: optimal Huffman tables from a counting pass
    bool preview = false;        // -p
    bool parameter_record = false;     // -i
    bool preview_width_given = false;  // -p came with a number
    bool auto_upper = true;      // cleared by -na
    // Names are held without a fixed buffer; a name longer than the platform's path
    // limit is refused where it is completed (see driver and output stream).
    std::string input_name;      // completed with ".RGB" or ".Q0" by the driver
    std::string output_name;     // completed with ".jpg" and upper-cased by open_output
    std::string comment_file;
    // The comment's bytes themselves (the library's callers): with -c set, the comment is
    // these bytes instead of the comment file's.
    std::optional<std::string> comment_text;
};

// The thumbnail's width base when -p comes without a number.
inline constexpr int16_t kAutoThumbnailWidth = 50;
