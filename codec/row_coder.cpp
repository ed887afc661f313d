// The fast entropy coder: one MCU row of quantized coefficients at a time, through the
// kernels of row_coder_kernels.h, in the build for this CPU.
#include "codec/row_coder.h"

#include "codec/block_coder.h"
#include "codec/frame_plan.h"
#include "base/cpu_features.h"
#include "codec/huffman.h"
#include "codec/mcu_row.h"
#include "base/messages.h"
#include "output/output_stream.h"
#include "base/failure.h"
#include "codec/scan.h"

#include "codec/row_coder_kernels.h"

namespace {

constexpr int kMaxBlocks = kMaxMcuBlocks;

}  // namespace

// The scan's coder set-up. The lookups are shared between blocks that use the same Huffman table.
// The BlockPlans point into these lookups and into the scan's counts and predictors.
struct RowCoderPlan {
    // Room for two lookups a block: each block adds at most one DC lookup and one AC lookup.
    CodeLookup lookups[2 * kMaxBlocks];
    const HuffmanCodeTable* lookup_source[2 * kMaxBlocks];
    int lookup_count = 0;
    BlockPlan plans[kMaxBlocks];
    int plan_blocks = 0;
    // The distinct DC predictors of the MCU's blocks, and which one each block uses.
    int16_t* predictors[kMaxPredictors];
    int predictor_count = 0;
    int predictor_of_block[kMaxBlocks];
    int mcus_per_row = 0;
};

// Defined here, where RowCoderPlan is a complete type, so the unique_ptr can delete it.
void RowCoderPlanDeleter::operator()(RowCoderPlan* plan) const { delete plan; }

namespace {

// Builds a 64-bit field. The high 32 bits hold the code length plus the category, which is the
// number of extra bits. The low bits hold the code shifted left by the category, so that or-ing in
// the extra bits gives one put. For example, code 101 of length 3 for symbol 0x23 (category 3)
// gives size 6 and bits 101000. A symbol without a code keeps kNoCode, which the kernels test
// after each block.
uint64_t code_field(const HuffmanCodeTable& table, int symbol) {
    const int category = symbol & 15;
    const int k = table.symbol_index[symbol];
    const uint64_t size = table.code_size[k];
    if (size == 0) return kNoCode | static_cast<uint64_t>(category) << 32;
    // The mask keeps only the code's low `size` bits.
    const uint64_t code = table.code[k] & ((1u << size) - 1);
    return (size + static_cast<uint64_t>(category)) << 32 | code << category;
}

// A linear search by table pointer, so a table shared by several blocks is expanded only once.
const CodeLookup* lookup_for(RowCoderPlan& plan, const HuffmanCodeTable* table) {
    for (int i = 0; i < plan.lookup_count; ++i)
        if (plan.lookup_source[i] == table) return &plan.lookups[i];
    CodeLookup& l = plan.lookups[plan.lookup_count];
    plan.lookup_source[plan.lookup_count++] = table;
    // All 256 symbols are filled, including those the table has no code for.
    for (int s = 0; s < 256; ++s) l.field[s] = code_field(*table, s);
    return &l;
}

// These wrappers give the portable kernels the same signatures as the _bmi2 ones, so code_mcus can
// pick either through one function pointer.
void code_row_writing_portable(OutputStream& stream, const int16_t* coefficients, int columns,
                               const BlockPlan* plans, int blocks) {
    code_row_writing(stream, coefficients, columns, plans, blocks);
}

void count_row_portable(const int16_t* coefficients, int columns, const BlockPlan* plans, int blocks) {
    count_row(coefficients, columns, plans, blocks);
}

// Process-wide: the CPU decides it; only tests and benchmarks choose another build.
RowCoderPath path_in_use = cpu_features().avx2_bmi2 ? RowCoderPath::Bmi2 : RowCoderPath::Portable;

}  // namespace

uint64_t nonzero_bitmap(const int16_t* zigzag) { return block_nonzero_bitmap(zigzag); }

// The kernels call this when a coded field carries kNoCode. It raises the refusal
// kMsgInputChanged.
void stop_at_symbol_without_code() { throw_refusal(kMsgInputChanged); }

// The portable build is always supported; the Bmi2 build needs avx2_bmi2.
bool row_coder_path_supported(RowCoderPath path) { return path == RowCoderPath::Portable || cpu_features().avx2_bmi2; }

bool set_row_coder_path(RowCoderPath path) {
    if (!row_coder_path_supported(path)) return false;
    path_in_use = path;
    return true;
}

RowCoderPath row_coder_path() { return path_in_use; }

// Blocks whose last_dc pointers are equal share one predictor index. For example, blocks using
// predictors A, A, B, C get indexes 0, 0, 1, 2, and predictor_count becomes 3.
RowCoderPlanPtr prepare_row_coder(ScanState& state) {
    RowCoderPlanPtr owned(new RowCoderPlan);
    RowCoderPlan& plan = *owned;
    plan.plan_blocks = state.blocks_per_mcu;
    plan.mcus_per_row = state.plan->mcus_per_row();
    for (int b = 0; b < plan.plan_blocks; ++b) {
        const McuBlockEntry& e = state.mcu_blocks[b];
        plan.plans[b] = BlockPlan{lookup_for(plan, e.dc_table), lookup_for(plan, e.ac_table), e.dc_table->count,
                                  e.ac_table->count, e.last_dc};
        int i = 0;
        while (i < plan.predictor_count && plan.predictors[i] != e.last_dc) ++i;
        if (i == plan.predictor_count) plan.predictors[plan.predictor_count++] = e.last_dc;
        plan.predictor_of_block[b] = i;
    }
    return owned;
}

// The number of bits is rounded up to whole bytes, then 16 bytes are added: 8 for the last store
// and 8 for the word that append_raw_bits reads past the data.
size_t precoded_byte_room(const RowCoderPlan& plan, int mcus) {
    // A block gives at most 64 fields of kMaxFieldBits; the block where the run stops at
    // a symbol without a code may give more. Then the last 8-byte store, and the word
    // that appending reads beyond the last 7 bytes.
    const size_t stopping_block_extra = 64 * (kMaxFieldBitsWithoutCode - kMaxFieldBits);
    const size_t bits = static_cast<size_t>(mcus) * static_cast<size_t>(plan.plan_blocks) * 64 * kMaxFieldBits +
                        stopping_block_extra;
    return (bits + 7) / 8 + 16;
}

void begin_precoding(const RowCoderPlan& plan, PrecodedMcus& p, const int16_t* previous_mcu) {
    p.end = p.bytes;
    p.pending = 0;
    p.bits = 0;
    for (int i = 0; i < kMaxPredictors; ++i) p.last_dc[i] = 0;
    // The DC value is at zigzag position 0 of each block. When several blocks share a predictor,
    // later writes overwrite earlier ones.
    if (previous_mcu == nullptr) return;
    // Blocks of one component come in order, so the last one's DC is what remains.
    for (int b = 0; b < plan.plan_blocks; ++b) p.last_dc[plan.predictor_of_block[b]] = previous_mcu[64 * b];
}

// Works on a copy of the BlockPlans whose last_dc points into p.last_dc, so precoding never
// touches the scan's predictors. Repeated calls carry on from p's pending bits.
void precode_mcus(const RowCoderPlan& plan, PrecodedMcus& p, const int16_t* coefficients, int count) {
    const int plan_blocks = plan.plan_blocks;
    BlockPlan local[kMaxBlocks];
    for (int b = 0; b < plan_blocks; ++b) {
        local[b] = plan.plans[b];
        local[b].last_dc = &p.last_dc[plan.predictor_of_block[b]];
    }
    RawBitState state{p.pending, p.bits, p.end};
    if (path_in_use == RowCoderPath::Bmi2)
        precode_row_bmi2(coefficients, count, local, plan_blocks, state);
    else
        precode_row(coefficients, count, local, plan_blocks, state);
    p.pending = state.pending;
    p.bits = state.bits;
    p.end = state.out;
}

// The bits go in first, stuffed according to where they land in the stream; only then are the
// scan's predictors set from p.
void append_precoded(OutputStream& out, const RowCoderPlan& plan, const PrecodedMcus& p) {
    append_raw_bits(out, p.bytes, static_cast<size_t>(p.end - p.bytes), p.pending, p.bits);
    for (int i = 0; i < plan.predictor_count; ++i) *plan.predictors[i] = p.last_dc[i];
}

// DcFix uses the same predictor indexes as PrecodedMcus.
static_assert(kMaxFixPredictors == kMaxPredictors, "one predictor table size");

// For example, 40 MCUs of 6 blocks need 15360 + 8 = 15368 symbol bytes.
size_t record_symbol_room(const RowCoderPlan& plan) {
    // At most 64 symbols a block (a DC symbol and one for each AC value, or fewer with
    // the runs), 8 bytes more for the last store.
    return static_cast<size_t>(plan.mcus_per_row) * static_cast<size_t>(plan.plan_blocks) * 64 + 8;
}

// For example, 40 MCUs of 6 blocks need 15360 × 11 / 8 + 16 = 21136 bytes.
size_t record_extra_room(const RowCoderPlan& plan) {
    // At most 11 extra bits for each of them.
    return static_cast<size_t>(plan.mcus_per_row) * static_cast<size_t>(plan.plan_blocks) * 64 * 11 / 8 + 16;
}

// Passes plan.plans directly, so the scan's counts and DC predictors advance.
void count_and_record_mcus(const RowCoderPlan& plan, const int16_t* coefficients, int count, RecordCursor& cursor) {
    if (path_in_use == RowCoderPath::Bmi2)
        count_and_record_row_bmi2(coefficients, count, plan.plans, plan.plan_blocks, cursor);
    else
        count_and_record_row(coefficients, count, plan.plans, plan.plan_blocks, cursor);
}

void replay_mcus(OutputStream& out, const RowCoderPlan& plan, ReplayCursor& cursor, int count, const DcFix* fix) {
    if (path_in_use == RowCoderPath::Bmi2)
        replay_row_bmi2(out, cursor, count, plan.plans, plan.plan_blocks, fix);
    else
        replay_row(out, cursor, count, plan.plans, plan.plan_blocks, fix);
}

void replay_mcus_raw(const RowCoderPlan& plan, PrecodedMcus& p, ReplayCursor& cursor, int count, const DcFix* fix) {
    RawBitState state{p.pending, p.bits, p.end};
    if (path_in_use == RowCoderPath::Bmi2)
        replay_row_raw_bmi2(state, cursor, count, plan.plans, plan.plan_blocks, fix);
    else
        replay_row_raw(state, cursor, count, plan.plans, plan.plan_blocks, fix);
    p.pending = state.pending;
    p.bits = state.bits;
    p.end = state.out;
}

void get_dc_predictors(const RowCoderPlan& plan, int16_t* values) {
    for (int i = 0; i < plan.predictor_count; ++i) values[i] = *plan.predictors[i];
}

void set_dc_predictors(const RowCoderPlan& plan, const int16_t* values) {
    for (int i = 0; i < plan.predictor_count; ++i) *plan.predictors[i] = values[i];
}

// A predictor pointer's offset from state.dc_predictors is its component index. That offset
// selects the value from by_component.
void dc_by_predictor(const RowCoderPlan& plan, const ScanState& state, const int16_t* by_component,
                     int16_t* values) {
    for (int i = 0; i < plan.predictor_count; ++i)
        values[i] = by_component[plan.predictors[i] - state.dc_predictors];
}

void make_dc_fix(const RowCoderPlan& plan, const ScanState& state, const int16_t* first_values,
                 const int16_t* predictors, DcFix& fix) {
    for (int b = 0; b < plan.plan_blocks; ++b) fix.predictor_of_block[b] = plan.predictor_of_block[b];
    for (int i = 0; i < plan.predictor_count; ++i) {
        // The component index comes from the same pointer offset as in dc_by_predictor.
        const auto component = static_cast<size_t>(plan.predictors[i] - state.dc_predictors);
        fix.first_value[i] = first_values[component];
        fix.predictor[i] = predictors[component];
    }
}

void code_mcu_row(OutputStream& out, const RowCoderPlan& plan, const int16_t* coefficients) {
    code_mcus(out, plan, coefficients, plan.mcus_per_row);
}

void code_mcus(OutputStream& out, const RowCoderPlan& plan, const int16_t* coefficients, int count) {
    const bool bmi2 = path_in_use == RowCoderPath::Bmi2;
    // Counting mode only bumps the counts and predictors; the bit writer in `out` is left
    // untouched.
    if (out.counting_mode) {
        const CountKernel kernel = bmi2 ? count_row_bmi2 : count_row_portable;
        kernel(coefficients, count, plan.plans, plan.plan_blocks);
        return;
    }
    const RowKernel kernel = bmi2 ? code_row_writing_bmi2 : code_row_writing_portable;
    kernel(out, coefficients, count, plan.plans, plan.plan_blocks);
}
