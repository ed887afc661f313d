// RunState and the console program's one way out.
//
// The encoding code reports a failure by throwing an EncodeFailure (failure.h); the
// console program catches it where it started the work and turns it into the report,
// the exit code and the clean-up through end_with_failure and exit_program. Code of the
// console program itself may still end the run directly with fatal_error.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "base/failure.h"

class OutputStream;

struct RunState {
    bool error_recorded = false;  // an error was reported; closing the output deletes it
    bool quiet_exit = false;      // end without message and bell (after ESC)
    bool bell = true;             // the recorded message is followed by the bell line
    int32_t abort_status = 0;     // 255 once the user stopped the run
    std::string error_message;    // printed by exit_program
    OutputStream* output = nullptr;  // the run's output, once there is one: the exit path closes or removes it
};

// The one record of the run's ending: the exit path runs once per process.
extern RunState run_state;

// Stores the prefixed message and ends the run with code 1. The message is plain
// text (Shift-JIS), not a format.
[[noreturn]] void fatal_error(const char* message);

// Ends the run after `failure` with the console's report of it: a disk error's line
// first (then the clean-up), a refusal's message after the clean-up with the bell line,
// a notice's line without the bell, a stop quietly with code 255.
[[noreturn]] void end_with_failure(const EncodeFailure& failure);

// Runs `work`; a failure it throws ends the run as end_with_failure says, once the
// exception is over (the process ends inside; no exception may be left in flight).
template <class Work>
void run_or_end(Work&& work) {
    std::optional<EncodeFailure> failed;
    try {
        work();
    } catch (const EncodeFailure& failure) {
        failed = failure;
    }
    if (failed) end_with_failure(*failed);
}

// The single exit path: closes the run's output (deleting a failed one), puts the
// terminal back, prints the recorded message and the bell line, ends. (The input and
// the converter's file went with the encode that read them.)
[[noreturn]] void exit_program(int code);

// Test hook, null in the program. When set, exit_program first calls it with its code;
// a hook that leaves by an exception gives control back to an in-process caller (the
// command line's fuzz target), which then does the clean-up itself. A hook that returns changes
// nothing.
extern void (*exit_hook)(int code);

// Calendar time in whole seconds.
int64_t now_seconds();

// Puts the record back to its start state (tests).
void reset_run_state();
