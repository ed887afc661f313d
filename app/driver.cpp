// The run driver: the order of one run (banner, command line, input name, numeric
// set-up, input, output, encoding, closing, timing) and the completion of the input
// name. Every ending, successful or not, leaves through exit_program; a failure thrown
// by the encoding ends the run through end_with_failure.
#include "app/driver.h"

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "app/console.h"
#include "codec/dct.h"
#include "input/file_names.h"
#include "codec/mcu.h"
#include "base/messages.h"
#include "app/options.h"
#include "output/output_stream.h"
#include "app/progress.h"
#include "input/row_reader.h"
#include "app/run_state.h"
#include "base/settings.h"
#include "jpeg/stream_layout.h"

namespace {

constexpr char kRule[] = "---------------------------------------------------------------";

// stat() of the name: whether it exists, and its size.
bool examine(const std::string& name, off_t& size) {
    struct stat st;
    if (::stat(name.c_str(), &st) != 0) return false;
    size = st.st_size;
    return true;
}

// A name the program formed itself: refused when too long, else looked up with the
// letter case of the file that exists.
std::string formed_name(const std::string& name) {
    if (!name_fits(name)) fatal_error(kMsgNameTooLong);
    return resolve_name_case(name);
}

}  // namespace

void print_banner() {
    con_line(kRule);
    con_line("    TK v1.2 : a JPEG encoder for raw 24-bit RGB images");
    con_line(" Win32/NT console version 1.3.22, console build for Linux");
    con_line(kRule);
}

void resolve_input_name() {
    std::string name = settings.input_name;
    // An extension is the text after the last '.' of the file-name part, unless that '.'
    // ends the name.
    const size_t dot = extension_dot(name);
    const char after = dot == std::string::npos ? '\0' : (dot + 1 < name.size() ? name[dot + 1] : '\0');
    if (dot == std::string::npos || after == '\0' || after == '\\') name = formed_name(name + ".RGB");

    // A file of exactly 48 bytes counts as absent: the ".Q0" form is used instead.
    off_t size = 0;
    if (!examine(name, size) || size == 48) name = formed_name(strip_extension(name) + ".Q0");
    settings.input_name = name;

    if (!examine(name, size)) {
        con_line(kMsgFileNotFound);
        exit_program(1);
    }
}

void print_encode_time(int64_t t0, int64_t t1) {
    int64_t d = t1 - t0;
    if (d < 0) d += 86400;  // the clock was set back
    con_printf("Encode time      : %02lld:%02lld:%02lld\n", static_cast<long long>(d / 60 / 60),
               static_cast<long long>((d / 60) % 60), static_cast<long long>(d % 60));
}

void tk_main(int argc, char** argv) {
    for (auto& row : row_band.rows) row = nullptr;
    console_init();
    keyboard_init();
    install_run_events(&console_events());
    print_banner();
    if (!parse_command_line(argc, argv)) fatal_error(kMsgBadOption);
    if (settings.input_name.empty()) {
        con_line(kMsgNoInputName);
        exit_program(1);
    }
    resolve_input_name();
    init_dct_constants();
    init_colour_conversion();

    const int64_t t0 = now_seconds();
    run_or_end([] {
        open_input();
        open_output();
        encode_stream();
        close_output();
        close_input();
    });
    print_encode_time(t0, now_seconds());
    exit_program(0);
}
