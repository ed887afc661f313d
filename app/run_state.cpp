// The error machinery and the one exit path.
//
// While a scan runs its entropy stage on a second thread (or counts with a helper
// process), the exit path still runs on the main thread only: a failure met on the
// other side is reported there and then handed over (the diversion), and the main
// thread stops the other stage before it frees or closes anything. Recording an error
// is guarded, so that only the first of two failures met at the same time is reported;
// a later one finds the error recorded and carries on, as in the single-threaded run.
#include "run_state.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "console.h"
#include "converters.h"
#include "messages.h"
#include "output_stream.h"
#include "progress.h"
#include "row_reader.h"

RunState run_state;

namespace {

// Guards the recording of an error and the start of the exit path.
std::mutex error_mutex;
// The main thread has entered exit_program.
bool exit_started = false;
// errno of the last reported disk error.
int reported_errno = 0;
// How the main thread stops a running second stage; null when there is none.
void (*second_stage_stop)() = nullptr;
// Set on threads (and in helper processes) that must not end the run themselves.
thread_local void (*exit_diversion)(int) = nullptr;

}  // namespace

void reset_run_state() {
    run_state = RunState{};
    const std::lock_guard<std::mutex> lock(error_mutex);
    exit_started = false;
}

void set_second_stage_stop(void (*stop)()) {
    const std::lock_guard<std::mutex> lock(error_mutex);
    second_stage_stop = stop;
}

void divert_exit_on_this_thread(void (*divert)(int code)) { exit_diversion = divert; }

int last_reported_errno() { return reported_errno; }

void fatal_error(const char* message) {
    {
        const std::lock_guard<std::mutex> lock(error_mutex);
        // A failure on the other stage was recorded first: that one is the run's end.
        if (!run_state.error_recorded) {
            run_state.error_message = std::string(kErrorPrefix) + message;
            run_state.error_recorded = true;
        }
    }
    exit_program(1);
}

namespace {

void report_disk_error_about(const std::string& subject) {
    const int saved = errno;
    reported_errno = saved;
    con_err_text(kDiskErrorPrefix);
    const char* text = std::strerror(saved);
    const std::string rest = (subject.empty() ? "" : " " + subject) + ": " + text + "\n";
    con_err_user(rest.c_str());
    run_state.error_message.clear();
    run_state.error_recorded = true;
}

}  // namespace

void report_disk_error() { report_disk_error_about(""); }

void stop_second_stage() {
    void (*stop)() = nullptr;
    {
        const std::lock_guard<std::mutex> lock(error_mutex);
        exit_started = true;
        stop = second_stage_stop;
        second_stage_stop = nullptr;
    }
    if (stop != nullptr) stop();
}

void disk_error() { disk_error_about(""); }

void disk_error_about(const std::string& subject) {
    if (exit_diversion == nullptr) {
        // The other stage stops before the report, so that the report comes after the
        // progress marks of every row read before this failure, as in one thread.
        const int saved = errno;
        stop_second_stage();
        errno = saved;
    }
    {
        const std::lock_guard<std::mutex> lock(error_mutex);
        if (run_state.error_recorded) return;
        // The main thread is ending the run already: a failure on the other stage
        // while it stops goes unreported, like one inside the clean-up.
        if (exit_started && exit_diversion != nullptr) return;
        report_disk_error_about(subject);
    }
    exit_program(1);
}

void exit_program(int code) {
    if (exit_diversion != nullptr) exit_diversion(code);  // does not return
    stop_second_stage();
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

void end_as_stop() {
    run_state.abort_status = 255;
    exit_program(255);
}

int64_t now_seconds() { return static_cast<int64_t>(std::time(nullptr)); }

void (*exit_hook)(int code) = nullptr;
