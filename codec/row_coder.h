// The fast entropy coder of one MCU row: the same symbols, bits and bytes as coding
// the row block by block with encode_quantized_block (or the same symbol counts in
// counting mode), but with a 64-bit bit buffer held in registers, code and extra bits
// merged into one field, and the nonzero coefficients of a block found from a bitmap.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

// The builds of the coder: the portable one, and one for CPUs with AVX2, BMI1, BMI2 and
// LZCNT. Both give the same bytes and counts; the best one the CPU runs is used unless
// a test or a benchmark sets another.
enum class RowCoderPath { Portable, Bmi2 };
bool row_coder_path_supported(RowCoderPath path);
// Sets the build to use; false (and no change) when the CPU cannot run it.
bool set_row_coder_path(RowCoderPath path);
RowCoderPath row_coder_path();

// The coder's set-up for one scan: the code lookups of the Huffman tables that the MCU
// layout of the scan state refers to, each block's tables, counts and DC predictor, and the distinct
// predictors. Built at the start of every scan, after the codes of the pass have been
// generated, and owned by the scan.
struct RowCoderPlan;
struct RowCoderPlanDeleter {
    void operator()(RowCoderPlan* plan) const;
};
using RowCoderPlanPtr = std::unique_ptr<RowCoderPlan, RowCoderPlanDeleter>;
struct ScanState;
RowCoderPlanPtr prepare_row_coder(ScanState& state);

// Codes (or, in counting mode, counts) one MCU row of quantized coefficients, laid out
// as for entropy_code_mcu_row, and updates the DC predictors. Takes the bit writer
// state from `out` and hands it back with fewer than 8 bits pending, so
// put_bits, flush_bits and put_word carry on exactly where it stopped. In counting mode
// only the counts and the DC predictors change: the bit writer is left alone, since
// nothing reaches the file and the next scan starts it afresh.
class OutputStream;
void code_mcu_row(OutputStream& out, const RowCoderPlan& plan, const int16_t* coefficients);
// The same for `count` MCUs of a row, laid out alike: a row coded in parts gives exactly
// the bytes (or counts) of coding it whole.
void code_mcus(OutputStream& out, const RowCoderPlan& plan, const int16_t* coefficients, int count);

// Coding MCUs away from the output stream, on another thread than the one that writes
// it: the bits code_mcus would give from the same DC predictors, kept raw (the stuffing
// depends on where they land in the stream), and the DC predictors after them.
// append_precoded then puts them into the stream exactly as code_mcus would have put
// them, and sets the DC predictors. Writing mode only; prepare_row_coder comes first.
inline constexpr int kMaxPredictors = 4;
struct PrecodedMcus {
    uint8_t* bytes = nullptr;  // the caller's room: precoded_byte_room(mcus) bytes
    // In progress: whole bytes stored up to `end`, then the low `bits` (0..7) bits of
    // pending.
    uint8_t* end = nullptr;
    uint64_t pending = 0;
    int bits = 0;
    int16_t last_dc[kMaxPredictors] = {};
};
// The most bytes that `mcus` MCUs can take (with room for the coder's 8-byte stores).
size_t precoded_byte_room(const RowCoderPlan& plan, int mcus);
// Starts from the DC predictors left by `previous_mcu` (an MCU of coefficients, laid out
// as for code_mcus), or from zero predictors when it is null.
void begin_precoding(const RowCoderPlan& plan, PrecodedMcus& p, const int16_t* previous_mcu);
void precode_mcus(const RowCoderPlan& plan, PrecodedMcus& p, const int16_t* coefficients, int count);
void append_precoded(OutputStream& out, const RowCoderPlan& plan, const PrecodedMcus& p);

// Keeping the symbols of the counting pass, to code them again in the writing pass
// without the pixels (see SymbolRecord). count_and_record_mcus counts `count` MCUs as
// code_mcus does in counting mode and keeps their symbols at the cursor; a row takes at
// most record_symbol_room symbol bytes and record_extra_room bytes of extra bits.
// replay_mcus codes them again into `out` as code_mcus would have coded the
// coefficients, from where the cursor stands, and moves it on.
struct RecordCursor;
struct ReplayCursor;
struct DcFix;
size_t record_symbol_room(const RowCoderPlan& plan);
size_t record_extra_room(const RowCoderPlan& plan);
void count_and_record_mcus(const RowCoderPlan& plan, const int16_t* coefficients, int count, RecordCursor& cursor);
void replay_mcus(OutputStream& out, const RowCoderPlan& plan, ReplayCursor& cursor, int count, const DcFix* fix);
// The same into raw bytes, as precode_mcus leaves them (for append_precoded); the
// room is that of precode_mcus for as many MCUs.
void replay_mcus_raw(const RowCoderPlan& plan, PrecodedMcus& p, ReplayCursor& cursor, int count, const DcFix* fix);
// The scan's DC predictors by the plan's predictor index (as PrecodedMcus::last_dc
// keeps them): read, set, and taken from values by component.
void get_dc_predictors(const RowCoderPlan& plan, int16_t* values);
void set_dc_predictors(const RowCoderPlan& plan, const int16_t* values);
void dc_by_predictor(const RowCoderPlan& plan, const ScanState& state, const int16_t* by_component,
                     int16_t* values);
// For a row whose first MCU was counted from DC predictors of 0: its blocks' predictor
// indexes, and the true first values and predictors by component.
void make_dc_fix(const RowCoderPlan& plan, const ScanState& state, const int16_t* first_values,
                 const int16_t* predictors, DcFix& fix);

// Bits set at the zigzag positions whose coefficient is nonzero (bit k for position k).
uint64_t nonzero_bitmap(const int16_t* zigzag);

// The category of a coded value (a DC difference or an AC coefficient): the bit length
// of the low 11 bits of its magnitude, which is what magnitude_category's search finds.
inline int coded_category(int value) { return std::bit_width(static_cast<unsigned>(std::abs(value) & 0x7FF)); }
