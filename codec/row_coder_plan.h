// What the fast entropy coder works from, shared by its builds for different CPUs.
// Private to codec/.
#pragma once
#include <cstdint>

// For each symbol: the code length in bits 16..20, the code in the low 16 bits.
struct CodeLookup {
    uint32_t field[256];
};

// One block of the MCU: its tables, its symbol counts and its DC predictor.
struct BlockPlan {
    const CodeLookup* dc = nullptr;
    const CodeLookup* ac = nullptr;
    int32_t* dc_count = nullptr;
    int32_t* ac_count = nullptr;
    int16_t* last_dc = nullptr;
};

// A raw bit sink between calls: pending bits in the low 64 - free bits of buffer, full
// 64-bit words stored at out.
struct RawBitState {
    uint64_t buffer;
    int free;
    uint8_t* out;
};

// Codes (or counts) `columns` MCUs of `blocks` blocks each, as code_mcus describes.
using RowKernel = void (*)(const int16_t* coefficients, int columns, const BlockPlan* plans, int blocks);

// The build for CPUs with AVX2, BMI1, BMI2 and LZCNT: variable shifts that take any
// register, a count of leading zeros without a test for zero, and the nonzero bitmap
// 32 coefficients at a time.
void code_row_writing_bmi2(const int16_t* coefficients, int columns, const BlockPlan* plans, int blocks);
void count_row_bmi2(const int16_t* coefficients, int columns, const BlockPlan* plans, int blocks);
void precode_row_bmi2(const int16_t* coefficients, int columns, const BlockPlan* plans, int blocks,
                      RawBitState& state);
