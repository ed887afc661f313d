// Run driver: the order of a run and the completion of the input name.
#pragma once
#include <cstdint>

// The whole run; ends through exit_program and never returns.
[[noreturn]] void tk_main(int argc, char** argv);

void print_banner();

// Completes settings.input_name: ".RGB" when the name has no extension, ".Q0" when that
// file is missing or exactly 48 bytes long. Ends the run when neither exists, and
// refuses a completed name that does not fit the platform's path limit.
void resolve_input_name();

// "Encode time      : hh:mm:ss" for a run from t0 to t1 (seconds); a clock set back
// during the run counts one day more.
void print_encode_time(int64_t t0, int64_t t1);
