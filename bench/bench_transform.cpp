// Kernel figures of the transform stage on each path: colour conversion of a pixel row,
// the forward DCT and the quantizer per block, and the whole transform of one MCU row
// of a 4000-pixel-wide photo-like image in every mode. "plain" is the per-pixel,
// per-block definition the fast paths reproduce.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "codec/block_coder.h"
#include "codec/dct.h"
#include "base/fixed_point.h"
#include "codec/frame_plan.h"
#include "input/image_info.h"
#include "codec/mcu.h"
#include "codec/mcu_row.h"
#include "codec/quant.h"
#include "input/row_reader.h"
#include "base/settings.h"
#include "jpeg/stream_layout.h"
#include "codec/transform_row.h"

namespace {

constexpr int kRowPixels = 4000;
constexpr int kBlocks = 256;

std::vector<uint8_t> photo_row(int pixels, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> rgb(static_cast<size_t>(pixels) * 3);
    for (int x = 0; x < pixels; ++x)
        for (int c = 0; c < 3; ++c) rgb[3 * x + c] = static_cast<uint8_t>((x * (c + 1)) / 16 + rng() % 24);
    return rgb;
}

std::vector<int16_t> sample_blocks() {
    std::mt19937 rng(3);
    std::vector<int16_t> blocks(64 * kBlocks);
    for (int16_t& v : blocks) v = static_cast<int16_t>(-2051 + static_cast<int>(rng() % 4084));
    return blocks;
}

// The kernels of `path`, or null after marking the benchmark skipped.
const TransformKernels* kernels_or_skip(benchmark::State& state, TransformPath path) {
    const TransformKernels* k = transform_kernels(path);
    if (k == nullptr) state.SkipWithError("path not supported on this CPU");
    return k;
}

void BM_ColourRow(benchmark::State& state, TransformPath path) {
    init_colour_conversion();
    const std::vector<uint8_t> rgb = photo_row(kRowPixels, 1);
    std::vector<int16_t> y(kRowPixels), cb(kRowPixels), cr(kRowPixels);
    if (path == TransformPath::Plain) {
        for (auto _ : state) {
            for (int x = 0; x < kRowPixels; ++x) {
                const ConvertedPixel pixel = convert_pixel(&rgb[3 * x]);
                y[x] = pixel.y;
                cb[x] = pixel.cb;
                cr[x] = pixel.cr;
            }
            benchmark::DoNotOptimize(y.data());
        }
    } else {
        const TransformKernels* k = kernels_or_skip(state, path);
        if (k == nullptr) return;
        for (auto _ : state) {
            k->convert_pixels(rgb.data(), kRowPixels, y.data(), cb.data(), cr.data());
            benchmark::DoNotOptimize(y.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * kRowPixels);
}

void BM_DctBlock(benchmark::State& state, TransformPath path) {
    init_dct_constants();
    const std::vector<int16_t> input = sample_blocks();
    std::vector<int16_t> blocks = input;
    const TransformKernels* k = path == TransformPath::Plain ? nullptr : kernels_or_skip(state, path);
    if (path != TransformPath::Plain && k == nullptr) return;
    for (auto _ : state) {
        blocks = input;
        if (k == nullptr)
            for (int b = 0; b < kBlocks; ++b) forward_dct_block(&blocks[64 * b]);
        else
            k->forward_dct(blocks.data(), kBlocks, DctPasses::Both);
        benchmark::DoNotOptimize(blocks.data());
    }
    state.SetItemsProcessed(state.iterations() * kBlocks);
}

void BM_QuantizeBlock(benchmark::State& state, TransformPath path) {
    const std::vector<int16_t> blocks = sample_blocks();
    std::vector<int16_t> out(blocks.size());
    uint16_t steps[64];
    for (int k = 0; k < 64; ++k) steps[k] = static_cast<uint16_t>(16 * (7 + k / 2));
    const TransformKernels* kernels = path == TransformPath::Plain ? nullptr : kernels_or_skip(state, path);
    if (path != TransformPath::Plain && kernels == nullptr) return;
    for (auto _ : state) {
        if (kernels == nullptr) {
            for (int b = 0; b < kBlocks; ++b)
                for (int k = 0; k < 64; ++k)
                    out[64 * b + k] =
                        quantize_coefficient(blocks[64 * b + zigzag_order[k]], static_cast<int16_t>(steps[k]));
        } else {
            kernels->quantize(blocks.data(), kBlocks, steps, out.data());
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kBlocks);
}

// The source of the benchmark image the row benchmarks read, and its scan state.
std::unique_ptr<RowSource> row_source;
std::unique_ptr<ScanState> row_state;

// A 4000 x 16 image in a temporary file, opened as the program opens its input, with
// the coding set-up of `sampling` (0 for monochrome) at quality 50.
bool open_row_image(int sampling) {
    static std::string base;
    if (base.empty()) {
        static char dir[] = "/tmp/tk_bench_XXXXXX";
        if (mkdtemp(dir) == nullptr) return false;
        base = std::string(dir) + "/row";
        std::atexit([] {
            std::remove((base + ".RGB").c_str());
            std::remove((base + ".FAL").c_str());
            std::remove(dir);
        });
        std::vector<uint8_t> pixels;
        for (int y = 0; y < 16; ++y) {
            const std::vector<uint8_t> row = photo_row(kRowPixels, static_cast<unsigned>(y + 1));
            pixels.insert(pixels.end(), row.begin(), row.end());
        }
        FILE* f = std::fopen((base + ".RGB").c_str(), "wb");
        if (f == nullptr) return false;
        std::fwrite(pixels.data(), 1, pixels.size(), f);
        std::fclose(f);
        f = std::fopen((base + ".FAL").c_str(), "w");
        if (f == nullptr) return false;
        std::fprintf(f, "F_ALL(V1.00)\n%d 16 0 0\n", kRowPixels);
        std::fclose(f);
    }
    init_dct_constants();
    init_colour_conversion();
    reset_settings();
    settings.input_name = base + ".RGB";
    settings.monochrome = sampling == 0;
    settings.sampling = static_cast<uint8_t>(sampling == 0 ? 2 : sampling);
    // Opening reports the file and its size on the console; keep that out of the table.
    std::fflush(stdout);
    const int saved = dup(1), null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    row_source = std::make_unique<RowSource>();
    row_source->open();
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(null);
    small_image = true;  // no progress marks between the figures
    static FramePlan plan;  // the blocks of one MCU divide by its divisors
    plan = build_frame_plan(settings, kRowPixels, 16);
    row_state = std::make_unique<ScanState>();
    setup_coding_tables(plan, *row_state);
    return true;
}

void BM_TransformMcuRow(benchmark::State& state, TransformPath path, int sampling) {
    if (!set_transform_path(path)) {
        state.SkipWithError("path not supported on this CPU");
        return;
    }
    if (!open_row_image(sampling)) {
        state.SkipWithError("cannot write the test image");
        return;
    }
    std::vector<int16_t> out(static_cast<size_t>(mcu_row_coefficient_count(*row_state)));
    for (auto _ : state) {
        transform_mcu_row(*row_source, *row_state, 0, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    const int rows = sampling == 4 ? 16 : 8;
    state.SetItemsProcessed(state.iterations() * kRowPixels * rows);  // pixels
    // Time of the stage for a 12-megapixel image at this rate.
    state.counters["per_12MP"] = benchmark::Counter(
        kRowPixels * rows / 12e6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

#define TK_BENCH_PATHS(fn)                                 \
    BENCHMARK_CAPTURE(fn, plain, TransformPath::Plain);    \
    BENCHMARK_CAPTURE(fn, sse2, TransformPath::Sse2);      \
    BENCHMARK_CAPTURE(fn, avx2, TransformPath::Avx2)

TK_BENCH_PATHS(BM_ColourRow);
TK_BENCH_PATHS(BM_DctBlock);
TK_BENCH_PATHS(BM_QuantizeBlock);

#define TK_BENCH_ROW(path, tag)                                                   \
    BENCHMARK_CAPTURE(BM_TransformMcuRow, tag##_mono, TransformPath::path, 0);    \
    BENCHMARK_CAPTURE(BM_TransformMcuRow, tag##_1x1, TransformPath::path, 1);     \
    BENCHMARK_CAPTURE(BM_TransformMcuRow, tag##_2x1, TransformPath::path, 2);     \
    BENCHMARK_CAPTURE(BM_TransformMcuRow, tag##_2x2, TransformPath::path, 4)

TK_BENCH_ROW(Plain, plain);
TK_BENCH_ROW(Sse2, sse2);
TK_BENCH_ROW(Avx2, avx2);

// tk_bench is built from every file in bench/; this main steps aside (weak symbol) when
// another benchmark file brings its own.
__attribute__((weak)) int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
