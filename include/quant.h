// Quantization tables synthesized from the quality factor, and the encoder set-up.
#pragma once
#include <cstdint>

// 64 steps in zigzag order.
using QuantTable = uint16_t[64];

extern QuantTable quant_tables[2];  // slot 0 luminance, slot 1 chrominance: 1..255, as written
// The same steps times 16: the divisors of the coefficients, which carry 4 fraction bits.
extern QuantTable quant_divisors[2];
extern int quant_table_count;       // 1 (monochrome) or 2
extern QuantTable quant_work_table; // the table build_quant_table writes

// The parameters of the table under construction, set by build_quant_table and read
// by quant_step.
struct QuantParameters {
    double quality_scale = 0;  // T: the quality curve's scale
    double top_value = 0;      // M: the step reached at the highest frequency
    int16_t base = 0;          // B: the step at radius 1
    double scale = 0;          // S: stretches the weight curve from B up to M
    double w1 = 0;             // frequency_weight(0, 1)
    int16_t dc_step = 0;
};
extern QuantParameters quant_parameters;

double frequency_weight(int16_t u, int16_t v);
uint16_t quant_step(int16_t u, int16_t v);
void build_quant_table(int16_t dc_cap, int16_t base_cap, int16_t top);

// Once per encode, before anything is written: the quantization tables in both forms,
// the Huffman working tables with their codes, the component list and the blocks of
// one MCU. The segment writers only write what this set up.
void setup_coding_tables();
