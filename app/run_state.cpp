// The error machinery and the one exit path.
#include "run_state.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "console.h"
#include "converters.h"
#include "messages.h"
#include "output_stream.h"
#include "progress.h"
#include "row_reader.h"

RunState run_state;

void reset_run_state() { run_state = RunState{}; }

void fatal_error(const char* message) {
    run_state.error_message = std::string(kErrorPrefix) + message;
    run_state.error_recorded = true;
    exit_program(1);
}

void report_disk_error() {
    const int saved = errno;
    con_err_text(kDiskErrorPrefix);
    const char* text = std::strerror(saved);
    const std::string rest = std::string(": ") + text + "\n";
    ssize_t ignored = ::write(2, rest.data(), rest.size());
    (void)ignored;
    run_state.error_message.clear();
    run_state.error_recorded = true;
}

void disk_error() {
    if (run_state.error_recorded) return;
    report_disk_error();
    exit_program(1);
}

void exit_program(int code) {
    if (exit_hook != nullptr) exit_hook(code);
    free_row_band();
    if (run_state.abort_status == 255) {
        run_state.error_recorded = true;
        run_state.quiet_exit = true;
        code = 255;
    }
    if (output_stream.is_open) close_output();
    if (input_open) close_input();
    remove_temp_file();
    keyboard_restore();
    if (run_state.error_recorded && !run_state.quiet_exit) {
        con_line(run_state.error_message.c_str());
        ssize_t ignored = ::write(2, "\a\n", 2);
        (void)ignored;
        std::_Exit(1);
    }
    std::_Exit(code);
}

int64_t now_seconds() { return static_cast<int64_t>(std::time(nullptr)); }

void (*exit_hook)(int code) = nullptr;
