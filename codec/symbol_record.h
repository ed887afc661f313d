// The symbols of the counting pass of two-pass coding, kept so that the writing pass
// codes them again instead of reading and transforming the pixels a second time.
//
// Each MCU row's symbols (one byte each: DC categories, AC run/size symbols, ZRL and
// EOB) and the extra bits of their values (packed) are kept in order, in one part or in
// two when the counting pass splits the rows with a helper process (the helper keeps the
// lower part; the memory is shared with it). Only the DC difference of the helper's
// first row is kept against a predictor of 0, as the helper counts it; coding it again
// takes the true predictor and the first DC values the helper reports.
//
// The record holds at most its byte budget: a part that would pass it keeps no more
// rows, and the writing pass then reads and transforms the pixels as without a record.
// It is kept only where the transform reads exactly the rows of each MCU row once (the
// SIMD kernels), so that the writing pass draws the same progress ticks without them.
#pragma once
#include <cstddef>
#include <cstdint>

#include "codec/row_coder.h"
#include "codec/row_coder_plan.h"

class OutputStream;
struct ScanState;

class SymbolRecord {
public:
    explicit SymbolRecord(size_t budget) : budget_(budget) {}
    ~SymbolRecord();
    SymbolRecord(const SymbolRecord&) = delete;
    SymbolRecord& operator=(const SymbolRecord&) = delete;

    // Counting pass. Sets up for the scan's `rows` MCU rows, rows `split` and after kept
    // as a second part (split = rows: one part); false (and nothing kept) when the
    // record cannot be kept: no room, or a transform that is not the kernels'.
    bool start(const RowCoderPlan& plan, const ScanState& state, int rows, int split);
    bool started() const { return base_ != nullptr; }
    // Counts row `row` (as code_mcus does in counting mode) and keeps its symbols, as
    // long as its part has room; the rows of a part come in order.
    void count_row(OutputStream& out, const RowCoderPlan& plan, int row, const int16_t* coefficients);
    // Ends a part: its last bits go to memory, and it is whole if no row was left out.
    void end_part(int part);
    // Starts a part again (its rows are counted anew).
    void restart_part(int part);
    // The second part's first row was counted from DC predictors of 0: its first DC
    // values and the true predictors, by component.
    void set_split_dc(const int16_t* first_values, const int16_t* predictors);

    // Writing pass: every row is kept.
    bool complete() const;
    // Gives the memory back (a record that is not complete is of no use to the writing pass).
    void release();
    // Codes row `row` again into `out`, or into raw bytes as precode_mcus leaves them.
    void replay_row(OutputStream& out, const RowCoderPlan& plan, const ScanState& state, int row) const;
    void replay_row_raw(const RowCoderPlan& plan, const ScanState& state, int row, PrecodedMcus& p) const;

private:
    struct Mark {
        uint64_t symbol;     // the row's first symbol, from its part's symbol area
        uint64_t extra_bit;  // its first extra bit, from its part's extra area
    };
    struct PartState {
        int complete;  // set when the part ended with every row kept
    };
    int part_of(int row) const { return row < split_ ? 0 : 1; }
    ReplayCursor cursor_of(int row) const;
    // The DC fix of row `row` in `fix` (null when the row needs none).
    const DcFix* fix_of(const RowCoderPlan& plan, const ScanState& state, int row, DcFix& fix) const;

    size_t budget_;
    uint8_t* base_ = nullptr;  // the shared mapping
    size_t mapped_ = 0;
    int rows_ = 0;
    int split_ = 0;
    int mcus_ = 0;
    Mark* marks_ = nullptr;     // rows_ of them, in the mapping
    PartState* parts_ = nullptr;  // two, in the mapping
    uint8_t* symbols_[2] = {};
    uint8_t* extras_[2] = {};
    size_t area_ = 0;         // bytes of each area
    size_t part_limit_[2] = {};  // the bytes each part may keep
    size_t row_symbols_ = 0;  // the most a row can take
    size_t row_extras_ = 0;
    // The part being kept by this process: its cursor, and whether it still keeps rows.
    RecordCursor cursor_{};
    int cursor_part_ = -1;
    bool keeping_ = false;
    bool fix_split_ = false;
    int16_t first_values_[kMaxPredictors] = {};
    int16_t predictors_[kMaxPredictors] = {};
};
