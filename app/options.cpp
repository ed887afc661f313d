// Placeholder until the command line lands.
#include "options.h"

bool parse_command_line(int, char**) { return true; }
void print_usage() {}
