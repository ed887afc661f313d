// RunState and the one way out of the program.
//
// No operation returns an error to its caller: a failure is reported where it is met,
// through fatal_error (the program's own failure) or disk_error (a failed file
// operation), and the run ends in exit_program.
#pragma once
#include <cstdint>
#include <string>

struct RunState {
    bool error_recorded = false;  // an error was reported; closing the output deletes it
    bool quiet_exit = false;      // end without message and bell (after ESC)
    int32_t abort_status = 0;     // 255 once the user stopped the run
    std::string error_message;    // printed by exit_program
};

extern RunState run_state;

// Stores the prefixed message and ends the run with code 1. The message is plain
// text (Shift-JIS), not a format.
[[noreturn]] void fatal_error(const char* message);

// Prints the disk-error prefix and the system's text for errno on stderr, records
// the error. Does not end the run.
void report_disk_error();

// After a failed file operation: does nothing when an error is already recorded
// (the exit path is running); otherwise reports it and ends the run with code 1.
void disk_error();
// The same, with `subject` (what failed, such as "TMP=/x") between the prefix and the
// system's text.
void disk_error_about(const std::string& subject);

// The user stopped the run (ESC, or a stop signal met in a blocking wait): leaves
// quietly through the exit path with code 255.
[[noreturn]] void end_as_stop();

// The single exit path: frees, closes (deleting a failed output), removes the
// converter's temporary file, prints the recorded message and the bell line, ends.
[[noreturn]] void exit_program(int code);

// Test hook, null in the program. When set, exit_program first calls it with its code;
// a hook that leaves by an exception gives control back to an in-process caller (the
// fuzz targets), which then does the clean-up itself. A hook that returns changes
// nothing.
extern void (*exit_hook)(int code);

// A second stage of the scan beside the main thread (the entropy stage on a thread of
// its own, or a helper process of the counting pass). While `stop` is set, exit_program
// on the main thread calls it first; it returns once the other stage can no longer
// touch the run's files or records (finished, or parked for good). nullptr clears it.
void set_second_stage_stop(void (*stop)());
// On the main thread: the start of the exit path. Stops the second stage, if one runs,
// and clears it; from here on a failure met on the other side goes unreported. The
// exit path calls it first, and so do the ways into it that print something before
// (the ESC line feed, the report of a disk error), so that the other stage's progress
// marks are all out before that.
void stop_second_stage();

// exit_program on the calling thread calls `divert` instead of ending the run there;
// divert must not return (it hands the ending to the main thread, or ends a helper
// process). A disk error met on such a thread is still reported first, unless the
// main thread is ending the run already. nullptr clears it.
void divert_exit_on_this_thread(void (*divert)(int code));

// errno of the last disk error that report_disk_error printed.
int last_reported_errno();

// Calendar time in whole seconds.
int64_t now_seconds();

// Puts the record back to its start state (tests).
void reset_run_state();
