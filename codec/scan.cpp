// The scan driver: walks the MCUs row by row, has each row transformed (pixels to
// quantized coefficients) and entropy-coded, writes a restart marker before every MCU
// row but the first when restart intervals are on, and polls the keyboard once per MCU
// row.
//
// An image of several MCU rows runs the two stages on two cores: the entropy stage
// takes finished rows from a small queue on a thread of its own (scan_pipeline.cpp),
// and the counting pass of two-pass coding splits the rows with a helper process
// (split_count.cpp). The main thread reads the pixels and polls for ESC at the start of
// every row, before that row's restart marker can be written; the progress marks of its
// rows come out where this loop draws them (the other side draws or reports them as it
// reaches their rows). The bytes are those of the plain single-threaded loop below.
#include "codec/scan.h"

#include <vector>

#include "codec/block_coder.h"
#include "base/run_events.h"
#include "codec/frame_plan.h"
#include "codec/mcu.h"
#include "codec/mcu_row.h"
#include "output/output_stream.h"
#include "codec/row_coder.h"
#include "codec/symbol_record.h"
#include "input/row_reader.h"
#include "codec/transform_row.h"
#include "base/failure.h"

void stop_on_escape(RunReport& report) {
    if (!report.events().stop_polled()) return;
    // The stage that runs beside this one stops on the way out, which brings the bar up
    // to the rows read so far; if that stage met a failure on an earlier row, the run
    // ends with that failure instead, as it would have before this poll in one thread.
    throw_stop(true);
}

void restart_before_row(OutputStream& out, ScanState& state, int row) {
    if (!state.plan->restart || row == 0) return;
    reset_for_restart(out, state);
    out.put_word(static_cast<uint16_t>(0xFFD0 + ((row - 1) % 8)));
}

void encode_rows_on_one_thread(const RowCoderPlan& plan, RowSource& source, OutputStream& out, ScanState& state,
                               RunReport& report, int first, int end) {
    std::vector<int16_t> coefficients(static_cast<size_t>(mcu_row_coefficient_count(state)));
    for (int r = first; r < end; ++r) {
        stop_on_escape(report);
        restart_before_row(out, state, r);
        transform_mcu_row(source, state, static_cast<int16_t>(r), coefficients.data());
        code_mcu_row(out, plan, coefficients.data());
    }
}

// The thresholds, measured on two cores: one thread is as fast as the halves at 400 x 300
// and faster below; from 640 x 480 on the halves are 5-20 % faster, and up to 1920 x
// 1080 a few per cent faster than the queue. Counting in one process is 5-10 % faster at
// 640 x 480 and 800 x 600, the helper process from 1024 x 768 on.
ScanTuning scan_tuning;

namespace {

// The counting pass on this thread, keeping the symbols in `record`.
void count_rows_keeping_symbols(const RowCoderPlan& plan, RowSource& source, OutputStream& out, ScanState& state,
                                RunReport& report, int rows, SymbolRecord& record) {
    std::vector<int16_t> coefficients(static_cast<size_t>(mcu_row_coefficient_count(state)));
    for (int r = 0; r < rows; ++r) {
        stop_on_escape(report);
        restart_before_row(out, state, r);
        transform_mcu_row(source, state, static_cast<int16_t>(r), coefficients.data());
        record.count_row(out, plan, r, coefficients.data());
    }
    record.end_part(0);
}

}  // namespace

void code_rows_from_record(const RowCoderPlan& plan, OutputStream& out, ScanState& state, RunReport& report,
                           int first, int end, SymbolRecord& record) {
    const int pixel_rows = 8 * state.plan->mcu_height_blocks;
    for (int r = first; r < end; ++r) {
        stop_on_escape(report);
        restart_before_row(out, state, r);
        for (int i = 0; i < pixel_rows; ++i) report.progress_tick();
        record.replay_row(out, plan, state, r);
        record.discard_before(r + 1);
    }
}

void code_rows_with_record(const RowCoderPlan& plan, RowSource& source, OutputStream& out, ScanState& state,
                           RunReport& report, int first, int end, SymbolRecord& record, bool live) {
    const int mcu_height = 8 * state.plan->mcu_height_blocks;
    int r = first;
    while (r < end) {
        const bool kept = record.kept(r);
        int run_end = r + 1;
        while (run_end < end && record.kept(run_end) == kept) ++run_end;
        if (kept) {
            code_rows_from_record(plan, out, state, report, r, run_end, record);
        } else {
            if (!live && !state.plan->restart) {
                int16_t predictors[kMaxPredictors];
                record.predictors_before(plan, state, r, predictors);
                set_dc_predictors(plan, predictors);
            }
            source.read_from_row(static_cast<int16_t>(r * mcu_height));
            encode_rows_on_one_thread(plan, source, out, state, report, r, run_end);
        }
        live = !kept;
        r = run_end;
    }
}

void encode_scan(RowSource& source, OutputStream& out, ScanState& state, RunReport& report, SymbolRecord* record) {
    out.free_bits = 8;
    reset_for_restart(out, state);
    const RowCoderPlanPtr plan = prepare_row_coder(state);
    const int rows = state.plan->mcu_rows();
    bool done = false;
    const int64_t pixels = int64_t{state.plan->width} * state.plan->height;
    // Only images of more than one band keep their symbols: a single band shows a mark
    // for every band read, which the writing pass from the record would not read.
    if (record != nullptr && state.plan->height <= 16) record = nullptr;
    if (out.counting_mode) {
        if (rows > 1 && pixels >= 2 * scan_tuning.second_stage_minimum_pixels)
            done = count_rows_with_helper(*plan, source, out, state, report, rows, record);
        if (!done && record != nullptr && record->start(*plan, state, rows, rows)) {
            count_rows_keeping_symbols(*plan, source, out, state, report, rows, *record);
            done = true;
        }
    } else if (record != nullptr && record->complete()) {
        // The second thread codes the lower half from the record too.
        if (rows > 1 && pixels >= scan_tuning.second_stage_minimum_pixels)
            done = encode_rows_in_halves(*plan, source, out, state, report, rows, record);
        if (!done) code_rows_from_record(*plan, out, state, report, 0, rows, *record);
        done = true;
    } else {
        // From a record of some rows, the rows it holds are coded from it and the others
        // read, in halves; else (or when the image is not split) the pixels are read again.
        if (record != nullptr && record->partly_kept() && source.can_read_from_any_row() && rows > 1 &&
            pixels >= scan_tuning.second_stage_minimum_pixels)
            done = encode_rows_in_halves(*plan, source, out, state, report, rows, record);
        if (record != nullptr) record->release();
        if (!done && rows > 1 && pixels >= scan_tuning.second_stage_minimum_pixels) {
            if (pixels < scan_tuning.halves_maximum_pixels) done = encode_rows_in_halves(*plan, source, out, state, report, rows);
            if (!done) done = encode_rows_on_two_threads(*plan, source, out, state, report, rows);
        }
    }
    if (!done) encode_rows_on_one_thread(*plan, source, out, state, report, 0, rows);
    out.flush_bits();
    report.events().scan_ended();
}
