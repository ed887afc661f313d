// The fast transform stage against its plain definition, on every path this machine
// can run: each kernel (products, colour conversion, DCT passes, quantization with the
// zigzag order) over all or many inputs, and whole MCU rows in every mode for odd image
// sizes, with and without a 12-byte header, down to the band loads and the console
// output of the row reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "codec/block_coder.h"
#include "codec/dct.h"
#include "base/fixed_point.h"
#include "codec/frame_plan.h"
#include "input/image_info.h"
#include "input_support.h"
#include "codec/mcu.h"
#include "codec/mcu_row.h"
#include "app/progress.h"
#include "codec/quant.h"
#include "input/row_reader.h"
#include "codec/scan.h"
#include "base/settings.h"
#include "jpeg/stream_layout.h"
#include "test_util.h"
#include "codec/transform_row.h"

namespace {

// Each SIMD kernel is compared with its plain reference on exhaustive or generated inputs, and
// then the whole stage is compared MCU row by MCU row against the plain path. Only the entries of
// kSimdPaths for which transform_kernels returns kernels are tested, and tests skip when none
// remain. The TransformRows fixture writes an image into a temporary folder, opens it through a
// RowSource and sets up coding from the global settings and image_info. run_pass then collects
// coefficients, captured stdout and the band-load count for one path. Because the transform path,
// settings and input state are globals, SetUp saves the path and TearDown restores it and resets
// the input state.
constexpr TransformPath kSimdPaths[] = {TransformPath::Sse2, TransformPath::Avx2};

// The SIMD paths this machine runs, with their kernels.
std::vector<std::pair<TransformPath, const TransformKernels*>> simd_paths() {
    // A path counts only when transform_kernels returns non-null for it; the list is rebuilt on
    // every call.
    std::vector<std::pair<TransformPath, const TransformKernels*>> out;
    for (TransformPath p : kSimdPaths)
        if (const TransformKernels* k = transform_kernels(p)) out.emplace_back(p, k);
    return out;
}

// GTEST_SKIP returns from the test body, so the loop that follows runs only when at least one path
// exists; simd_paths is evaluated once for the check and once for the loop.
#define FOR_EACH_SIMD_PATH(path, kernels)                                    \
    if (simd_paths().empty()) GTEST_SKIP() << "no SIMD path on this machine"; \
    for (const auto& [path, kernels] : simd_paths())

class TransformKernelsTest : public ::testing::Test {
protected:
    // The constant tables must be filled before the tests read dct_constants and colour_constants
    // or run any kernel.
    void SetUp() override {
        init_dct_constants();
        init_colour_conversion();
    }
};

TEST_F(TransformKernelsTest, ProductsMatchForEverySixteenBitOperand) {
    struct Case {
        Product which;
        int16_t constant;
        bool q15;
        bool even_operands_only;  // the colour form of an odd factor needs x * C even
    };
    // Taken after SetUp, so the cases below hold the initialized constants.
    const DctConstants& d = dct_constants;
    const ColourConstants& c = colour_constants;
    const Case cases[] = {
        {Product::C1, d.C1, false, false},      {Product::C2, d.C2, false, false},
        {Product::C3, d.C3, false, false},      {Product::C4, d.C4, false, false},
        {Product::S1, d.S1, false, false},      {Product::S2, d.S2, false, false},
        {Product::S3, d.S3, false, false},      {Product::R, d.R, true, false},
        {Product::YFromR, c.y_from_r, true, false}, {Product::YFromG, c.y_from_g, true, true},
        {Product::YFromB, c.y_from_b, true, false}, {Product::CbScale, c.cb_scale, true, false},
        {Product::CrScale, c.cr_scale, true, false},
    };
    // x covers every int16 value once: i = 0 gives -32768 and i = 65535 gives 32767.
    std::vector<int16_t> x(65536), got(65536);
    for (int i = 0; i < 65536; ++i) x[i] = static_cast<int16_t>(i - 32768);
    FOR_EACH_SIMD_PATH(path, kernels) {
        SCOPED_TRACE(transform_path_name(path));
        for (const Case& k : cases) {
            SCOPED_TRACE(k.constant);
            kernels->products(x.data(), 65536, k.which, got.data());
            int wrong = 0;
            for (int i = 0; i < 65536; ++i) {
                // Odd operands are left out only for the cases flagged as needing x * C even.
                if (k.even_operands_only && (x[i] & 1)) continue;
                // The flag picks the reference: mul_q15 for the colour factors and R, and mul_q16
                // for the other DCT constants.
                const int16_t want = k.q15 ? mul_q15(x[i], k.constant) : mul_q16(x[i], k.constant);
                // Every mismatch is counted, but only the first three are printed, so one broken
                // constant cannot flood the log.
                if (got[i] != want && ++wrong <= 3) ADD_FAILURE() << "x = " << x[i] << ": " << got[i] << " != " << want;
            }
            EXPECT_EQ(wrong, 0);
        }
    }
}

TEST_F(TransformKernelsTest, ColourConversionMatchesForEveryColour) {
    // The buffers are reused for each red value: 65536 pixels per batch, covering every green and
    // blue pair.
    std::vector<uint8_t> rgb(3 * 65536);
    std::vector<int16_t> want_y(65536), want_cb(65536), want_cr(65536), y(65536), cb(65536), cr(65536);
    const auto paths = simd_paths();
    // The list is fetched once and reused for all 256 batches, so the skip is written out here.
    if (paths.empty()) GTEST_SKIP() << "no SIMD path on this machine";
    for (int r = 0; r < 256; ++r) {
        for (int i = 0; i < 65536; ++i) {
            rgb[3 * i] = static_cast<uint8_t>(r);
            // The high byte of i is green and the low byte is blue; for example, i = 0x1234 gives
            // green 0x12 and blue 0x34.
            rgb[3 * i + 1] = static_cast<uint8_t>(i >> 8);
            rgb[3 * i + 2] = static_cast<uint8_t>(i & 0xFF);
            // The reference comes from converting each pixel separately with convert_pixel.
            const ConvertedPixel pixel = convert_pixel(&rgb[3 * i]);
            want_y[i] = pixel.y;
            want_cb[i] = pixel.cb;
            want_cr[i] = pixel.cr;
        }
        for (const auto& [path, kernels] : paths) {
            kernels->convert_pixels(rgb.data(), 65536, y.data(), cb.data(), cr.data());
            // ASSERT stops the test at the first red value where any path differs.
            ASSERT_EQ(y, want_y) << transform_path_name(path) << ", red " << r;
            ASSERT_EQ(cb, want_cb) << transform_path_name(path) << ", red " << r;
            ASSERT_EQ(cr, want_cr) << transform_path_name(path) << ", red " << r;
        }
    }
}

// Blocks of samples in their real range, blocks of any 16-bit values (the passes wrap
// exactly as the plain one does), and flat extremes.
std::vector<int16_t> dct_test_blocks(int count) {
    // A fixed seed makes every run produce the same blocks.
    std::mt19937 rng(12345);
    std::vector<int16_t> blocks(static_cast<size_t>(64) * count);
    const int16_t flats[] = {-2051, 2032, 0, -1, 1, -32768, 32767};
    for (int b = 0; b < count; ++b) {
        int16_t* block = &blocks[64 * static_cast<size_t>(b)];
        for (int i = 0; i < 64; ++i) {
            // The first seven blocks are flat, one per entry of flats, so count must be at least 7
            // for all of them to appear. Later blocks cycle by b % 3: raw 16-bit values, values
            // uniform in -2051..2032 (rng() % 4084 gives 0..4083), or a random mix of the two ends
            // of that range.
            if (b < 7)
                block[i] = flats[b];
            else if (b % 3 == 0)
                block[i] = static_cast<int16_t>(rng());
            else if (b % 3 == 1)
                block[i] = static_cast<int16_t>(-2051 + static_cast<int>(rng() % 4084));
            else
                block[i] = (rng() & 1) ? -2051 : 2032;
        }
    }
    return blocks;
}

TEST_F(TransformKernelsTest, DctPassesMatchThePlainTransform) {
    constexpr int kCount = 3001;  // odd: the last block goes alone
    const std::vector<int16_t> input = dct_test_blocks(kCount);
    const struct {
        DctPasses passes;
        const char* name;
    } cases[] = {{DctPasses::Rows, "rows"}, {DctPasses::Columns, "columns"}, {DctPasses::Both, "both"}};
    FOR_EACH_SIMD_PATH(path, kernels) {
        SCOPED_TRACE(transform_path_name(path));
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            // want is transformed in place by the plain passes: rows first, through contiguous
            // groups of eight, then columns starting at each column offset.
            std::vector<int16_t> want = input, got = input;
            for (int b = 0; b < kCount; ++b) {
                int16_t* block = &want[64 * static_cast<size_t>(b)];
                if (c.passes != DctPasses::Columns)
                    for (int r = 0; r < 8; ++r) dct_row_pass(block + 8 * r);
                if (c.passes != DctPasses::Rows)
                    for (int col = 0; col < 8; ++col) dct_column_pass(block + col);
            }
            // The kernel works in place on all blocks at once, so its handling of the lone last
            // block is compared too.
            kernels->forward_dct(got.data(), kCount, c.passes);
            for (int b = 0; b < kCount; ++b)
                ASSERT_EQ(std::memcmp(&got[64 * static_cast<size_t>(b)], &want[64 * static_cast<size_t>(b)], 128), 0)
                    << "block " << b;
        }
    }
}

// Every coefficient value with every step 16 q (q = 1..255), the blocks laid out so that
// each value meets each zigzag position.
TEST_F(TransformKernelsTest, QuantizationMatchesForEveryCoefficientAndStep) {
    // 1024 blocks hold all 65536 int16 values exactly once.
    constexpr int kBlocks = 65536 / 64;
    std::vector<int16_t> natural(65536), got(65536);
    for (int i = 0; i < 65536; ++i) natural[i] = static_cast<int16_t>(i - 32768);
    FOR_EACH_SIMD_PATH(path, kernels) {
        SCOPED_TRACE(transform_path_name(path));
        for (int q = 1; q <= 255; ++q) {
            uint16_t steps[64];
            // All 64 steps are equal here, ranging from 16 to 4080 as q runs from 1 to 255.
            for (uint16_t& s : steps) s = static_cast<uint16_t>(16 * q);
            kernels->quantize(natural.data(), kBlocks, steps, got.data());
            for (int b = 0; b < kBlocks; ++b) {
                for (int k = 0; k < 64; ++k) {
                    // Output position k reads the natural index zigzag_order[k], so quantize also
                    // has to reorder each block into zigzag order.
                    const int16_t c = natural[64 * b + zigzag_order[k]];
                    ASSERT_EQ(got[64 * b + k], quantize_coefficient(c, static_cast<int16_t>(16 * q)))
                        << "c = " << c << ", q = " << q;
                }
            }
        }
    }
}

// Each zigzag position divides by its own step.
TEST_F(TransformKernelsTest, QuantizationTakesTheStepOfEachZigzagPosition) {
    constexpr int kCount = 99;
    const std::vector<int16_t> blocks = dct_test_blocks(kCount);
    std::mt19937 rng(7);
    uint16_t steps[64];
    // Each position gets its own random step, a multiple of 16 from 16 to 4080, so mixing up
    // positions shows as a mismatch.
    for (uint16_t& s : steps) s = static_cast<uint16_t>(16 * (1 + rng() % 255));
    FOR_EACH_SIMD_PATH(path, kernels) {
        SCOPED_TRACE(transform_path_name(path));
        std::vector<int16_t> got(blocks.size());
        kernels->quantize(blocks.data(), kCount, steps, got.data());
        for (int b = 0; b < kCount; ++b)
            for (int k = 0; k < 64; ++k)
                ASSERT_EQ(got[64 * b + k],
                          quantize_coefficient(blocks[64 * b + zigzag_order[k]], static_cast<int16_t>(steps[k])))
                    << "block " << b << ", position " << k;
    }
}

// ---- Whole MCU rows through the row reader ------------------------------------------

struct Mode {
    const char* name;
    bool monochrome;
    uint8_t sampling;
};
// The monochrome mode is set with sampling 2; the colour modes are named after their sampling.
constexpr Mode kModes[] = {{"mono", true, 2}, {"1x1", false, 1}, {"2x1", false, 2}, {"2x2", false, 4}};

// Photo-like content with saturated runs, so both ends of the sample range occur.
std::string test_pixels(int width, int height, unsigned seed) {
    // The seed is taken from the caller, so each opened image gets different content.
    std::mt19937 rng(seed);
    std::string bytes(static_cast<size_t>(width) * height * 3, '\0');
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < 3; ++c) {
                const unsigned r = rng();
                // A diagonal gradient per channel plus noise in -16..16 (r % 33 gives 0..32).
                int v = (x * (3 + c) + y * (5 - c)) % 256 + static_cast<int>(r % 33) - 16;
                // About one sample in seven is forced to 0 or 255, chosen by bit 12 of the same
                // random number.
                if ((r >> 8) % 7 == 0) v = (r >> 12) & 1 ? 255 : 0;
                // Clamping keeps every byte in 0..255; bytes are interleaved RGB, row by row.
                bytes[(static_cast<size_t>(y) * width + x) * 3 + c] = static_cast<char>(v < 0 ? 0 : v > 255 ? 255 : v);
            }
        }
    }
    return bytes;
}

// One pass of the transform stage over the whole image.
struct Pass {
    // All MCU rows of the image, laid out one after another, per_row values each.
    std::vector<int16_t> coefficients;
    std::string console;
    // The difference in the reader's load count across the pass, not the running total.
    int32_t band_loads = 0;
};

class TransformRows : public ::testing::Test {
protected:
    void SetUp() override {
        init_dct_constants();
        init_colour_conversion();
        // The transform path is global, so it is saved here for TearDown to restore.
        saved_path_ = transform_path();
    }
    void TearDown() override {
        set_transform_path(saved_path_);
        inputtest::reset_input_state();
    }

    void open_image(int width, int height, bool with_header) {
        inputtest::reset_input_state();
        // A new folder per image keeps the files of earlier images from clashing; opened_ also
        // seeds the pixels.
        const std::string folder = "case" + std::to_string(++opened_) + "/";
        const std::string pixels = test_pixels(width, height, static_cast<unsigned>(opened_));
        std::string name;
        // With a header, the 12-byte RZP header is prefixed to the pixels; without one, raw RGB
        // bytes are written alongside a FAL text file giving the size.
        if (with_header) {
            name = folder + "img.RZP";
            inputtest::put_file(dir_, name, inputtest::rzp_header(width, height) + pixels);
        } else {
            name = folder + "img.RGB";
            inputtest::put_file(dir_, name, pixels);
            inputtest::put_file(dir_, folder + "img.FAL", inputtest::fal_text(width, height));
        }
        // RowSource::open reads the global settings.input_name.
        settings.input_name = dir_.file(name);
        source_ = std::make_unique<RowSource>();
        // The console output of opening is captured here so it does not show up in the output
        // compared later.
        inputtest::stdout_of(dir_, [&] { source_->open(); });
        ASSERT_TRUE(source_->is_open());
        // The header length shows which of the two formats the reader took.
        ASSERT_EQ(image_info.header_length, with_header ? 12 : 0);
    }

    // The plan and state of the last set_up_coding: the blocks of one MCU divide by the
    // plan's divisors.
    static inline FramePlan plan_;
    // static inline lets the static set_up_coding store them for run_pass and expect_paths_agree.
    static inline std::unique_ptr<ScanState> state_;

    // The coding set-up of an encode up to the scan. Without `scale_tables` the blocks
    // divide by the steps as written (1..255) instead of the steps times 16.
    static void set_up_coding(const Mode& mode, uint8_t quality, bool scale_tables = true) {
        settings.monochrome = mode.monochrome;
        settings.sampling = mode.sampling;
        settings.quality = quality;
        // True when the height is at most 16: 16 gives 31 / 16 = 1, while 17 gives 2.
        small_image = (image_info.height + 15) / 16 <= 1;
        // The step rounds height / 20 up: height 480 gives 24, height 1 gives 1.
        progress_step = static_cast<int16_t>((image_info.height + 19) / 20);
        plan_ = build_frame_plan(settings, image_info.width, image_info.height);
        state_ = std::make_unique<ScanState>();
        setup_coding_tables(plan_, *state_);
        if (scale_tables) return;
        // i walks mcu_blocks in component order, h * v blocks per component, and each block takes
        // its component's table by quant_selector.
        int i = 0;
        for (int n = 0; n < plan_.component_count; ++n)
            for (int b = 0; b < plan_.components[n].h * plan_.components[n].v; ++b)
                state_->mcu_blocks[i++].quant = plan_.quant.tables[plan_.components[n].quant_selector];
    }

    // With `split`, the way the two-core scan runs the stage: each row in parts into
    // places that hold the previous row's, the first k parts transformed whole and the
    // others through their samples, k going round 0 .. all parts from row to row; or
    // whole rows where the parts do not apply.
    Pass run_pass(TransformPath path, bool split = false) {
        // Each path must be selectable, because simd_paths listed it.
        EXPECT_TRUE(set_transform_path(path));
        Pass pass;
        const int rows = plan_.mcu_rows();
        const size_t per_row = static_cast<size_t>(mcu_row_coefficient_count(*state_));
        // Both the plain pass and the fast pass start from the same 0x5555 filler.
        pass.coefficients.assign(per_row * rows, 0x5555);
        // A null result means the parts do not apply, and every row is transformed whole.
        const SplitTransformPtr parts_set_up = split ? begin_split_transform(*state_) : nullptr;
        const bool in_parts = parts_set_up != nullptr;
        const int parts = in_parts ? split_parts(*parts_set_up) : 0;
        const size_t part_values = in_parts ? split_part_values(*parts_set_up) : 0;
        // One slot per part, kept across rows, so each row's prepare_split_row finds the previous
        // row's contents in place.
        std::vector<int16_t> places(parts * part_values, 0x5555);
        std::vector<int16_t> part_out(part_values);
        // Every pass reads the image from its start, with the global rows_until_mark reset the
        // same way for every path.
        source_->rewind();
        rows_until_mark = 0;
        const int32_t loads_before = source_->band_loads();
        pass.console = inputtest::stdout_of(dir_, [&] {
            for (int r = 0; r < rows; ++r) {
                int16_t* out = &pass.coefficients[per_row * r];
                if (!in_parts) {
                    transform_mcu_row(*source_, *state_, static_cast<int16_t>(r), out);
                    continue;
                }
                // The whole-transformed count cycles through 0..parts: with two parts, rows 0, 1,
                // 2, 3 get 0, 1, 2, 0.
                const int transformed = r % (parts + 1);
                prepare_split_row(*parts_set_up, *source_, static_cast<int16_t>(r), transformed, places.data());
                for (int part = 0; part < parts; ++part) {
                    const int16_t* coefficients = &places[part * part_values];
                    // Parts from transformed onward hold samples, which code_converted_part turns
                    // into coefficients in part_out.
                    if (part >= transformed) {
                        code_converted_part(*parts_set_up, places.data(), part, part_out.data());
                        coefficients = part_out.data();
                    }
                    // The parts are copied back to back, so a split row has the same layout as a
                    // whole row.
                    const size_t values = static_cast<size_t>(split_part_mcus(*parts_set_up, part)) * state_->blocks_per_mcu * 64;
                    std::copy(coefficients, coefficients + values, out);
                    out += values;
                }
            }
        });
        pass.band_loads = source_->band_loads() - loads_before;
        return pass;
    }

    // Every SIMD path, whole or in halves, gives the plain path's coefficients, console
    // output and band loads.
    void expect_paths_agree() {
        // The plain pass is run once per set-up and serves as the reference for every fast pass.
        const Pass plain = run_pass(TransformPath::Plain);
        for (const auto& [path, kernels] : simd_paths()) {
            for (bool split : {false, true}) {
                SCOPED_TRACE(::testing::Message() << transform_path_name(path) << (split ? " in halves" : ""));
                const Pass fast = run_pass(path, split);
                EXPECT_EQ(fast.console, plain.console);
                EXPECT_EQ(fast.band_loads, plain.band_loads);
                ASSERT_EQ(fast.coefficients.size(), plain.coefficients.size());
                const size_t per_row = static_cast<size_t>(mcu_row_coefficient_count(*state_));
                // The index splits into row, block and position: with per_row 384, i = 1000 is row
                // 2, block 3, position 40.
                for (size_t i = 0; i < plain.coefficients.size(); ++i) {
                    ASSERT_EQ(fast.coefficients[i], plain.coefficients[i])
                        << "MCU row " << i / per_row << ", block " << (i % per_row) / 64 << ", zigzag position " << i % 64;
                }
            }
        }
    }

    // Holds the image files written by open_image.
    testutil::TempDir dir_;
    // Counts opened images; it names the folders and seeds their pixels.
    int opened_ = 0;
    std::unique_ptr<RowSource> source_;  // of the image opened last
    TransformPath saved_path_ = TransformPath::Plain;
};

TEST_F(TransformRows, EveryPathGivesThePlainResultInEveryMode) {
    if (simd_paths().empty()) GTEST_SKIP() << "no SIMD path on this machine";
    const struct {
        int width, height;
    } sizes[] = {{1, 1},   {1, 17},  {1, 40},   {2, 2},   {2, 40},   {17, 9},   {20, 33},
                 {33, 16}, {33, 33}, {129, 73}, {1100, 20}, {640, 480}};
    for (const auto& size : sizes) {
        for (bool header : {false, true}) {
            SCOPED_TRACE(::testing::Message() << size.width << " x " << size.height << (header ? ", header" : ""));
            open_image(size.width, size.height, header);
            for (const Mode& mode : kModes) {
                SCOPED_TRACE(mode.name);
                // Odd widths use quality 75 and even widths use 50, so both tables occur across
                // the sizes.
                set_up_coding(mode, size.width % 2 ? 75 : 50);
                for (const auto& [path, kernels] : simd_paths()) {
                    set_transform_path(path);
                    EXPECT_EQ(begin_split_transform(*state_) != nullptr, size.width >= 2);  // else the parts go untested
                }
                expect_paths_agree();
            }
        }
    }
}

// The kernels divide by 16 q; with the steps as written the stage still gives the plain
// result.
TEST_F(TransformRows, UnscaledTablesGiveThePlainResult) {
    if (simd_paths().empty()) GTEST_SKIP() << "no SIMD path on this machine";
    // A headerless image with odd sides, so edge MCUs are partly outside the image.
    open_image(37, 19, false);
    for (const Mode& mode : kModes) {
        SCOPED_TRACE(mode.name);
        // scale_tables false makes the blocks divide by the written steps, not the steps times 16.
        set_up_coding(mode, 50, false);
        expect_paths_agree();
    }
}

// Qualities at both ends: steps of 1 and of 255.
TEST_F(TransformRows, ExtremeQualitiesGiveThePlainResult) {
    if (simd_paths().empty()) GTEST_SKIP() << "no SIMD path on this machine";
    // An image with a header, with an even width and an odd height.
    open_image(70, 21, true);
    // Both qualities are run through every mode on the same opened image.
    for (uint8_t quality : {1, 100}) {
        for (const Mode& mode : kModes) {
            SCOPED_TRACE(::testing::Message() << mode.name << " q" << int{quality});
            set_up_coding(mode, quality);
            expect_paths_agree();
        }
    }
}

}  // namespace
