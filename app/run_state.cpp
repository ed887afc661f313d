// The console program's ending: the report of a failure and the one exit path.
//
// The encoding stages stop their own second thread or helper process before a failure
// leaves them, so that when a failure arrives here every progress mark of the rows read
// before it is out, and nothing but this thread touches the run's files.
#include "app/run_state.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "app/console.h"
#include "base/messages.h"
#include "output/output_stream.h"
#include "app/progress.h"

// The one record of how the process ends.
RunState run_state;

namespace {

// Prints the disk-error prefix, the subject if any and the system's text for the
// failure's errno on stderr, and records the error.
void report_disk_error(const EncodeFailure& failure) {
    con_err_text(kDiskErrorPrefix);
    const std::string rest = disk_failure_detail(failure) + "\n";
    con_err_user(rest.c_str());
    run_state.error_message.clear();
    run_state.error_recorded = true;
}

void record_message(const std::string& message, bool bell) {
    run_state.error_message = message;
    run_state.bell = bell;
    run_state.error_recorded = true;
}

}  // namespace

void reset_run_state() { run_state = RunState{}; }

void fatal_error(const char* message) {
    record_message(std::string(kErrorPrefix) + message, true);
    exit_program(1);
}

void end_with_failure(const EncodeFailure& failure) {
    switch (failure.kind) {
        case EncodeFailure::Kind::Disk:
            report_disk_error(failure);
            break;
        case EncodeFailure::Kind::Refusal:
            record_message(std::string(kErrorPrefix) + failure.message, true);
            break;
        case EncodeFailure::Kind::Notice:
            record_message(failure.message, false);
            break;
        case EncodeFailure::Kind::Stop:
            if (failure.ends_bar) con_text("\n");
            run_state.abort_status = 255;
            break;
    }
    exit_program(1);
}

void exit_program(int code) {
    if (exit_hook != nullptr) exit_hook(code);
    if (run_state.abort_status == 255) {
        run_state.error_recorded = true;
        run_state.quiet_exit = true;
        code = 255;
    }
    OutputStream* const output = run_state.output;
    if (output != nullptr && output->is_open) {
        if (run_state.error_recorded)
            output->discard();
        else
            ignoring_failure([output] { output->close(); });
    }
    keyboard_restore();
    if (run_state.error_recorded && !run_state.quiet_exit) {
        con_line(run_state.error_message.c_str());
        if (run_state.bell) {
            ssize_t ignored = ::write(2, "\a\n", 2);
            (void)ignored;
        }
        std::_Exit(1);
    }
    std::_Exit(code);
}

int64_t now_seconds() { return static_cast<int64_t>(std::time(nullptr)); }

// Test hook, null in the program.
void (*exit_hook)(int code) = nullptr;
