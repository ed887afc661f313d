// The fast row coder against the plain block coder: the same bytes in the same writes,
// the same bit-writer state left behind, the same DC predictors and the same symbol
// counts, for every mode, on random rows made to hit the awkward cases and on rows of a
// real image.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "codec/block_coder.h"
#include "child_run.h"
#include "codec/frame_plan.h"
#include "codec/huffman.h"
#include "input/image_info.h"
#include "input_support.h"
#include "codec/mcu.h"
#include "codec/mcu_row.h"
#include "output/output_stream.h"
#include "codec/quant.h"
#include "codec/row_coder.h"
#include "codec/scan.h"
#include "app/options.h"
#include "base/settings.h"
#include "sjis.h"
#include "jpeg/stream_layout.h"

namespace {

struct Mode {
    const char* name;
    bool monochrome;
    int sampling;
};

// Every build of the coder that this CPU runs; each is compared with the plain coder.
std::vector<RowCoderPath> coder_paths() {
    std::vector<RowCoderPath> paths;
    for (RowCoderPath path : {RowCoderPath::Portable, RowCoderPath::Bmi2})
        if (row_coder_path_supported(path)) paths.push_back(path);
    return paths;
}

const Mode kModes[] = {{"monochrome", true, 2}, {"1x1", false, 1}, {"2x1", false, 2}, {"2x2", false, 4}};

// The plan and scan state of the mode set up last (the blocks of one MCU divide by the
// plan's divisors).
FramePlan mode_plan;
std::unique_ptr<ScanState> mode_state = std::make_unique<ScanState>();
ScanState& state() { return *mode_state; }

// Tables, quantizer steps and MCU layout of a mode, as the encoder sets them up before
// its scan; nothing is written.
void set_up_mode(const Mode& mode, int width, int height, int quality = 50) {
    reset_settings();
    settings.quality = static_cast<uint8_t>(quality);
    settings.monochrome = mode.monochrome;
    settings.sampling = mode.sampling;
    settings.two_pass = true;
    mode_plan = build_frame_plan(settings, width, height);
    mode_state = std::make_unique<ScanState>();
    setup_coding_tables(mode_plan, *mode_state);
}

// Codes for all 256 symbols in every AC table, so that random rows with values no image
// gives (AC categories of 11 and more) are coded and compared too; the standard tables
// have no code for those symbols.
void give_every_ac_symbol_a_code() {
    for (int t = 0; t < state().huffman.count; ++t) {
        HuffmanCodeTable& table = state().huffman.table[t];
        if ((table.class_id & 0x10) == 0) continue;
        std::fill(std::begin(table.count), std::end(table.count), 1);
        build_optimal_table(table);
        generate_codes(table);
    }
}

// The output file of a comparison run: an anonymous in-memory file.
class MemoryOutput {
public:
    MemoryOutput() { stream.fd = memfd_create("tk-row-coder", 0); }
    ~MemoryOutput() = default;  // the stream closes the file
    size_t file_size() const {
        struct stat st {};
        return ::fstat(stream.fd, &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
    }
    // Everything written so far: the file and what is still in the buffer.
    std::string bytes() const {
        std::string s;
        char chunk[65536];
        ssize_t n;
        off_t at = 0;
        while ((n = ::pread(stream.fd, chunk, sizeof chunk, at)) > 0) {
            s.append(chunk, static_cast<size_t>(n));
            at += n;
        }
        s.append(reinterpret_cast<const char*>(stream.buffer), stream.count);
        return s;
    }

    OutputStream stream;
};

// What one coding run leaves behind.
struct Outcome {
    std::string bytes;
    size_t written = 0;  // how much of it reached the file: the same writes, in size and place
    uint8_t accumulator = 0;
    uint8_t free_bits = 0;
    std::vector<int16_t> last_dc;
    std::vector<std::vector<int32_t>> counts;

    bool operator==(const Outcome&) const = default;
};

// The state a run starts from: bits already pending, bytes already in the buffer, DC
// predictors.
struct Start {
    int free_bits;
    uint8_t accumulator;
    int buffered;
    int16_t last_dc;
};

using RowCoder = void (*)(OutputStream&, const RowCoderPlan&, const int16_t*);

// The plain coder, which needs no plan.
void plain_row(OutputStream& out, const RowCoderPlan&, const int16_t* coefficients) {
    entropy_code_mcu_row(out, state(), coefficients);
}

// The row coded away from the stream from the current DC predictors and then put into
// it, as when the scan's main thread codes a row for the entropy thread.
void precoded_row(OutputStream& out, const RowCoderPlan& plan, const int16_t* coefficients) {
    const int mcus = state().plan->mcus_per_row();
    std::vector<int16_t> previous(static_cast<size_t>(state().blocks_per_mcu) * 64, 0);
    for (int b = 0; b < state().blocks_per_mcu; ++b) previous[static_cast<size_t>(b) * 64] = *state().mcu_blocks[b].last_dc;
    std::vector<uint8_t> room(precoded_byte_room(plan, mcus));
    PrecodedMcus p;
    p.bytes = room.data();
    begin_precoding(plan, p, previous.data());
    precode_mcus(plan, p, coefficients, mcus);
    append_precoded(out, plan, p);
}

// Codes `rows` one after another as the scan does (restart markers between rows when
// asked), then flushes the bits, with either coder.
Outcome run_rows(RowCoder coder, const std::vector<std::vector<int16_t>>& rows, const Start& start,
                 bool counting, bool restart) {
    MemoryOutput file;
    OutputStream& out = file.stream;
    out.counting_mode = counting;
    for (int i = 0; i < start.buffered; ++i) out.put_byte(static_cast<uint8_t>(i * 7));
    out.free_bits = static_cast<uint8_t>(start.free_bits);
    out.accumulator = start.accumulator;
    for (int16_t& p : state().dc_predictors) p = start.last_dc;
    for (int t = 0; t < state().huffman.count; ++t)
        std::fill(std::begin(state().huffman.table[t].count), std::end(state().huffman.table[t].count), 0);

    const RowCoderPlanPtr plan = prepare_row_coder(state());
    for (size_t r = 0; r < rows.size(); ++r) {
        if (restart && r > 0) {
            reset_for_restart(out, state());
            out.put_word(static_cast<uint16_t>(0xFFD0 + (r - 1) % 8));
        }
        coder(out, *plan, rows[r].data());
    }
    Outcome o;
    // In counting mode the row coder leaves the bit writer alone (nothing reaches the
    // file, and the next scan starts it afresh), so only the writing state is compared.
    if (!counting) {
        o.accumulator = out.accumulator;
        o.free_bits = out.free_bits;
    }
    out.flush_bits();
    o.bytes = file.bytes();
    o.written = file.file_size();
    for (const int16_t p : state().dc_predictors) o.last_dc.push_back(p);
    for (int t = 0; t < state().huffman.count; ++t)
        o.counts.emplace_back(std::begin(state().huffman.table[t].count), std::end(state().huffman.table[t].count));
    return o;
}

// Runs the rows through every build of the fast coder and expects the plain coder's
// outcome from each; the default build is in use again afterwards.
void expect_every_build_matches(const Outcome& plain, const std::vector<std::vector<int16_t>>& rows,
                                const Start& start, bool counting, bool restart) {
    const RowCoderPath default_path = row_coder_path();
    for (RowCoderPath path : coder_paths()) {
        SCOPED_TRACE(path == RowCoderPath::Bmi2 ? "bmi2 build" : "portable build");
        ASSERT_TRUE(set_row_coder_path(path));
        const Outcome fast = run_rows(code_mcu_row, rows, start, counting, restart);
        EXPECT_EQ(fast.bytes.size(), plain.bytes.size());
        EXPECT_TRUE(fast == plain);
        if (counting) continue;
        SCOPED_TRACE("precoded");
        const Outcome ahead = run_rows(precoded_row, rows, start, counting, restart);
        EXPECT_EQ(ahead.bytes.size(), plain.bytes.size());
        EXPECT_TRUE(ahead == plain);
    }
    set_row_coder_path(default_path);
}

// Kinds of random rows.
enum class Kind {
    Typical,   // few nonzero values, mostly at low frequencies
    Dense,     // every coefficient nonzero, large magnitudes: long fields, many 0xFF bytes
    Runs,      // single values after runs of 0..62 zeros, ZRL chains, last position set
    AllOnes,   // values whose extra bits are all 1s: 0xFF bytes in a row
    Extremes,  // magnitudes at and beyond the category limits, wrapping DC differences
};

int16_t pick(std::mt19937& rng, int lo, int hi) {
    return static_cast<int16_t>(std::uniform_int_distribution<int>(lo, hi)(rng));
}

std::vector<int16_t> random_row(Kind kind, std::mt19937& rng) {
    std::vector<int16_t> row(static_cast<size_t>(mcu_row_coefficient_count(state())), 0);
    for (size_t b = 0; b < row.size() / 64; ++b) {
        int16_t* z = &row[b * 64];
        switch (kind) {
            case Kind::Typical:
                z[0] = pick(rng, -1000, 1000);
                for (int k = 1; k < 64; ++k)
                    if (pick(rng, 0, 99) < 60 - k) z[k] = pick(rng, -30, 30);
                break;
            case Kind::Dense:
                for (int k = 0; k < 64; ++k) {
                    z[k] = pick(rng, -2047, 2047);
                    if (z[k] == 0) z[k] = 1;
                }
                break;
            case Kind::Runs: {
                z[0] = pick(rng, -3, 3);
                int k = 1;
                while (k < 64) {
                    k += pick(rng, 0, 40);
                    if (k < 64) z[k++] = pick(rng, 1, 2) == 1 ? pick(rng, -5, -1) : pick(rng, 1, 5);
                }
                if (pick(rng, 0, 2) == 0) z[63] = 1;
                break;
            }
            case Kind::AllOnes: {
                static const int16_t kOnes[] = {1, 3, 7, 15, 31, 63, 127, 255, 511, 1023, 2047};
                for (int k = 0; k < 64; ++k) z[k] = kOnes[pick(rng, 0, 10)];
                break;
            }
            case Kind::Extremes: {
                static const int16_t kEdges[] = {2047, -2047, 2048, -2048, 1024, -1024, 4095, -32768, 32767, 1, -1};
                for (int k = 0; k < 64; ++k)
                    z[k] = pick(rng, 0, 3) == 0 ? kEdges[pick(rng, 0, 10)] : 0;
                break;
            }
        }
    }
    return row;
}

struct KindCase {
    const char* name;
    Kind kind;
};

const KindCase kKinds[] = {{"typical", Kind::Typical},     {"dense", Kind::Dense},
                           {"runs", Kind::Runs},           {"all ones", Kind::AllOnes},
                           {"extremes", Kind::Extremes}};

const Start kStarts[] = {
    {8, 0x00, 0, 0},        // the start of a scan
    {3, 0xA5, 17, -300},    // five bits pending
    {1, 0x7F, 30700, 77},   // seven bits pending, the buffer nearly full
    {7, 0xFF, 30719, 1},    // one 1-bit pending, one byte of room
};

bool contains_stuffing(const std::string& bytes) {
    for (size_t i = 0; i + 1 < bytes.size(); ++i)
        if (static_cast<uint8_t>(bytes[i]) == 0xFF && bytes[i + 1] == 0) return true;
    return false;
}

}  // namespace

TEST(RowCoder, NonzeroBitmapMarksExactlyTheNonzeroPositions) {
    std::mt19937 rng(5);
    for (int trial = 0; trial < 200; ++trial) {
        int16_t z[64];
        uint64_t expected = 0;
        for (int k = 0; k < 64; ++k) {
            z[k] = pick(rng, 0, 3) == 0 ? static_cast<int16_t>(pick(rng, -32768, 32767)) : 0;
            if (trial == 1) z[k] = static_cast<int16_t>(k % 2 == 0 ? -32768 : 0);
            if (z[k] != 0) expected |= uint64_t{1} << k;
        }
        EXPECT_EQ(nonzero_bitmap(z), expected) << trial;
    }
}

// Random rows of every kind, from every start state, writing and counting, with and
// without restart markers between the rows.
TEST(RowCoder, SameBytesStateAndCountsAsThePlainCoder) {
    for (const Mode& mode : kModes) {
        // Width 80 gives 5 to 10 MCUs per row; 3 rows.
        set_up_mode(mode, 80, 24);
        give_every_ac_symbol_a_code();
        for (const KindCase& kind : kKinds) {
            std::mt19937 rng(11);
            std::vector<std::vector<int16_t>> rows;
            for (int r = 0; r < 3; ++r) rows.push_back(random_row(kind.kind, rng));
            for (const Start& start : kStarts) {
                for (bool counting : {false, true}) {
                    for (bool restart : {false, true}) {
                        SCOPED_TRACE(std::string(mode.name) + ", " + kind.name + ", free bits " +
                                     std::to_string(start.free_bits) + ", buffered " +
                                     std::to_string(start.buffered) + (counting ? ", counting" : ", writing") +
                                     (restart ? ", restart" : ""));
                        const Outcome plain = run_rows(plain_row, rows, start, counting, restart);
                        expect_every_build_matches(plain, rows, start, counting, restart);
                        if (kind.kind == Kind::AllOnes && !counting) {
                            EXPECT_TRUE(contains_stuffing(plain.bytes));
                        }
                    }
                }
            }
        }
    }
}

// One MCU row of 2x2 MCUs across a 32767-pixel-wide image: far more than one output
// buffer, so the room check per MCU has to flush in the middle of the row.
TEST(RowCoder, RowsLongerThanTheOutputBuffer) {
    set_up_mode(kModes[3], kMaxImageSide, 16);
    give_every_ac_symbol_a_code();
    std::mt19937 rng(3);
    const std::vector<std::vector<int16_t>> rows = {random_row(Kind::Dense, rng), random_row(Kind::Typical, rng)};
    const Start start{5, 0x12, 100, 0};
    const Outcome plain = run_rows(plain_row, rows, start, false, true);
    EXPECT_GT(plain.bytes.size(), 20u * kOutputBufferSize);
    expect_every_build_matches(plain, rows, start, false, true);
}

// Rows of a real image through the plain transform, in every mode and at a low and a
// high quality.
TEST(RowCoder, RowsOfARealImage) {
    testutil::TempDir dir;
    const int width = 333, height = 77;
    for (const Mode& mode : kModes) {
        for (int quality : {10, 50, 95}) {
            SCOPED_TRACE(std::string(mode.name) + " q" + std::to_string(quality));
            settings.input_name = testutil::write_raw_image(dir.path(), "photo", width, height, 4);
            RowSource source(settings.input_name, testutil::console_report());
            inputtest::stdout_of(dir, [&] { source.open(); });
            set_up_mode(mode, width, height, quality);
            std::vector<std::vector<int16_t>> rows;
            inputtest::stdout_of(dir, [&] {
                for (int r = 0; r < mode_plan.mcu_rows(); ++r) {
                    rows.emplace_back(static_cast<size_t>(mcu_row_coefficient_count(state())));
                    transform_mcu_row(source, state(), static_cast<int16_t>(r), rows.back().data());
                }
            });
            for (bool counting : {false, true}) {
                for (bool restart : {false, true}) {
                    const Outcome plain = run_rows(plain_row, rows, kStarts[0], counting, restart);
                    SCOPED_TRACE(std::string(counting ? "counting" : "writing") + (restart ? " restart" : ""));
                    expect_every_build_matches(plain, rows, kStarts[0], counting, restart);
                }
            }
            inputtest::reset_input_state();
        }
    }
}

// A symbol its table has no code for (the pixels of the writing pass differ from the
// ones counted for the tables) is never written as nothing or as another symbol's code:
// every coder ends the run there, writing into the stream or coding a row ahead for it.
// Counting takes any symbol.
TEST(RowCoder, SymbolWithoutACodeEndsTheRun) {
    set_up_mode(kModes[2], 80, 16);
    std::vector<int16_t> row(static_cast<size_t>(mcu_row_coefficient_count(state())), 0);
    // In a block in the middle of the row, after a run of 4 zeros, a value of AC category
    // 11, for which the standard tables have no code.
    row[row.size() / 2 + 5] = 1500;
    const int symbol = 4 * 16 + 11;

    const Outcome counted = run_rows(code_mcu_row, {row}, kStarts[0], true, false);
    EXPECT_EQ(counted.counts[2][symbol] + counted.counts[3][symbol], 1);

    enum class Way { Plain, Fast, Ahead };
    const struct {
        const char* what;
        RowCoderPath path;
        Way way;
    } coders[] = {
        {"plain coder", RowCoderPath::Portable, Way::Plain},
        {"portable build", RowCoderPath::Portable, Way::Fast},
        {"portable build, coding ahead", RowCoderPath::Portable, Way::Ahead},
        {"bmi2 build", RowCoderPath::Bmi2, Way::Fast},
        {"bmi2 build, coding ahead", RowCoderPath::Bmi2, Way::Ahead},
    };
    for (const auto& c : coders) {
        SCOPED_TRACE(c.what);
        if (!row_coder_path_supported(c.path)) continue;  // this CPU cannot run the build
        const testutil::RunResult r = testutil::run_in_child([&] {
            set_row_coder_path(c.path);
            OutputStream out;
            out.fd = ::open("/dev/null", O_WRONLY);
            const RowCoderPlanPtr plan = prepare_row_coder(state());
            if (c.way == Way::Plain) entropy_code_mcu_row(out, state(), row.data());
            if (c.way == Way::Fast) code_mcu_row(out, *plan, row.data());
            if (c.way == Way::Ahead) {
                std::vector<uint8_t> bytes(precoded_byte_room(*plan, mode_plan.mcus_per_row()));
                PrecodedMcus p;
                p.bytes = bytes.data();
                begin_precoding(*plan, p, nullptr);
                precode_mcus(*plan, p, row.data(), mode_plan.mcus_per_row());
            }
        });
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, testutil::sjis("[TKｴﾗｰ] 入力ﾌｧｲﾙが処理中に変更されました\n"));
        EXPECT_EQ(r.err, "\a\n");
    }
    inputtest::reset_input_state();
}
