// What the fast entropy coder works from, shared by its builds for different CPUs.
// Private to codec/.
#pragma once
#include <cstdint>

#include "output/output_stream.h"

// For each symbol: the code shifted up by the symbol's category (its low four bits),
// which leaves room for the extra bits of a coefficient of that category, in the low 32
// bits; the code length plus the category in the high 32 bits. A field and its size are
// then one load, and the extra bits go in with one or. A symbol the table has no code for
// gets a code length of 32 that no code has (kNoCode): it is put like any field (zero
// bits), which costs nothing in the coding loop, and the entries of each block are
// or-ed together and looked at once at its end, before a byte of the block can reach
// the file: the run stops there. (Real sizes, at most 16 + 11, never set bit 5 of the
// size however they are or-ed.)
struct CodeLookup {
    uint64_t field[256];
};
inline constexpr uint64_t kNoCode = uint64_t{32} << 32;

// The most bits one field of a block gives: a code of 16 bits and 11 extra bits; and
// the most a block can give before the run stops at a symbol without a code, whose
// fields are 32 bits and 11 extra bits.
inline constexpr int kMaxFieldBits = 16 + 11;
inline constexpr int kMaxFieldBitsWithoutCode = 32 + 11;

// Ends the run: the coder met a symbol without a code, which only pixels other than
// the ones counted for the tables can give.
[[noreturn, gnu::cold]] void stop_at_symbol_without_code();

// One block of the MCU: its tables, its symbol counts and its DC predictor.
struct BlockPlan {
    const CodeLookup* dc = nullptr;
    const CodeLookup* ac = nullptr;
    int32_t* dc_count = nullptr;
    int32_t* ac_count = nullptr;
    int16_t* last_dc = nullptr;
};

// A raw byte sink between calls: whole bytes stored up to out, then the low `bits`
// (0..7) bits of pending.
struct RawBitState {
    uint64_t pending;
    int bits;
    uint8_t* out;
};

// Where a counting pass keeps the symbols it counts: the next symbol byte, the extra
// bits (the low `bits` bits of pending, then whole bytes from `extras` on).
struct RecordCursor {
    uint8_t* symbols;
    uint64_t pending;
    int bits;
    uint8_t* extras;
};
// Where coding them again stands: the next symbol, the extra bits from bit `extra_bit`
// of `extras` on.
struct ReplayCursor {
    const uint8_t* symbols;
    const uint8_t* extras;
    uint64_t extra_bit;
};
// The DC values of the first MCU of a row that was counted from predictors of 0, and the
// true predictors, by the MCU's predictor index.
inline constexpr int kMaxFixPredictors = 4;
struct DcFix {
    int predictor_of_block[kMaxMcuBlocks];
    int16_t first_value[kMaxFixPredictors];
    int16_t predictor[kMaxFixPredictors];
};

class OutputStream;

// Codes `columns` MCUs of `blocks` blocks each into `stream`, or counts their symbols,
// as code_mcus describes.
using RowKernel = void (*)(OutputStream& stream, const int16_t* coefficients, int columns, const BlockPlan* plans,
                           int blocks);
using CountKernel = void (*)(const int16_t* coefficients, int columns, const BlockPlan* plans, int blocks);

// The build for CPUs with AVX2, BMI1, BMI2 and LZCNT: variable shifts that take any
// register, a count of leading zeros without a test for zero, and the nonzero bitmap
// 32 coefficients at a time.
void code_row_writing_bmi2(OutputStream& stream, const int16_t* coefficients, int columns, const BlockPlan* plans,
                           int blocks);
void count_row_bmi2(const int16_t* coefficients, int columns, const BlockPlan* plans, int blocks);
void precode_row_bmi2(const int16_t* coefficients, int columns, const BlockPlan* plans, int blocks,
                      RawBitState& state);
void count_and_record_row_bmi2(const int16_t* coefficients, int columns, const BlockPlan* plans, int blocks,
                               RecordCursor& cursor);
void replay_row_bmi2(OutputStream& stream, ReplayCursor& cursor, int columns, const BlockPlan* plans, int blocks,
                     const DcFix* fix);
void replay_row_raw_bmi2(RawBitState& state, ReplayCursor& cursor, int columns, const BlockPlan* plans, int blocks,
                         const DcFix* fix);
