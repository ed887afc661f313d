// Huffman tables: the standard specifications, code generation, table lookup and the
// construction of optimal tables from symbol counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "codec/huffman.h"

namespace {

// Sums BITS[1..16]. BITS[0] is not a length and is not counted.
int spec_symbol_count(const HuffmanSpec& spec) {
    int n = 0;
    for (int l = 1; l <= 16; ++l) n += spec.bits[l];
    return n;
}

int table_symbol_count(const HuffmanCodeTable& t) {
    int n = 0;
    for (int l = 1; l <= 16; ++l) n += t.bits[l];
    return n;
}

// Copies BITS and HUFFVAL into a zeroed table, then has generate_codes fill code, code_size and
// symbol_index.
HuffmanCodeTable table_from(const HuffmanSpec& spec) {
    HuffmanCodeTable t{};
    std::memcpy(t.bits, spec.bits, sizeof t.bits);
    std::memcpy(t.huffval, spec.huffval, sizeof t.huffval);
    generate_codes(t);
    return t;
}

// symbol_index gives the symbol's position k. code[k] is then written most significant bit first
// as code_size[k] characters. For example, the AC luminance EOB at length 4 comes out as "1010".
std::string code_of(const HuffmanCodeTable& t, int symbol) {
    const int k = t.symbol_index[symbol];
    std::string bits;
    for (int i = t.code_size[k] - 1; i >= 0; --i) bits += ((t.code[k] >> i) & 1) ? '1' : '0';
    return bits;
}

// AC symbols are run 0..15 with size 1..10 (160), plus 0x00 and 0xF0, making 162. DC symbols are
// categories 0..11, making 12. HUFFVAL entries past the last symbol must be zero.
TEST(StandardHuffman, SpecificationsHoldTheRightSymbols) {
    std::set<int> ac_symbols = {0x00, 0xF0};
    for (int run = 0; run < 16; ++run) {
        for (int size = 1; size <= 10; ++size) ac_symbols.insert(run * 16 + size);
    }
    std::set<int> dc_symbols;
    for (int c = 0; c <= 11; ++c) dc_symbols.insert(c);

    const struct {
        const HuffmanSpec* spec;
        const char* name;
        size_t count;
        const std::set<int>* symbols;
    } cases[] = {{&kStdDcLuminance, "DC luminance", 12, &dc_symbols},
                 {&kStdDcChrominance, "DC chrominance", 12, &dc_symbols},
                 {&kStdAcLuminance, "AC luminance", 162, &ac_symbols},
                 {&kStdAcChrominance, "AC chrominance", 162, &ac_symbols}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.spec->bits[0], 0);
        const int n = spec_symbol_count(*c.spec);
        ASSERT_EQ(static_cast<size_t>(n), c.count);
        const std::set<int> got(c.spec->huffval, c.spec->huffval + n);
        EXPECT_EQ(got, *c.symbols);  // every symbol exactly once
        for (int k = n; k < 256; ++k) ASSERT_EQ(c.spec->huffval[k], 0) << k;
    }
}

TEST(StandardHuffman, KnownCodeWords) {
    const HuffmanCodeTable dc_luma = table_from(kStdDcLuminance);
    const HuffmanCodeTable dc_chroma = table_from(kStdDcChrominance);
    const HuffmanCodeTable ac_luma = table_from(kStdAcLuminance);
    const HuffmanCodeTable ac_chroma = table_from(kStdAcChrominance);
    const struct {
        const HuffmanCodeTable* table;
        int symbol;
        const char* code;
    } cases[] = {
        {&dc_luma, 0, "00"},           {&dc_luma, 1, "010"},          {&dc_luma, 5, "110"},
        {&dc_luma, 6, "1110"},         {&dc_luma, 11, "111111110"},   {&dc_chroma, 0, "00"},
        {&dc_chroma, 2, "10"},         {&dc_chroma, 3, "110"},        {&dc_chroma, 11, "11111111110"},
        {&ac_luma, 0x00, "1010"},      {&ac_luma, 0xF0, "11111111001"}, {&ac_luma, 0x01, "00"},
        {&ac_luma, 0x02, "01"},        {&ac_luma, 0x03, "100"},       {&ac_luma, 0x04, "1011"},
        {&ac_luma, 0x05, "11010"},     {&ac_luma, 0x11, "1100"},      {&ac_luma, 0x12, "11011"},
        {&ac_luma, 0x21, "11100"},     {&ac_luma, 0x31, "111010"},    {&ac_luma, 0xFA, "1111111111111110"},
        {&ac_chroma, 0x00, "00"},      {&ac_chroma, 0x01, "01"},      {&ac_chroma, 0x02, "100"},
        {&ac_chroma, 0x03, "1010"},    {&ac_chroma, 0x11, "1011"},    {&ac_chroma, 0x04, "11000"},
        {&ac_chroma, 0xF0, "1111111010"}, {&ac_chroma, 0xFA, "1111111111111110"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(code_of(*c.table, c.symbol), c.code) << "symbol " << c.symbol;
    }
}

// Canonical codes: lengths as BITS says, each code the next after the previous one
// (shifted left when the length grows), and the lookup inverts HUFFVAL.
TEST(GenerateCodes, CanonicalCodesAndLookup) {
    // symbol_index and code_size are filled with 0xEE first. Any entry generate_codes leaves
    // unwritten then shows up instead of passing as zero.
    for (const HuffmanSpec* spec : {&kStdDcLuminance, &kStdDcChrominance, &kStdAcLuminance, &kStdAcChrominance}) {
        HuffmanCodeTable t{};
        std::memcpy(t.bits, spec->bits, sizeof t.bits);
        std::memcpy(t.huffval, spec->huffval, sizeof t.huffval);
        std::memset(t.symbol_index, 0xEE, sizeof t.symbol_index);
        std::memset(t.code_size, 0xEE, sizeof t.code_size);
        generate_codes(t);
        const int n = spec_symbol_count(*spec);
        int k = 0;
        for (int l = 1; l <= 16; ++l) {
            for (int i = 0; i < spec->bits[l]; ++i) ASSERT_EQ(t.code_size[k++], l);
        }
        // code_size[n] must be 0, ending the list of sizes.
        EXPECT_EQ(t.code_size[n], 0);
        EXPECT_EQ(t.code[0], 0);
        // Canonical step worked for DC luminance: after "00" comes (0 + 1) << 1, which is "010".
        for (int i = 1; i < n; ++i) {
            const unsigned next = (t.code[i - 1] + 1u) << (t.code_size[i] - t.code_size[i - 1]);
            ASSERT_EQ(t.code[i], next) << "position " << i;
        }
        std::set<int> present;
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(t.symbol_index[t.huffval[i]], i);
            present.insert(t.huffval[i]);
        }
        // Symbols the table does not hold look up a length of 0, never the code of a
        // symbol an earlier table held at that place.
        for (int s = 0; s < 256; ++s) {
            if (!present.count(s)) {
                ASSERT_EQ(t.code_size[t.symbol_index[s]], 0) << s;
            }
        }
    }
}

// clear() replaces the tables with a newly made object, so no slot carries contents from an
// earlier case.
class HuffmanSlots : public ::testing::Test {
protected:
    void clear() { tables_ = std::make_unique<HuffmanTables>(); }
    std::unique_ptr<HuffmanTables> tables_ = std::make_unique<HuffmanTables>();
};

// Slots are filled in class order: DC tables, then AC tables. Every slot past count, up to eight,
// must stay all zero. 17 bytes of BITS and 256 of HUFFVAL are compared.
TEST_F(HuffmanSlots, InitFillsTheSlotsOfTheMode) {
    const struct {
        bool monochrome;
        int count;
        uint16_t ids[4];
        const HuffmanSpec* specs[4];
    } cases[] = {
        {true, 2, {0x00, 0x10}, {&kStdDcLuminance, &kStdAcLuminance}},
        {false, 4, {0x00, 0x01, 0x10, 0x11}, {&kStdDcLuminance, &kStdDcChrominance, &kStdAcLuminance, &kStdAcChrominance}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "monochrome " << c.monochrome);
        clear();
        init_huffman_tables(*tables_, c.monochrome, false);
        ASSERT_EQ(tables_->count, c.count);
        for (int t = 0; t < c.count; ++t) {
            EXPECT_EQ(tables_->table[t].class_id, c.ids[t]) << t;
            EXPECT_EQ(0, std::memcmp(tables_->table[t].bits, c.specs[t]->bits, 17)) << t;
            EXPECT_EQ(0, std::memcmp(tables_->table[t].huffval, c.specs[t]->huffval, 256)) << t;
        }
        const HuffmanCodeTable zero{};
        for (int t = c.count; t < 8; ++t) EXPECT_EQ(0, std::memcmp(&tables_->table[t], &zero, sizeof zero)) << t;
    }
}

// Counts are preset to 77, so clearing them is visible. Two-pass colour initialization must zero
// all 256 counts in each of the four slots.
TEST_F(HuffmanSlots, TwoPassClearsTheCounts) {
    for (auto& t : tables_->table) {
        for (auto& n : t.count) n = 77;
    }
    init_huffman_tables(*tables_, false, true);
    for (int t = 0; t < 4; ++t) {
        for (int s = 0; s < 256; ++s) ASSERT_EQ(tables_->table[t].count[s], 0) << t << " " << s;
    }
}

// An identifier the mode does not hold, such as 0x12 in colour or 0x11 and 0x01 in monochrome,
// gives slot 0.
TEST_F(HuffmanSlots, FindTableByClassAndIdentifier) {
    const struct {
        bool monochrome;
        uint16_t id;
        int slot;
    } cases[] = {
        {false, 0x00, 0}, {false, 0x01, 1}, {false, 0x10, 2}, {false, 0x11, 3}, {false, 0x12, 0},
        {true, 0x00, 0},  {true, 0x10, 1},  {true, 0x11, 0},  {true, 0x01, 0},
    };
    for (const auto& c : cases) {
        clear();
        init_huffman_tables(*tables_, c.monochrome, false);
        EXPECT_EQ(find_huffman_table(*tables_, c.id), c.slot) << "monochrome " << c.monochrome << " id " << c.id;
    }
}

// Slot 1 is DC chrominance with 12 symbols at positions 0..11. Position 12 is the size-0 end.
TEST_F(HuffmanSlots, EveryTableInUseGetsItsCodes) {
    init_huffman_tables(*tables_, false, false);
    generate_all_codes(*tables_);
    EXPECT_EQ(code_of(tables_->table[0], 0), "00");
    EXPECT_EQ(code_of(tables_->table[2], 0x00), "1010");
    EXPECT_EQ(code_of(tables_->table[3], 0xF0), "1111111010");
    EXPECT_EQ(tables_->table[1].code_size[12], 0);
}

// ---- Optimal tables ----

struct Spec {
    // bits[0] here holds the count for length 1.
    std::vector<int> bits;  // bits[1..16]
    std::vector<int> huffval;
    bool operator==(const Spec&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Spec& s) {
    os << "bits";
    for (int b : s.bits) os << ' ' << b;
    os << " huffval";
    for (int v : s.huffval) os << ' ' << v;
    return os;
}

// HUFFVAL is cut to the symbol count, so the comparison ignores the zero padding.
Spec spec_of(const HuffmanCodeTable& t) {
    Spec s;
    s.bits.assign(t.bits + 1, t.bits + 17);
    s.huffval.assign(t.huffval, t.huffval + table_symbol_count(t));
    return s;
}

// Counts go into a zeroed table and build_optimal_table replaces its BITS and HUFFVAL.
Spec optimal_from(const std::vector<int32_t>& counts) {
    HuffmanCodeTable t{};
    for (size_t s = 0; s < counts.size(); ++s) t.count[s] = counts[s];
    build_optimal_table(t);
    return spec_of(t);
}

// An independent reading of the textbook procedure, written with explicit trees: merge
// the two lightest trees (on equal weights the higher symbol counts as lighter), each
// merge lengthening every code of both; a reserved symbol of weight 1 takes part; then
// lengths above 16 are folded back and the reserved code is dropped.
Spec reference_optimal(const std::vector<int32_t>& counts_in) {
    // Weights are 64-bit with a reserved symbol 256 of weight 1. members lists the leaves of each
    // tree, kept under the tree's lightest-index slot. A weight of 0 marks an unused symbol or a
    // tree already merged away.
    std::vector<int64_t> weight(257, 0);
    for (size_t s = 0; s < counts_in.size(); ++s) weight[s] = counts_in[s];
    weight[256] = 1;
    std::vector<std::vector<int>> members(257);
    std::vector<int> size(257, 0);
    for (int s = 0; s <= 256; ++s) members[s] = {s};

    auto lightest = [&](int except) {
        int best = -1;
        for (int s = 0; s <= 256; ++s) {
            if (weight[s] == 0 || s == except) continue;
            if (best < 0 || weight[s] <= weight[best]) best = s;  // later (higher) wins ties
        }
        return best;
    };
    for (;;) {
        const int v1 = lightest(-1);
        const int v2 = lightest(v1);
        // When only one tree is left there is nothing to merge, and every leaf's depth is its code
        // length.
        if (v2 < 0) break;
        for (int s : members[v1]) ++size[s];
        for (int s : members[v2]) ++size[s];
        members[v1].insert(members[v1].end(), members[v2].begin(), members[v2].end());
        members[v2].clear();
        weight[v1] += weight[v2];
        weight[v2] = 0;
    }

    // Lengths above 16 are folded back two codes at a time. Two codes leave length i: one moves up
    // to i - 1, and one shorter leaf at j becomes a pair at j + 1. This keeps the code set
    // complete.
    std::vector<int> bits(257, 0);
    for (int s = 0; s <= 256; ++s) {
        if (size[s] > 0) ++bits[size[s]];
    }
    for (int i = 256; i > 16; --i) {
        while (bits[i] > 0) {
            int j = i - 2;
            while (bits[j] == 0) --j;
            bits[i] -= 2;
            bits[i - 1] += 1;
            bits[j + 1] += 2;
            bits[j] -= 1;
        }
    }
    // One code is dropped at the longest length left, which removes the reserved symbol. No real
    // symbol then gets the all-1s code.
    int longest = 16;
    while (bits[longest] == 0) --longest;
    --bits[longest];

    // Sorting pairs orders HUFFVAL by pre-folding length, then by ascending symbol. The reserved
    // 256 is excluded by the loop bound.
    std::vector<std::pair<int, int>> by_size;
    for (int s = 0; s < 256; ++s) {
        if (size[s] > 0) by_size.push_back({size[s], s});
    }
    std::sort(by_size.begin(), by_size.end());
    Spec out;
    out.bits.assign(bits.begin() + 1, bits.begin() + 17);
    for (const auto& p : by_size) out.huffval.push_back(p.second);
    return out;
}

// 256 zero counts, with only the listed symbols set.
std::vector<int32_t> counts_with(std::initializer_list<std::pair<int, int32_t>> entries) {
    std::vector<int32_t> c(256, 0);
    for (const auto& e : entries) c[e.first] = e.second;
    return c;
}

// Pads the BITS given from length 1 to sixteen entries.
Spec make_spec(std::initializer_list<int> bits_from_1, std::vector<int> huffval) {
    Spec s;
    s.bits.assign(bits_from_1);
    s.bits.resize(16, 0);
    s.huffval = std::move(huffval);
    return s;
}

// Worked case "three symbols" with counts 5, 3, 1 and the reserved 1. The reserved 1 merges with
// symbol 2 (ties go to the higher index). That tree, weight 2, merges with symbol 1. That tree,
// weight 5, merges with symbol 0. Lengths are 1, 2, 3 and 3 for the reserved symbol; dropping it
// gives BITS 1, 1, 1.
TEST(OptimalHuffman, HandMadeCounts) {
    const struct {
        const char* what;
        std::vector<int32_t> counts;
        Spec expected;
    } cases[] = {
        {"only end of block", counts_with({{0x00, 5000}}), make_spec({1}, {0x00})},
        {"only category 0", counts_with({{0, 1}}), make_spec({1}, {0})},
        {"one symbol other than 0", counts_with({{0x23, 9}}), make_spec({1}, {0x23})},
        {"three symbols", counts_with({{0, 5}, {1, 3}, {2, 1}}), make_spec({1, 1, 1}, {0, 1, 2})},
        {"two equal counts", counts_with({{4, 1}, {9, 1}}), make_spec({1, 1}, {4, 9})},
        {"unused symbols are absent", counts_with({{3, 10}, {200, 10}, {17, 1}}), make_spec({1, 1, 1}, {3, 200, 17})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(optimal_from(c.counts), c.expected);
        EXPECT_EQ(reference_optimal(c.counts), c.expected);
    }
}

// Checks the properties every optimal table must have and returns its spec.
Spec check_optimal(const std::vector<int32_t>& counts) {
    HuffmanCodeTable t{};
    for (size_t s = 0; s < counts.size(); ++s) t.count[s] = counts[s];
    build_optimal_table(t);
    const Spec got = spec_of(t);

    // Exactly the counted symbols, each once.
    std::set<int> counted;
    for (size_t s = 0; s < counts.size(); ++s) {
        if (counts[s] > 0) counted.insert(static_cast<int>(s));
    }
    EXPECT_EQ(std::set<int>(got.huffval.begin(), got.huffval.end()), counted);
    EXPECT_EQ(got.huffval.size(), counted.size());

    // No code longer than 16 bits (BITS has no room for one) and no code of all 1-bits:
    // the Kraft sum stays below 1, and the generated codes show it.
    int64_t kraft = 0;
    for (int l = 1; l <= 16; ++l) kraft += static_cast<int64_t>(got.bits[l - 1]) << (16 - l);
    EXPECT_LT(kraft, int64_t{1} << 16);
    generate_codes(t);
    for (size_t k = 0; k < got.huffval.size(); ++k) {
        const int size = t.code_size[k];
        EXPECT_GE(size, 1);
        EXPECT_LE(size, 16);
        EXPECT_NE(t.code[k], (1u << size) - 1) << "position " << k;
    }
    return got;
}

// Each trial sets 1 to 256 random positions; repeats may overwrite. The count range cycles between
// 4, 1000 and 2^20. Every fifth trial adds twenty symbols of count 1.
TEST(OptimalHuffman, RandomCountsMatchTheReferenceAndStayWithin16Bits) {
    std::mt19937 rng(4242);
    for (int trial = 0; trial < 300; ++trial) {
        SCOPED_TRACE(trial);
        std::vector<int32_t> counts(256, 0);
        const int used = 1 + static_cast<int>(rng() % 256);
        // Small ranges give many ties; wide ranges give long codes.
        const int32_t range = (trial % 3 == 0) ? 4 : (trial % 3 == 1 ? 1000 : 1 << 20);
        for (int i = 0; i < used; ++i) counts[rng() % 256] = 1 + static_cast<int32_t>(rng() % range);
        if (trial % 5 == 0) {
            // Some very rare symbols among very frequent ones.
            for (int i = 0; i < 20; ++i) counts[rng() % 256] = 1;
        }
        const Spec got = check_optimal(counts);
        ASSERT_EQ(got, reference_optimal(counts));
    }
}

// Fibonacci counts (1, 2, 3, 5, ...) make the plain Huffman tree a single chain as
// deep as there are symbols, so the lengths must be folded back to 16, from beyond 32
// bits in the deepest case.
TEST(OptimalHuffman, DeepTreesAreLimitedTo16Bits) {
    // Each Fibonacci count is the sum of the two before it. Every merge therefore takes the whole
    // tree and one new leaf, giving depths up to the symbol count before folding.
    for (int symbols : {17, 20, 40}) {
        SCOPED_TRACE(symbols);
        std::vector<int32_t> counts(256, 0);
        int32_t a = 1, b = 2;
        for (int s = 0; s < symbols; ++s) {
            counts[s] = a;
            const int32_t next = a + b;
            a = b;
            b = next;
        }
        const Spec got = check_optimal(counts);
        // got.bits[15] holds the count for length 16.
        EXPECT_GT(got.bits[15], 0) << got;  // some codes end up at exactly 16 bits
        EXPECT_EQ(got, reference_optimal(counts));
    }
}

// All 256 symbols plus the reserved one gives 257 leaves, so the fold must still hold every byte
// value.
TEST(OptimalHuffman, EveryByteValueCounted) {
    std::vector<int32_t> counts(256, 0);
    for (int s = 0; s < 256; ++s) counts[s] = 1000 + s;
    const Spec got = check_optimal(counts);
    EXPECT_EQ(got, reference_optimal(counts));
}

// In monochrome two-pass, slot 0 is DC and slot 1 is AC. Building replaces the specs but keeps
// each slot's class id.
TEST(OptimalHuffman, CountsAreConsumedAndSlotsInUseRebuilt) {
    const auto tables = std::make_unique<HuffmanTables>();
    init_huffman_tables(*tables, true, true);
    tables->table[0].count[0] = 3;
    tables->table[0].count[1] = 1;
    tables->table[1].count[0x00] = 10;
    build_optimal_tables(*tables);
    EXPECT_EQ(spec_of(tables->table[0]), make_spec({1, 1}, {0, 1}));
    EXPECT_EQ(spec_of(tables->table[1]), make_spec({1}, {0x00}));
    EXPECT_EQ(tables->table[0].class_id, 0x00);
    EXPECT_EQ(tables->table[1].class_id, 0x10);
    // The merging leaves one nonzero count per table.
    int nonzero = 0;
    // count has 257 entries. After the merges only the final tree's weight is left nonzero.
    for (int s = 0; s < 257; ++s) nonzero += tables->table[0].count[s] != 0;
    EXPECT_EQ(nonzero, 1);
}

// A table in which nothing was counted keeps its BITS and HUFFVAL rather than ending
// up with no codes at all.
TEST(OptimalHuffman, TableWithoutCountsKeepsItsCodes) {
    // With every count zero, the standard specification must come back unchanged.
    HuffmanCodeTable t{};
    std::memcpy(t.bits, kStdAcChrominance.bits, sizeof t.bits);
    std::memcpy(t.huffval, kStdAcChrominance.huffval, sizeof t.huffval);
    build_optimal_table(t);
    EXPECT_EQ(0, std::memcmp(t.bits, kStdAcChrominance.bits, sizeof t.bits));
    EXPECT_EQ(0, std::memcmp(t.huffval, kStdAcChrominance.huffval, sizeof t.huffval));
}

}  // namespace
