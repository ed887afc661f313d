// Placeholder until block coding lands.
#include "block_coder.h"

McuBlockEntry mcu_blocks[10];
int blocks_per_mcu = 0;
HuffmanCodeTable* current_table = nullptr;
