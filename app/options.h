// Command line and usage screen.
#pragma once

// Fills `settings` from argv[1] onwards and echoes every option. Returns false on a
// malformed option (the driver then reports it). With argc == 1 shows the usage
// screen and ends the run with code 1; a third file name ends the run.
bool parse_command_line(int argc, char** argv);

void print_usage();
