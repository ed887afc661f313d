// Kernels of the entropy stage: coding and counting one MCU row of a 4000-pixel-wide
// image in the 2x1 mode, with the fast row coder and with the plain block coder, and
// the nonzero bitmap of a block. The rows are made up with the statistics of a photo
// at about quality 50 to 75: a wandering DC value and AC values that thin out and
// shrink towards the high frequencies. Items are pixels, so the rate reads as pixels
// per second of the whole image.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <random>
#include <vector>

#include "codec/block_coder.h"
#include "codec/frame_plan.h"
#include "codec/huffman.h"
#include "input/image_info.h"
#include "codec/mcu_row.h"
#include "output/output_stream.h"
#include "codec/quant.h"
#include "codec/row_coder.h"
#include "codec/row_coder_plan.h"
#include "codec/scan.h"
#include "app/options.h"
#include "base/settings.h"
#include "jpeg/stream_layout.h"

namespace {

constexpr int kWidth = 4000;
constexpr int kRows = 8;

struct Rows {
    std::vector<std::vector<int16_t>> rows;
};

// `density` scales how many AC values are nonzero (1: about quality 50).
// The scan state the benchmarks code with.
ScanState& bench_state() {
    static ScanState state;
    return state;
}

// The output the benchmarks code into: /dev/null.
OutputStream& bench_output() {
    static OutputStream out;
    return out;
}

Rows make_rows(double density) {
    reset_settings();
    settings.two_pass = true;
    static FramePlan plan;  // the blocks of one MCU divide by its divisors
    plan = build_frame_plan(settings, kWidth, 8 * kRows);
    setup_coding_tables(plan, bench_state());
    if (bench_output().fd < 0) bench_output().fd = ::open("/dev/null", O_WRONLY);

    std::mt19937 rng(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    Rows r;
    int dc = 0;
    for (int row = 0; row < kRows; ++row) {
        std::vector<int16_t> values(static_cast<size_t>(mcu_row_coefficient_count(bench_state())), 0);
        for (size_t b = 0; b < values.size() / 64; ++b) {
            int16_t* z = &values[b * 64];
            dc += static_cast<int>(std::lround((unit(rng) - 0.5) * 40));
            dc = std::max(-900, std::min(900, dc));
            z[0] = static_cast<int16_t>(dc);
            for (int k = 1; k < 64; ++k) {
                if (unit(rng) > density * 0.8 * std::exp(-k / 7.0)) continue;
                const int magnitude = 1 + static_cast<int>(-std::log(unit(rng) + 1e-9) * 12.0 * std::exp(-k / 10.0));
                z[k] = static_cast<int16_t>(unit(rng) < 0.5 ? -magnitude : magnitude);
            }
        }
        r.rows.push_back(std::move(values));
    }
    return r;
}

using RowCoder = void (*)(OutputStream&, const RowCoderPlan&, const int16_t*);

void plain_row(OutputStream& out, const RowCoderPlan&, const int16_t* coefficients) {
    entropy_code_mcu_row(out, bench_state(), coefficients);
}

void code_rows(benchmark::State& state, RowCoder coder, bool counting) {
    const Rows r = make_rows(state.range(0) / 100.0);
    OutputStream& out = bench_output();
    out.counting_mode = counting;
    const RowCoderPlanPtr plan = prepare_row_coder(bench_state());
    for (auto _ : state) {
        out.free_bits = 8;
        reset_for_restart(out, bench_state());
        for (const auto& row : r.rows) coder(out, *plan, row.data());
        out.flush_bits();
        out.flush();
    }
    out.counting_mode = false;
    state.SetItemsProcessed(state.iterations() * kWidth * 8 * kRows);
}

// Runs `body` with the fast coder in one of its builds (skipped where the CPU cannot
// run it).
template <class Body>
void on_path(benchmark::State& state, RowCoderPath path, Body body) {
    const RowCoderPath default_path = row_coder_path();
    if (!set_row_coder_path(path)) {
        state.SkipWithError("build not supported by this CPU");
        return;
    }
    body();
    set_row_coder_path(default_path);
}

void fast_rows(benchmark::State& state, RowCoderPath path, bool counting) {
    on_path(state, path, [&] { code_rows(state, code_mcu_row, counting); });
}

void BM_FastRowCoder(benchmark::State& state, RowCoderPath path) { fast_rows(state, path, false); }
void BM_PlainRowCoder(benchmark::State& state) { code_rows(state, plain_row, false); }
void BM_FastRowCounting(benchmark::State& state, RowCoderPath path) { fast_rows(state, path, true); }
void BM_PlainRowCounting(benchmark::State& state) { code_rows(state, plain_row, true); }

// The two-pass record: counting the rows while keeping their symbols, and coding them
// again from the symbols (into /dev/null), in one of the coder's builds.
struct RecordedRows {
    std::vector<uint8_t> symbols, extras;
    size_t symbol_room = 0, extra_room = 0;
};

void record_rows(const Rows& r, const RowCoderPlan& plan, RecordedRows& kept) {
    kept.symbol_room = record_symbol_room(plan);
    kept.extra_room = record_extra_room(plan);
    kept.symbols.resize(kept.symbol_room * r.rows.size());
    kept.extras.resize(kept.extra_room * r.rows.size());
    OutputStream& out = bench_output();
    out.counting_mode = true;
    reset_for_restart(out, bench_state());
    RecordCursor cursor{kept.symbols.data(), 0, 0, kept.extras.data()};
    const int mcus = bench_state().plan->mcus_per_row();
    for (const auto& row : r.rows) count_and_record_mcus(plan, row.data(), mcus, cursor);
    out.counting_mode = false;
}

void BM_FastRowRecording(benchmark::State& state, RowCoderPath path) {
    on_path(state, path, [&] {
        const Rows r = make_rows(state.range(0) / 100.0);
        const RowCoderPlanPtr plan = prepare_row_coder(bench_state());
        RecordedRows kept;
        for (auto _ : state) {
            record_rows(r, *plan, kept);
            benchmark::DoNotOptimize(kept.symbols.data());
        }
        state.SetItemsProcessed(state.iterations() * kWidth * 8 * kRows);
    });
}

void BM_FastRowReplay(benchmark::State& state, RowCoderPath path) {
    on_path(state, path, [&] {
        const Rows r = make_rows(state.range(0) / 100.0);
        const RowCoderPlanPtr plan = prepare_row_coder(bench_state());
        RecordedRows kept;
        record_rows(r, *plan, kept);  // also gives the Huffman tables codes for every symbol
        OutputStream& out = bench_output();
        const int mcus = bench_state().plan->mcus_per_row();
        for (auto _ : state) {
            out.free_bits = 8;
            reset_for_restart(out, bench_state());
            ReplayCursor cursor{kept.symbols.data(), kept.extras.data(), 0};
            for (size_t row = 0; row < r.rows.size(); ++row) replay_mcus(out, *plan, cursor, mcus, nullptr);
            out.flush_bits();
            out.flush();
        }
        state.SetItemsProcessed(state.iterations() * kWidth * 8 * kRows);
    });
}

void BM_NonzeroBitmap(benchmark::State& state) {
    const Rows r = make_rows(1.0);
    const auto& row = r.rows[0];
    const size_t blocks = row.size() / 64;
    for (auto _ : state) {
        uint64_t all = 0;
        for (size_t b = 0; b < blocks; ++b) all ^= nonzero_bitmap(&row[b * 64]);
        benchmark::DoNotOptimize(all);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(blocks));
}

}  // namespace

// Argument: AC density in percent (100 is about quality 50, 200 about quality 75, 400
// about quality 95).
BENCHMARK_CAPTURE(BM_FastRowCoder, portable, RowCoderPath::Portable)->Arg(100)->Arg(200)->Arg(400);
BENCHMARK_CAPTURE(BM_FastRowCoder, bmi2, RowCoderPath::Bmi2)->Arg(100)->Arg(200)->Arg(400);
BENCHMARK(BM_PlainRowCoder)->Arg(100)->Arg(200)->Arg(400);
BENCHMARK_CAPTURE(BM_FastRowCounting, portable, RowCoderPath::Portable)->Arg(100)->Arg(200)->Arg(400);
BENCHMARK_CAPTURE(BM_FastRowCounting, bmi2, RowCoderPath::Bmi2)->Arg(100)->Arg(200)->Arg(400);
BENCHMARK(BM_PlainRowCounting)->Arg(100)->Arg(200)->Arg(400);
BENCHMARK_CAPTURE(BM_FastRowRecording, portable, RowCoderPath::Portable)->Arg(100)->Arg(200)->Arg(400);
BENCHMARK_CAPTURE(BM_FastRowRecording, bmi2, RowCoderPath::Bmi2)->Arg(100)->Arg(200)->Arg(400);
BENCHMARK_CAPTURE(BM_FastRowReplay, portable, RowCoderPath::Portable)->Arg(100)->Arg(200)->Arg(400);
BENCHMARK_CAPTURE(BM_FastRowReplay, bmi2, RowCoderPath::Bmi2)->Arg(100)->Arg(200)->Arg(400);
BENCHMARK(BM_NonzeroBitmap);

BENCHMARK_MAIN();
