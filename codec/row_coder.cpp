// The fast entropy coder: one MCU row of quantized coefficients at a time, through the
// kernels of row_coder_kernels.h, in the build for this CPU.
#include "row_coder.h"

#include "block_coder.h"
#include "huffman.h"
#include "mcu_row.h"
#include "output_stream.h"
#include "scan.h"

#include "row_coder_kernels.h"

namespace {

constexpr int kMaxBlocks = 10;

CodeLookup lookups[2 * kMaxBlocks];
const HuffmanCodeTable* lookup_source[2 * kMaxBlocks];
int lookup_count = 0;
BlockPlan plans[kMaxBlocks];
int plan_blocks = 0;

uint32_t code_field(const HuffmanCodeTable& table, int symbol) {
    const int k = table.symbol_index[symbol];
    const uint32_t size = table.code_size[k];
    const uint32_t code = table.code[k] & ((1u << size) - 1);
    return size << 16 | code;
}

const CodeLookup* lookup_for(const HuffmanCodeTable* table) {
    for (int i = 0; i < lookup_count; ++i)
        if (lookup_source[i] == table) return &lookups[i];
    CodeLookup& l = lookups[lookup_count];
    lookup_source[lookup_count++] = table;
    for (int s = 0; s < 256; ++s) l.field[s] = code_field(*table, s);
    return &l;
}

bool bmi2_build_supported() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();  // may run before the library's own constructor
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
           __builtin_cpu_supports("lzcnt");
#else
    return false;
#endif
}

void code_row_writing_portable(const int16_t* coefficients, int columns, const BlockPlan* plans, int blocks) {
    code_row_writing(coefficients, columns, plans, blocks);
}

void count_row_portable(const int16_t* coefficients, int columns, const BlockPlan* plans, int blocks) {
    count_row(coefficients, columns, plans, blocks);
}

RowCoderPath path_in_use = bmi2_build_supported() ? RowCoderPath::Bmi2 : RowCoderPath::Portable;

}  // namespace

uint64_t nonzero_bitmap(const int16_t* zigzag) { return block_nonzero_bitmap(zigzag); }

bool row_coder_path_supported(RowCoderPath path) { return path == RowCoderPath::Portable || bmi2_build_supported(); }

bool set_row_coder_path(RowCoderPath path) {
    if (!row_coder_path_supported(path)) return false;
    path_in_use = path;
    return true;
}

RowCoderPath row_coder_path() { return path_in_use; }

void prepare_row_coder() {
    lookup_count = 0;
    plan_blocks = blocks_per_mcu;
    for (int b = 0; b < plan_blocks; ++b) {
        const McuBlockEntry& e = mcu_blocks[b];
        plans[b] = BlockPlan{lookup_for(e.dc_table), lookup_for(e.ac_table), e.dc_table->count,
                             e.ac_table->count, e.last_dc};
    }
}

void code_mcu_row(const int16_t* coefficients) { code_mcus(coefficients, mcus_per_row()); }

void code_mcus(const int16_t* coefficients, int count) {
    const bool bmi2 = path_in_use == RowCoderPath::Bmi2;
    const RowKernel kernel = output_stream.counting_mode ? (bmi2 ? count_row_bmi2 : count_row_portable)
                                                         : (bmi2 ? code_row_writing_bmi2 : code_row_writing_portable);
    kernel(coefficients, count, plans, plan_blocks);
}
