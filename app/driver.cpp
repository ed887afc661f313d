// The run driver: the order of one run (banner, command line, input name, numeric
// set-up, input, output, encoding, closing, timing) and the completion of the input
// name. Every ending, successful or not, leaves through exit_program; a failure thrown
// by the encoding ends the run through end_with_failure.
#include "app/driver.h"

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "app/console.h"
#include "encode/file_run.h"
#include "codec/dct.h"
#include "input/file_names.h"
#include "codec/mcu.h"
#include "base/messages.h"
#include "app/options.h"
#include "output/output_stream.h"
#include "app/progress.h"
#include "app/run_state.h"
#include "base/settings.h"
#include "jpeg/stream_layout.h"

namespace {

constexpr char kRule[] = "---------------------------------------------------------------";

}  // namespace

void print_banner() {
    con_line(kRule);
    con_line("    TK v1.2 : a JPEG encoder for raw 24-bit RGB images");
    con_line(" Win32/NT console version 1.3.22, console build for Linux");
    con_line(kRule);
}

void print_encode_time(int64_t t0, int64_t t1) {
    int64_t d = t1 - t0;
    if (d < 0) d += 86400;  // the clock was set back
    con_printf("Encode time      : %02lld:%02lld:%02lld\n", static_cast<long long>(d / 60 / 60),
               static_cast<long long>((d / 60) % 60), static_cast<long long>(d % 60));
}

void tk_main(int argc, char** argv) { tk_main(argc, argv, console_events()); }

void tk_main(int argc, char** argv, ConsoleEvents& events) {
    console_init();
    keyboard_init();
    install_run_events(&events);
    print_banner();
    if (!parse_command_line(argc, argv)) fatal_error(kMsgBadOption);
    if (settings.input_name.empty()) {
        con_line(kMsgNoInputName);
        exit_program(1);
    }
    run_or_end([] { resolve_input_name(settings); });
    prepare_encoding();

    OutputStream output;
    run_state.output = &output;
    const int64_t t0 = now_seconds();
    run_or_end([&output] { encode_file(output); });
    print_encode_time(t0, now_seconds());
    exit_program(0);
}
