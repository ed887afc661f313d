// Quantization tables synthesized from the quality factor, and the encoder set-up.
#pragma once
#include <cstdint>

// 64 steps in zigzag order.
using QuantTable = uint16_t[64];

// The quantization tables of one encode, in both forms.
struct QuantPlan {
    QuantTable tables[2]{};    // slot 0 luminance, slot 1 chrominance: 1..255, as written
    // The same steps times 16: the divisors of the coefficients, which carry 4 fraction bits.
    QuantTable divisors[2]{};
    int table_count = 0;       // 1 (monochrome) or 2
};

// The parameters of one table, from the quality and the table's caps and top.
struct QuantParameters {
    double quality_scale = 0;  // T: the quality curve's scale
    double top_value = 0;      // M: the step reached at the highest frequency
    int16_t base = 0;          // B: the step at radius 1
    double scale = 0;          // S: stretches the weight curve from B up to M
    double w1 = 0;             // frequency_weight(0, 1)
    int16_t dc_step = 0;
};

double frequency_weight(int16_t u, int16_t v);
QuantParameters quant_parameters_for(int quality, int16_t dc_cap, int16_t base_cap, int16_t top);
uint16_t quant_step(const QuantParameters& p, int16_t u, int16_t v);
// The 64 steps of `p` into `table`, in zigzag order.
void build_quant_table(const QuantParameters& p, QuantTable& table);

// The tables of `quality`: the luminance table alone for monochrome, else both.
QuantPlan build_quant_plan(int quality, bool monochrome);
