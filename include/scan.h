// The scan driver.
#pragma once

int mcus_per_row();
int mcu_rows();
// One complete scan: assemble, transform and code every MCU, with restart markers.
void encode_scan();
