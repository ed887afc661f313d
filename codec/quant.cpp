// Quantization tables synthesized from the quality factor, and the encoder set-up.
//
// A step is a logistic function of the radial frequency sqrt(u^2 + v^2): low near the
// DC coefficient, high at the highest frequencies. The quality factor moves the top
// value along a geometric scale (400 at quality 0, `top` at quality 50) and caps the
// low end. Everything is computed in double precision in a fixed order and rounded
// once per step, so the tables are the same on every machine. The set-up that runs
// once per encode also prepares the Huffman working tables and the component list.
#include "codec/quant.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/fixed_point.h"
#include "codec/block_coder.h"
#include "codec/frame_plan.h"
#include "codec/huffman.h"
#include "codec/mcu.h"
#include "base/settings.h"


namespace {

constexpr double kHalfWeightRadius = 5.0;
constexpr double kWeightSlope = -1.0526315789473684;  // -20 / 19
constexpr double kTopAtQualityZero = 400.0;
constexpr double kQualityMidpoint = 50.0;
constexpr int kCapNumerator = 350;
constexpr double kChromaCapFactor = 1.5;
constexpr int16_t kLumaTop = 42;
constexpr int16_t kChromaTop = 63;

// Zigzag position of each natural index 8 * v + u (the inverse of the JPEG zigzag
// sequence).
constexpr uint8_t kZigzagPosition[64] = {
    0,  1,  5,  6,  14, 15, 27, 28,  //
    2,  4,  7,  13, 16, 26, 29, 42,  //
    3,  8,  12, 17, 25, 30, 41, 43,  //
    9,  11, 18, 24, 31, 40, 44, 53,  //
    10, 19, 23, 32, 39, 45, 52, 54,  //
    20, 22, 33, 38, 46, 51, 55, 60,  //
    21, 34, 37, 47, 50, 56, 59, 61,  //
    35, 36, 48, 49, 57, 58, 62, 63,
};

uint16_t limit_step(int step) { return static_cast<uint16_t>(std::clamp(step, 1, 255)); }

}  // namespace

double frequency_weight(int16_t u, int16_t v) {
    const double r = std::sqrt(static_cast<double>(u * u + v * v));
    return 1.0 / (std::exp((r - kHalfWeightRadius) * kWeightSlope) + 1.0);
}

uint16_t quant_step(const QuantParameters& p, int16_t u, int16_t v) {
    if (u + v == 0) return limit_step(p.dc_step);
    const double x = (frequency_weight(u, v) - p.w1) * p.scale;
    return limit_step(static_cast<int>(round_half_away(x)) + p.base);
}

QuantParameters quant_parameters_for(int quality, int16_t dc_cap, int16_t base_cap, int16_t top) {
    QuantParameters p;
    const int q = quality;
    if (q == 100) {
        p.base = 1;
        p.dc_step = 1;
    } else {
        p.quality_scale = kQualityMidpoint / std::log(kTopAtQualityZero / top);
        p.top_value = top * std::exp(static_cast<double>(50 - q) / p.quality_scale);
        const int m = static_cast<int>(round_half_away(p.top_value));
        p.dc_step = static_cast<int16_t>(std::min<int>(m, dc_cap));
        p.base = static_cast<int16_t>(std::min<int>(m, base_cap));
        p.w1 = frequency_weight(0, 1);
        p.scale = (p.top_value - p.base) / (frequency_weight(7, 7) - p.w1);
    }
    return p;
}

void build_quant_table(const QuantParameters& p, QuantTable& table) {
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u)
            table[kZigzagPosition[8 * v + u]] = quant_step(p, static_cast<int16_t>(u), static_cast<int16_t>(v));
}

QuantPlan build_quant_plan(int quality, bool monochrome) {
    QuantPlan plan;
    const int luma_cap = kCapNumerator / quality;
    const auto luma = static_cast<int16_t>(luma_cap);
    build_quant_table(quant_parameters_for(quality, luma, luma, kLumaTop), plan.tables[0]);
    if (monochrome) {
        plan.table_count = 1;
    } else {
        plan.table_count = 2;
        const auto chroma_cap = static_cast<int16_t>(round_half_away(luma_cap * kChromaCapFactor));
        build_quant_table(quant_parameters_for(quality, chroma_cap, chroma_cap, kChromaTop), plan.tables[1]);
    }

    for (int t = 0; t < plan.table_count; ++t)
        for (int k = 0; k < 64; ++k) plan.divisors[t][k] = static_cast<uint16_t>(plan.tables[t][k] << SampleShift);
    return plan;
}

FramePlan build_frame_plan(const EncoderSettings& s, int width, int height) {
    FramePlan plan;
    plan.quant = build_quant_plan(s.quality, s.monochrome);
    plan.width = static_cast<int16_t>(width);
    plan.height = static_cast<int16_t>(height);
    plan.component_count = component_list(s.monochrome, s.sampling, plan.components);
    plan.mcu_width_blocks = plan.components[0].h;
    plan.mcu_height_blocks = plan.components[0].v;
    plan.two_pass = s.two_pass;
    plan.restart = s.restart;
    return plan;
}

void setup_coding_tables(const FramePlan& plan, ScanState& state) {
    state.plan = &plan;
    state.huffman = HuffmanTables{};
    for (int16_t& p : state.dc_predictors) p = 0;
    init_huffman_tables(state.huffman, plan.component_count == 1, plan.two_pass);
    generate_all_codes(state.huffman);
    lay_out_mcu_blocks(plan, state);
}
