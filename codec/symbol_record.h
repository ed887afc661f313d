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
// rows from the next row that starts a band of pixels on, and the DC predictors there.
// The writing pass then codes the rows each part kept from the record, and reads and
// transforms the pixels of the others (from where a band starts) as without a record;
// with one part (no helper), only a record of every row is used.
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
    // Some rows are kept, in two parts, each from its first row on, and the DC predictors
    // where the helper's part starts are known: the writing pass can code the kept rows
    // from the record and read the others, given an input it can read from any band.
    bool partly_kept() const;
    // Whether row `row` is kept; the first row of the second part.
    bool kept(int row) const;
    int split() const { return split_; }
    // Gives the memory back (a record the writing pass cannot use).
    void release();
    // Gives back the whole pages of the part of row `row` that hold only rows before it
    // (rows the writing pass has coded), and returns the bytes of that part given back
    // so far. (The rows of one part are coded in order, but two threads may code two
    // stretches of one part at once: each gives back only pages before its own rows.)
    size_t discard_before(int row);
    // The bytes part `part` keeps.
    size_t part_bytes(int part) const { return parts_[part].symbols_end + parts_[part].extras_end; }
    // Codes row `row` again into `out`, or into raw bytes as precode_mcus leaves them.
    void replay_row(OutputStream& out, const RowCoderPlan& plan, const ScanState& state, int row) const;
    void replay_row_raw(const RowCoderPlan& plan, const ScanState& state, int row, PrecodedMcus& p) const;
    // The DC predictors before row `row`, a row not kept whose row before is kept or is
    // the first part's last (the counting pass's, by the plan's predictor index).
    void predictors_before(const RowCoderPlan& plan, const ScanState& state, int row, int16_t* values) const;

private:
    struct Mark {
        uint64_t symbol;     // the row's first symbol, from its part's symbol area
        uint64_t extra_bit;  // its first extra bit, from its part's extra area
    };
    struct PartState {
        int kept;  // rows kept from the part's first one (all of them: the part is whole)
        int16_t dc_after[kMaxPredictors];  // the DC predictors after them, by predictor index
        size_t symbols_end;  // the bytes they take in each area
        size_t extras_end;
    };
    struct Discarded {
        size_t symbols = 0, extras = 0;  // bytes from the start of each area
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
    int mcu_height_ = 8;  // pixel rows of an MCU row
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
    bool stopping_ = false;  // the part keeps no more rows from the next band on
    Discarded discarded_[2];
    bool fix_split_ = false;
    bool restart_ = false;  // restart markers before every row: the predictors start at 0
    int16_t first_values_[kMaxPredictors] = {};
    int16_t predictors_[kMaxPredictors] = {};
};
