// Block entropy coding: quantization, categories, and the symbols a block produces.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "codec/block_coder.h"
#include "codec/frame_plan.h"
#include "codec/huffman.h"
#include "codec/mcu.h"
#include "output/output_stream.h"
#include "base/settings.h"
#include "test_util.h"

TEST(Quantize, RoundsHalvesAwayFromZero) {
    struct Case { int16_t c, s, expected; };
    const Case cases[] = {{24, 16, 2}, {23, 16, 1}, {8, 16, 1},   {7, 16, 0},  {-8, 16, -1},
                          {-23, 16, -1}, {-24, 16, -2}, {0, 16, 0}, {0, 4080, 0}, {-16412, 112, -147}};
    for (const Case& k : cases) EXPECT_EQ(quantize_coefficient(k.c, k.s), k.expected) << k.c << "/" << k.s;
}

// The extra bits are read from v after the call, so v is a mutable copy: -1 must give 0 and -5
// must give 010, which are the low bits of -2 and -6, so the call leaves a negative v changed.
TEST(MagnitudeCategory, GivesCategoryAndExtraBits) {
    struct Case { int16_t value; int category; int extra_bits; };
    const Case cases[] = {{1, 1, 0b1},      {-1, 1, 0b0},   {5, 3, 0b101},  {-5, 3, 0b010},
                          {1023, 10, 1023}, {-2047, 11, 0}, {2047, 11, 2047}, {-1024, 11, 1023}};
    for (const Case& k : cases) {
        int16_t v = k.value;
        EXPECT_EQ(magnitude_category(v), k.category) << k.value;
        EXPECT_EQ(v & ((1 << k.category) - 1), k.extra_bits) << k.value;
    }
}

namespace {

// One luminance block coded with the standard tables and unit quantizer steps, in
// counting mode: the symbol counts show exactly what the writing pass would code.
class BlockSymbols : public ::testing::Test {
protected:
    // Also called at the start of each case of AcRunsZrlAndEob, so each case starts from a fresh
    // ScanState with zero samples and counts; last_dc_ is not reset, which those cases allow
    // because their DC is always zero.
    void SetUp() override {
        reset_settings();
        state_ = std::make_unique<ScanState>();
        HuffmanTables& tables = state_->huffman;
        init_huffman_tables(tables, false, true);
        generate_codes(tables.table[0]);
        generate_codes(tables.table[2]);
        for (auto& q : unit_steps_) q = 16;  // step 1 at the coefficients' scale
        // The block's steps, tables and DC predictor point into this fixture, so the fixture must
        // outlive state_; the predictor is last_dc_ until a test repoints it.
        state_->mcu_blocks[0] = {unit_steps_, &tables.table[0], &tables.table[2], &last_dc_};
        state_->blocks_per_mcu = 1;
        out_.counting_mode = true;
    }


    // Sets the coefficient of a zigzag position to value (in quantized units).
    void set(int zigzag, int value) { state_->samples[0][zigzag_order[zigzag]] = static_cast<int16_t>(value * 16); }

    // Only symbols coded at least once appear, so an expected map lists exactly the symbols
    // emitted.
    std::map<int, int> counts(const HuffmanCodeTable& t) {
        std::map<int, int> m;
        for (int s = 0; s < 256; ++s) if (t.count[s] != 0) m[s] = t.count[s];
        return m;
    }
    std::map<int, int> ac_counts() { return counts(state_->huffman.table[2]); }
    std::map<int, int> dc_counts() { return counts(state_->huffman.table[0]); }

    uint16_t unit_steps_[64];
    int16_t last_dc_ = 0;
    OutputStream out_;
    std::unique_ptr<ScanState> state_;
};

}  // namespace

// An AC symbol holds the zero run in its high nibble and the category in its low one, with a ZRL
// (0xF0) for each 16 zeros first; a value at position 63 follows 62 zeros, so three ZRL and then
// run 14 give 0xE1.
TEST_F(BlockSymbols, AcRunsZrlAndEob) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> nonzero;  // zigzag position, value
        std::map<int, int> expected_ac;
    };
    const Case cases[] = {
        {"all AC zero: EOB alone", {}, {{0x00, 1}}},
        {"15 zeros then a value: run 15", {{16, 1}}, {{0xF1, 1}, {0x00, 1}}},
        {"16 zeros then a value: ZRL, run 0", {{17, -1}}, {{0xF0, 1}, {0x01, 1}, {0x00, 1}}},
        {"35 zeros then a value: two ZRL, run 3", {{36, 3}}, {{0xF0, 2}, {0x32, 1}, {0x00, 1}}},
        {"last coefficient nonzero: no EOB", {{63, 1}}, {{0xF0, 3}, {0xE1, 1}}},
        {"trailing zeros never give ZRL", {{1, 2}}, {{0x02, 1}, {0x00, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        for (auto [k, v] : c.nonzero) set(k, v);
        encode_mcu(out_, *state_);
        EXPECT_EQ(ac_counts(), c.expected_ac);
        EXPECT_EQ(dc_counts(), (std::map<int, int>{{0, 1}}));
    }
}

// The first block's DC difference is 5 - 0 = 5 (category 3) and the second 5 - 5 = 0; after the
// restart zeroes the predictor the third is 5 again, giving one category-0 and two category-3
// symbols.
TEST_F(BlockSymbols, DcPredictorStartsAtZeroAndAfterEveryRestart) {
    set(0, 5);
    encode_mcu(out_, *state_);  // difference 5: category 3
    encode_mcu(out_, *state_);  // difference 0
    EXPECT_EQ(last_dc_, 5);
    // The predictor is moved into the scan state and set to 5, so the reset can be seen to clear
    // it.
    state_->dc_predictors[0] = 5;
    state_->mcu_blocks[0].last_dc = &state_->dc_predictors[0];
    reset_for_restart(out_, *state_);
    EXPECT_EQ(state_->dc_predictors[0], 0);
    encode_mcu(out_, *state_);  // difference 5 again
    EXPECT_EQ(dc_counts(), (std::map<int, int>{{0, 1}, {3, 2}}));
}

TEST_F(BlockSymbols, WritingPassCodesWhatCountingCounted) {
    // DC difference 0 ("00") and EOB ("1010"), completed with 1-bits: 0010 1011.
    testutil::TempDir dir;
    // In writing mode the codes go to the file and the counts stay zero, as the loop at the end
    // checks.
    out_.counting_mode = false;
    settings.output_name = dir.file("block.bin");
    settings.auto_upper = false;  // the folder's name must stay as it is
    out_.open();
    out_.free_bits = 8;
    encode_mcu(out_, *state_);
    out_.flush_bits();
    out_.close();
    EXPECT_EQ(testutil::read_file(dir.file("block.bin")), std::string("\x2B", 1));
    for (int s = 0; s < 256; ++s) EXPECT_EQ(state_->huffman.table[2].count[s], 0);
}
