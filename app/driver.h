// Run driver: the order of a run and the completion of the input name.
#pragma once
#include <cstdint>

// The whole run; ends through exit_program and never returns.
[[noreturn]] void tk_main(int argc, char** argv);

void print_banner();

// "Encode time      : hh:mm:ss" for a run from t0 to t1 (seconds); a clock set back
// during the run counts one day more.
void print_encode_time(int64_t t0, int64_t t1);
