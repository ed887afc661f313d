// Block entropy coding: quantization, DC differences, AC run/size symbols.
#pragma once
#include <cstdint>

#include "codec/huffman.h"
#include "codec/mcu.h"
#include "codec/quant.h"

struct McuBlockEntry {
    const uint16_t* quant = nullptr;     // divisors of the plan: zigzag order, steps * 16
    HuffmanCodeTable* dc_table = nullptr;
    HuffmanCodeTable* ac_table = nullptr;
    int16_t* last_dc = nullptr;          // the component's DC predictor
};

// Natural index of each zigzag position (T.81 Figure A.6).
extern const uint8_t zigzag_order[64];

int16_t quantize_coefficient(int16_t coefficient, int16_t step);
// Returns the category of a nonzero value and rewrites it so that its low `category`
// bits are the extra bits.
int magnitude_category(int16_t& value);
// Puts the code of `symbol` in `table` (in counting mode, counts it there).
class OutputStream;
void emit_symbol(OutputStream& out, HuffmanCodeTable& table, uint8_t symbol);
void encode_dc(OutputStream& out, HuffmanCodeTable& table, int16_t difference);
void encode_ac(OutputStream& out, HuffmanCodeTable& table, int run, int16_t value);
struct ScanState;
// Codes the blocks of state.samples (transformed) with the MCU layout of `state`.
void encode_mcu(OutputStream& out, ScanState& state);
// Completes the byte with 1-bits and zeroes the DC predictors.
void reset_for_restart(OutputStream& out, ScanState& state);
