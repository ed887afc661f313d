// Placeholder until the run driver lands.
#include "driver.h"

#include "console.h"
#include "run_state.h"

void tk_main(int, char**) {
    console_init();
    exit_program(1);
}
void print_banner() {}
void resolve_input_name() {}
