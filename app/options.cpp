// The command line: every argument is either an option, echoed on the console with a
// short description of its effect while it is parsed, or a file name (the input, then
// the output). After parsing, the default output and comment names are derived from
// the input name as typed; an output naming an existing folder receives the default
// name inside it. With no argument at all the usage screen is shown.
//
// Names are held at any length; a name that would not fit the platform's path limit,
// also after the completion the program adds later, is refused here, before any file
// is touched.
#include "app/options.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "app/console.h"
#include "encode/file_run.h"
#include "input/converters.h"
#include "input/file_names.h"
#include "base/messages.h"
#include "output/output_stream.h"
#include "app/run_state.h"
#include "base/settings.h"

// What the command line of this process asked for.
EncoderSettings settings;

void reset_settings() { settings = EncoderSettings{}; }

namespace {

// The option text fills columns 3 to 18; its description starts in column 19.
constexpr size_t kEchoWidth = 16;

// The run of decimal digits that starts at `digits`, at its full value (saturated far
// above every option's range, so a long run cannot overflow); 0 for an empty run.
long leading_number(const char* digits) {
    long value = 0;
    for (; *digits >= '0' && *digits <= '9'; ++digits) {
        value = value * 10 + (*digits - '0');
        if (value > 1000000) value = 1000000;
    }
    return value;
}

// "  ", the option as typed and spaces up to the echo width, in one write (the two
// leading spaces read the same in every character set).
void echo_option(const char* option) {
    std::string echo = "  ";
    echo += option;
    if (echo.size() < kEchoWidth + 2) echo.append(kEchoWidth + 2 - echo.size(), ' ');
    con_user(echo.c_str());
}

// The output name when none is given: the input name as typed without its extension.
// An output that names an existing folder gets that name inside the folder, as cp and
// mv place a file.
bool option_sampling(const char* option, size_t length) {
    const char digit = option[2];
    if (length != 3 || (digit != '1' && digit != '2' && digit != '4')) return false;
    settings.sampling = static_cast<uint8_t>(digit - '0');
    con_printf(kEchoSampling, digit);
    return true;
}

bool option_quality(const char* option) {
    const long n = leading_number(option + 2);
    if (n < 1 || n > 100) return false;
    settings.quality = static_cast<uint8_t>(n);
    con_printf(kEchoQuality, static_cast<int>(n));
    return true;
}

bool option_preview(const char* option, size_t length) {
    if (length < 2 || length > 5) return false;
    if (length > 2) {
        const long n = leading_number(option + 2);
        if (n < 1 || n > 255) return false;
        settings.preview_width = static_cast<int16_t>(n);
        settings.preview_width_given = true;
    }
    settings.preview = true;
    if (settings.preview_width != 0) {
        con_printf(kEchoPreviewWidth, static_cast<int>(settings.preview_width));
    } else {
        con_line(kEchoPreviewAuto);
        settings.preview_width = kAutoThumbnailWidth;
    }
    return true;
}

bool option_comment(const char* option, size_t length) {
    settings.comment = true;
    con_text(kEchoComment);
    if (length > 2) {
        settings.comment_file = option + 2;
        con_text(kEchoCommentNameOpen);
        con_user(settings.comment_file.c_str());
        con_text(kEchoCommentNameClose);
    }
    con_line("");
    return true;
}

// A flag option: exactly "-X". Sets the flag and echoes its description.
bool option_flag(size_t length, bool& flag, bool value, const char* echo) {
    if (length != 2) return false;
    flag = value;
    con_line(echo);
    return true;
}

// Handles one option after its echo; false when it is malformed.
bool parse_option(const char* option) {
    const size_t length = std::strlen(option);
    if (length < 2) return false;
    char letter = option[1];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    switch (letter) {
        case '2': return option_flag(length, settings.two_pass, true, kEchoTwoPass);
        case 'B': return option_flag(length, settings.monochrome, true, kEchoMonochrome);
        case 'C': return option_comment(option, length);
        case 'I': return option_flag(length, settings.parameter_record, true, kEchoParameters);
        case 'N':
            if (length != 3 || (option[2] != 'a' && option[2] != 'A')) return false;
            return option_flag(2, settings.auto_upper, false, kEchoNoUpper);
        case 'P': return option_preview(option, length);
        case 'Q': return option_quality(option);
        case 'R': return option_flag(length, settings.restart, true, kEchoRestart);
        case 'S': return option_sampling(option, length);
        default: return false;
    }
}

// Refuses a name that, with what the program will append to it, would not fit.
}  // namespace

bool parse_command_line(int argc, char** argv) {
    if (argc <= 1) {
        print_usage();
        exit_program(1);
    }
    settings.input_name.clear();
    settings.output_name.clear();
    settings.comment_file.clear();
    settings.parameter_record = false;
    settings.preview_width_given = false;

    bool option_seen = false;
    int names = 0;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (arg[0] == '-') {
            if (!option_seen) con_line(kEchoOptions);
            option_seen = true;
            echo_option(arg);
            if (!parse_option(arg)) return false;
        } else if (names == 0) {
            settings.input_name = arg;
            ++names;
        } else if (names == 1) {
            settings.output_name = arg;
            ++names;
        } else {
            fatal_error(kMsgDuplicateName);
        }
    }
    if (option_seen) con_line("");
    run_or_end([] { complete_run_names(settings); });
    return true;
}

void print_usage() {
    con_line("");
    con_line(kUsageLine);
    con_line(kUsageOpt);
    con_line("");
    con_printf(kUsageSampling, static_cast<int>(settings.sampling));
    con_printf(kUsageQuality, static_cast<int>(settings.quality));
    con_line(kUsageTwoPass);
    con_line(kUsageRestart);
    con_line(kUsageComment);
    con_line(kUsageMonochrome);
    con_line(kUsageParameters);
    con_printf(kUsagePreview, static_cast<int>(settings.preview_width));
    con_line(kUsagePreviewNote);
    con_line(kUsageNoUpper);
    con_line("");
    con_text(kUsageSearching);
    const std::string converters = list_installed_converters();
    con_text("                                  \r");
    if (!converters.empty()) {
        con_line(kUsageInstalled);
        con_text(kUsageDirectPrefix);
        con_text(converters.c_str());
        con_text(kUsageDirectSuffix);
    }
    con_line(kUsageEscape);
    con_line("");
}
