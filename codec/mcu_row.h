// The scan works one MCU row at a time in two stages:
//   transform: pixels -> colour conversion -> blocks -> forward DCT -> quantization,
//   entropy:   quantized blocks -> Huffman symbols and extra bits -> output bytes.
// Between them lies one MCU row of quantized coefficients: for each MCU from the left,
// for each of its blocks_per_mcu blocks, 64 signed 16-bit values in zigzag order.
// The plain per-pixel, per-block operations (assemble_mcu_*, forward_dct_mcu,
// encode_mcu) stay the definition; these stages must give exactly their result.
#pragma once
#include <cstdint>

// Values in one MCU row's coefficient buffer.
struct ScanState;
int mcu_row_coefficient_count(const ScanState& state);

// Transforms MCU row `row` into `out` (mcu_row_coefficient_count values). Reads the
// pixels from `source` in the order of the plain assembly, so band loads and
// progress ticks happen exactly as they do there.
class RowSource;
void transform_mcu_row(RowSource& source, ScanState& state, int16_t row, int16_t* out);

// Codes one MCU row of quantized coefficients (or counts its symbols in counting mode),
// updating the DC predictors, exactly as encode_mcu does block by block.
class OutputStream;
void entropy_code_mcu_row(OutputStream& out, ScanState& state, const int16_t* coefficients);

// Codes one block of quantized coefficients in zigzag order with the tables and DC
// predictor of `entry`.
struct McuBlockEntry;
void encode_quantized_block(OutputStream& out, const int16_t* zigzag, const McuBlockEntry& entry);
