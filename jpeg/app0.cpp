// Placeholder until the JFIF header lands.
#include "app0.h"

void write_app0() {}
