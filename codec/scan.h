// The scan driver.
#pragma once
#include <cstddef>
#include <cstdint>

struct RowCoderPlan;

// One complete scan: assemble, transform and code every MCU, with restart markers.
class OutputStream;
class RowSource;

// One complete scan of the pixels of `source`. In two-pass coding, `record` (when given)
// keeps the symbols of the counting pass where it can, and the writing pass codes them
// from it when it holds every row.
struct ScanState;
class RunReport;
class SymbolRecord;
void encode_scan(RowSource& source, OutputStream& out, ScanState& state, RunReport& report,
                 SymbolRecord* record = nullptr);

// Pieces shared by the ways of running the scan's rows.
//
// What the two-core scan needs of transform_mcu_row: it runs on the main thread while
// the entropy stage codes earlier rows on another thread, so it must not touch the
// output stream, the DC predictors or the Huffman tables; and in the counting pass a
// forked helper process calls it from a middle row on (the first row of a band, after
// RowSource::read_from_row), so it must read pixels only through the row source and must not
// assume that rows start at 0.

// The ESC poll at the start of every MCU row: on ESC (or an interrupt signal) throws a
// stop that ends the progress bar's line.
void stop_on_escape(RunReport& report);
// Before every MCU row but the first when restart intervals are on: completes the
// byte with 1-bits, zeroes the DC predictors and writes the row's restart marker.
void restart_before_row(OutputStream& out, ScanState& state, int row);

// Runs rows first .. end - 1 on this thread, row by row.
void encode_rows_on_one_thread(const RowCoderPlan& plan, RowSource& source, OutputStream& out, ScanState& state,
                               RunReport& report, int first, int end);
// Runs all rows with the entropy stage on a second thread. Returns false, having done
// nothing, when the queue of rows would not fit the memory budget.
bool encode_rows_on_two_threads(const RowCoderPlan& plan, RowSource& source, OutputStream& out, ScanState& state,
                                RunReport& report, int rows);
// Runs all rows in two halves, the lower one on a second thread (into raw bytes kept
// until the upper one is done). Returns false, having done nothing, when the image is
// not split (too few rows, no SIMD kernels, an input that cannot be read from a middle
// row, no thread).
// With `record`, the rows are coded from it (code_rows_from_record) instead of read.
bool encode_rows_in_halves(const RowCoderPlan& plan, RowSource& source, OutputStream& out, ScanState& state,
                           RunReport& report, int rows, SymbolRecord* record = nullptr);
// The writing pass of rows first .. end - 1 from the counting pass's record: each row's
// ESC poll, restart marker and progress ticks (one for each pixel row the transform
// would have read), then its symbols.
// Gives back the record's pages of the rows coded as it goes.
void code_rows_from_record(const RowCoderPlan& plan, OutputStream& out, ScanState& state, RunReport& report,
                           int first, int end, SymbolRecord& record);
// Rows first .. end - 1 of the writing pass from a record of some of them, within one of
// its parts (or past the second part's first row): the rows it holds coded from it, the
// others read (from the start of their band) and transformed. `live`: the scan's DC
// predictors are those before row `first` (else the record's are taken where the rows
// read begin).
void code_rows_with_record(const RowCoderPlan& plan, RowSource& source, OutputStream& out, ScanState& state,
                           RunReport& report, int first, int end, SymbolRecord& record, bool live);
// Counting mode: counts the rows with a helper process taking the lower part of the
// image. Returns false, having done nothing, when the image is not split.
// With `record`, both processes keep the symbols of their rows in it where they can.
bool count_rows_with_helper(const RowCoderPlan& plan, RowSource& source, OutputStream& out, ScanState& state,
                            RunReport& report, int rows, SymbolRecord* record);

// How the scan shares its work between two cores: measured on a 2-core machine, only
// read in the program; tests and benchmarks set them to reach every way of running the
// rows. One record for the process.
struct ScanTuning {
    // Images of fewer pixels are encoded on one thread, and counted in one process below
    // twice as many: a second stage would cost more than it saves (0: a second stage
    // whenever it can).
    int64_t second_stage_minimum_pixels = int64_t{1} << 18;
    // Images of fewer pixels are encoded in halves; larger ones run through the queue,
    // whose memory stays the same whatever the image's size (0: never in halves).
    int64_t halves_maximum_pixels = int64_t{1} << 21;
    // The most bytes the lower half keeps (3 MB): past them its thread stops at the start
    // of a band and the main thread codes the rows from there itself.
    size_t halves_byte_budget = size_t{3} << 20;
    // The most rows the queue between the two threads holds: fewer make the main thread
    // wait for room more often; below 2 the scan runs on one thread. More rows in flight
    // than 4 do not make it faster.
    int queue_rows = 4;
    // From 0 to 4, the main thread transforms every row the whole way and also
    // entropy-codes the rows r with r % 4 below this share (where it knows their DC
    // predictors), instead of choosing its share as it goes (-1).
    int precode_share = -1;
    // The most bytes the symbols of a two-pass run's counting pass may take, kept for its
    // writing pass (4.5 MB; 0: none kept).
    size_t symbol_record_budget = size_t{9} << 19;
    // Test hooks, null in the program: called in the helper process of the counting pass
    // before it reads its first row, and on the lower half's thread before it reads its
    // first row.
    void (*counting_helper_hook)() = nullptr;
    void (*lower_half_hook)() = nullptr;
};
extern ScanTuning scan_tuning;
