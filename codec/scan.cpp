// Placeholder until the scan driver lands.
#include "scan.h"

int mcus_per_row() { return 0; }
int mcu_rows() { return 0; }
void encode_scan() {}
