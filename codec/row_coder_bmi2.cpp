// The fast entropy coder built for CPUs with AVX2, BMI1, BMI2 and LZCNT. Only called
// when the CPU reports all four.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,bmi,bmi2,lzcnt"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,bmi,bmi2,lzcnt")
#endif

#define TK_ROW_CODER_AVX2 1
#include "codec/row_coder_kernels.h"

// The kernels sit in an anonymous namespace, so this file has its own copy of each. These wrappers
// give that copy the names that row_coder.cpp calls when the path is Bmi2.
void code_row_writing_bmi2(OutputStream& stream, const int16_t* coefficients, int columns, const BlockPlan* plans,
                           int blocks) {
    code_row_writing(stream, coefficients, columns, plans, blocks);
}

// Counting only: updates the plan's symbol counts and DC predictors.
void count_row_bmi2(const int16_t* coefficients, int columns, const BlockPlan* plans, int blocks) {
    count_row(coefficients, columns, plans, blocks);
}

void precode_row_bmi2(const int16_t* coefficients, int columns, const BlockPlan* plans, int blocks,
                      RawBitState& state) {
    precode_row(coefficients, columns, plans, blocks, state);
}

void count_and_record_row_bmi2(const int16_t* coefficients, int columns, const BlockPlan* plans, int blocks,
                               RecordCursor& cursor) {
    count_and_record_row(coefficients, columns, plans, blocks, cursor);
}

void replay_row_bmi2(OutputStream& stream, ReplayCursor& cursor, int columns, const BlockPlan* plans, int blocks,
                     const DcFix* fix) {
    replay_row(stream, cursor, columns, plans, blocks, fix);
}

// The replay into raw bytes, as precode_row_bmi2 leaves them.
void replay_row_raw_bmi2(RawBitState& state, ReplayCursor& cursor, int columns, const BlockPlan* plans, int blocks,
                         const DcFix* fix) {
    replay_row_raw(state, cursor, columns, plans, blocks, fix);
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
