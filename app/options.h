// Command line and usage screen.
#pragma once
#include "base/settings.h"

// The settings of the console program's run, as the command line sets them.
extern EncoderSettings settings;
// Puts every field back to its start value (used before parsing and by tests).
void reset_settings();

// Fills `settings` from argv[1] onwards and echoes every option. Returns false on a
// malformed option (the driver then reports it). With argc == 1 shows the usage
// screen and ends the run with code 1; a third file name ends the run.
bool parse_command_line(int argc, char** argv);

void print_usage();
