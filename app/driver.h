// Run driver: the order of a run and the completion of the input name.
#pragma once
#include <cstdint>

class ConsoleEvents;

// The whole run; ends through exit_program and never returns. The run's events go to
// `events` (the process's console events unless a test gives its own).
[[noreturn]] void tk_main(int argc, char** argv);
[[noreturn]] void tk_main(int argc, char** argv, ConsoleEvents& events);

void print_banner();

// "Encode time      : hh:mm:ss" for a run from t0 to t1 (seconds); a clock set back
// during the run counts one day more.
void print_encode_time(int64_t t0, int64_t t1);
