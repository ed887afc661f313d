// The two stages of the scan for one MCU row, written plainly in terms of the per-MCU
// operations: assemble, transform, quantize; then code block by block.
#include "codec/mcu_row.h"

#include "codec/block_coder.h"
#include "codec/dct.h"
#include "codec/frame_plan.h"
#include "codec/mcu.h"
#include "codec/scan.h"
#include "codec/transform_row.h"

namespace {

using AssembleFn = void (*)(RowSource&, McuSamples&, int16_t, int16_t);

// Picks the sample assembly by the number of blocks in an MCU: 1 block takes assemble_mcu_mono, 3
// take assemble_mcu_h1v1, 4 take assemble_mcu_h2v1, and every other count takes assemble_mcu_h2v2.
AssembleFn assembly_for(int blocks) {
    switch (blocks) {
        case 1: return assemble_mcu_mono;
        case 3: return assemble_mcu_h1v1;
        case 4: return assemble_mcu_h2v1;
        default: return assemble_mcu_h2v2;
    }
}

}  // namespace

// Multiplies MCUs per row by blocks per MCU by 64 values per block. For example, 40 MCUs of 6
// blocks give 15360 coefficients.
int mcu_row_coefficient_count(const ScanState& state) {
    return state.plan->mcus_per_row() * state.blocks_per_mcu * 64;
}

void transform_mcu_row_plain(RowSource& source, ScanState& state, int16_t row, int16_t* out) {
    // The assembly depends only on blocks_per_mcu, so it is chosen once for the whole row.
    const AssembleFn assemble = assembly_for(state.blocks_per_mcu);
    const int columns = state.plan->mcus_per_row();
    for (int c = 0; c < columns; ++c) {
        assemble(source, state.samples, static_cast<int16_t>(c), row);
        forward_dct_mcu(state.samples, state.blocks_per_mcu);
        for (int b = 0; b < state.blocks_per_mcu; ++b) {
            // The steps are stored in zigzag order, so q[k] pairs with zigzag position k. The
            // sample it divides sits at natural index zigzag_order[k].
            const uint16_t* q = state.mcu_blocks[b].quant;
            for (int k = 0; k < 64; ++k)
                out[k] = quantize_coefficient(state.samples[b][zigzag_order[k]], static_cast<int16_t>(q[k]));
            // Each block takes 64 consecutive values, MCU after MCU, which is the layout
            // entropy_code_mcu_row walks.
            out += 64;
        }
    }
}

// Blocks are coded strictly in buffer order, because encode_quantized_block uses the DC predictor
// of each block's entry and moves it on.
void entropy_code_mcu_row(OutputStream& out, ScanState& state, const int16_t* coefficients) {
    const int columns = state.plan->mcus_per_row();
    for (int c = 0; c < columns; ++c) {
        for (int b = 0; b < state.blocks_per_mcu; ++b) {
            encode_quantized_block(out, coefficients, state.mcu_blocks[b]);
            coefficients += 64;
        }
    }
}
