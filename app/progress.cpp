// Placeholder until the progress display lands.
#include "progress.h"

int16_t rows_until_mark = 0;
void progress_start(int) {}
void progress_tick() {}
int poll_key() { return 0; }
bool interrupt_requested() { return false; }
void keyboard_init() {}
void keyboard_restore() {}
