/*
 * Process entry point: passes the command line straight to the run driver.
 */
#include "app/driver.h"

// tk_main never returns, so main needs no return statement of its own.
int main(int argc, char** argv) { tk_main(argc, argv); }
