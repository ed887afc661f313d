// Run driver: the order of a run and the completion of the input name.
#pragma once

// The whole run; ends through exit_program and never returns.
[[noreturn]] void tk_main(int argc, char** argv);

void print_banner();

// Completes settings.input_name: ".RGB" when the name has no extension, ".Q0" when that
// file is missing or exactly 48 bytes long. Ends the run when neither exists.
void resolve_input_name();
