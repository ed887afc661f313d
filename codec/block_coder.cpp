// Block entropy coding: each coefficient is divided by its quantizer step with rounding,
// the DC coefficient is coded as the difference from the component's previous DC value,
// and the 63 AC coefficients are coded in zigzag order as run/size symbols with ZRL and
// EOB. In counting mode (first pass of two-pass coding) every symbol is counted in its
// table instead of written; the extra bits still go to the bit writer, which discards them.
#include "codec/block_coder.h"

#include <cstdlib>

#include "codec/frame_plan.h"
#include "codec/mcu.h"
#include "codec/mcu_row.h"
#include "codec/quant.h"
#include "base/messages.h"
#include "output/output_stream.h"
#include "base/failure.h"

void lay_out_mcu_blocks(const FramePlan& plan, ScanState& state) {
    int i = 0;
    for (int n = 0; n < plan.component_count; ++n) {
        const ComponentSpec& c = plan.components[n];
        for (int b = 0; b < c.v * c.h; ++b) {
            McuBlockEntry& e = state.mcu_blocks[i++];
            e.quant = plan.quant.divisors[c.quant_selector];
            HuffmanTables& tables = state.huffman;
            e.dc_table = &tables.table[find_huffman_table(tables, static_cast<uint16_t>(c.dc_selector))];
            e.ac_table = &tables.table[find_huffman_table(tables, static_cast<uint16_t>(c.ac_selector))];
            e.last_dc = &state.dc_predictors[n];
        }
    }
    state.blocks_per_mcu = i;
}

// Natural index (8 * row + column) of each zigzag position, T.81 Figure A.6.
// Invariant: zigzag_order is a permutation of 0..63 and position 0 is the DC coefficient.
const uint8_t zigzag_order[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

int16_t quantize_coefficient(int16_t coefficient, int16_t step) {
    if (coefficient == 0) return 0;
    const int32_t half = step >> 1;
    const int32_t c = coefficient;
    const int32_t q = c > 0 ? (c + half) / step : (c - half) / step;  // truncates toward zero
    return static_cast<int16_t>(q);
}

int magnitude_category(int16_t& value) {
    const int a = std::abs(static_cast<int>(value));
    int category = 11;
    int test_bit = 1024;
    while (category > 0 && (a & test_bit) == 0) {
        test_bit >>= 1;
        --category;
    }
    // Negative values carry the ones' complement of their magnitude in the low bits.
    if (value < 0) value = static_cast<int16_t>(value - 1);
    return category;
}

void emit_symbol(OutputStream& out, HuffmanCodeTable& table, uint8_t symbol) {
    if (out.counting_mode) {
        ++table.count[symbol];
        return;
    }
    const int k = table.symbol_index[symbol];
    // Only pixels other than the ones counted for the tables give a symbol without a code.
    if (table.code_size[k] == 0) throw_refusal(kMsgInputChanged);
    out.put_bits(static_cast<int16_t>(table.code[k]), table.code_size[k]);
}

void encode_dc(OutputStream& out, HuffmanCodeTable& table, int16_t difference) {
    if (difference == 0) {
        emit_symbol(out, table, 0);
        return;
    }
    const int category = magnitude_category(difference);
    emit_symbol(out, table, static_cast<uint8_t>(category));
    out.put_bits(difference, category);
}

void encode_ac(OutputStream& out, HuffmanCodeTable& table, int run, int16_t value) {
    const int category = magnitude_category(value);
    emit_symbol(out, table, static_cast<uint8_t>(run * 16 + category));
    out.put_bits(value, category);
}

namespace {

constexpr uint8_t kZrl = 0xF0;  // a run of 16 zeros
constexpr uint8_t kEob = 0x00;  // end of block

}  // namespace

void encode_quantized_block(OutputStream& out, const int16_t* zigzag, const McuBlockEntry& entry) {
    const int16_t dc = zigzag[0];
    encode_dc(out, *entry.dc_table, static_cast<int16_t>(dc - *entry.last_dc));
    *entry.last_dc = dc;

    HuffmanCodeTable& ac = *entry.ac_table;
    int run = 0;
    for (int k = 1; k < 64; ++k) {
        const int16_t v = zigzag[k];
        if (v == 0) {
            ++run;
            continue;
        }
        while (run >= 16) {
            emit_symbol(out, ac, kZrl);
            run -= 16;
        }
        encode_ac(out, ac, run, v);
        run = 0;
    }
    if (zigzag[63] == 0) emit_symbol(out, ac, kEob);  // no EOB when the last coefficient is nonzero
}

namespace {

void encode_block(OutputStream& out, const int16_t* block, const McuBlockEntry& entry) {
    int16_t zigzag[64];
    for (int k = 0; k < 64; ++k)
        zigzag[k] = quantize_coefficient(block[zigzag_order[k]], static_cast<int16_t>(entry.quant[k]));
    encode_quantized_block(out, zigzag, entry);
}

}  // namespace

void encode_mcu(OutputStream& out, ScanState& state) {
    for (int i = 0; i < state.blocks_per_mcu; ++i) encode_block(out, state.samples[i], state.mcu_blocks[i]);
}

void reset_for_restart(OutputStream& out, ScanState& state) {
    out.flush_bits();
    for (int16_t& p : state.dc_predictors) p = 0;
}
