// The scan on two cores, where it can go wrong: a write failure while both threads run,
// an input that ends inside a row, and the counting helper failing or ending without a word.
// Each run must end as the single-threaded program does: the same exit code and
// messages, the progress marks drawn up to the failure, and no output file left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "child_run.h"
#include "codec/dct.h"
#include "app/driver.h"
#include "codec/mcu.h"
#include "output/output_stream.h"
#include "app/progress.h"
#include "input/row_reader.h"
#include "app/run_state.h"
#include "codec/scan.h"
#include "app/options.h"
#include "base/settings.h"
#include "sjis.h"
#include "jpeg/stream_layout.h"
#include "test_util.h"

namespace {

// The in-process tests of this program exercise the second stage (thread or helper
// process) on small images too; the program itself keeps small images on one thread.
// They run the queue between the stages, not the halves, and read the pixels again in
// the writing pass of two-pass coding, unless a test asks otherwise. Set before any
// test runs, for every test of this binary.
const bool kSecondStageForEveryImage =
    (scan_tuning.second_stage_minimum_pixels = 0, scan_tuning.halves_maximum_pixels = 0, scan_tuning.symbol_record_budget = 0, true);

using testutil::sjis;

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr char kMark[] = "\b*>";
constexpr char kEmptyBarEnd[] = " 100%";

// Progress marks after the last empty bar of the console output.
int marks_in_last_bar(const std::string& out) {
    const size_t bar = out.rfind(kEmptyBarEnd);
    if (bar == std::string::npos) return -1;
    int n = 0;
    for (size_t at = out.find(kMark, bar); at != std::string::npos; at = out.find(kMark, at + 1)) ++n;
    return n;
}

// Marks a scan draws for `ticks` ticks of this image: one at the first tick, then one
// every (height + 19) / 20.
int marks_for_ticks(int ticks) { return 1 + (ticks - 1) / ((kHeight + 19) / 20); }

std::string ends_with(const std::string& s, size_t n) { return s.size() < n ? s : s.substr(s.size() - n); }

bool has_jpeg(const testutil::TempDir& dir) {
    for (const std::string& e : dir.entries())
        if (e.find(".JPG") != std::string::npos || e.rfind(".tk-", 0) == 0) return true;
    return false;
}

// Cuts the image file inside pixel row `row`.
void cut_inside_row(const std::string& path, int row) {
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(kWidth) * 3 * row + 100), 0);
}

}  // namespace

// A file-size limit makes a write of the entropy stage fail while the transform stage
// is rows ahead. The run ends with the disk error, from the main thread.
TEST(ScanStages, WriteFailureWhileBothStagesRun) {
    ASSERT_TRUE(testutil::file_exists("/usr/bin/prlimit")) << "prlimit (util-linux) is missing";
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{}, {"-r"}, {"-2"}, {"-s4", "-r"}, {"-b", "-q95"}}) {
        std::string shown;
        for (const auto& o : options) shown += o + " ";
        SCOPED_TRACE(shown);
        testutil::TempDir dir;
        testutil::write_raw_image(dir.path(), "img", kWidth, kHeight, 2);
        std::vector<std::string> args = {"--fsize=12000:12000", testutil::tk_binary()};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back("img.RGB");
        testutil::RunOptions ro;
        ro.cwd = dir.path();
        const testutil::RunResult r = testutil::run_program("/usr/bin/prlimit", args, ro);
        EXPECT_EQ(r.exit_code, 1) << r.out;
        EXPECT_EQ(r.err, sjis("[ﾃﾞｨｽｸｴﾗｰ]: File too large\n\a\n"));
        EXPECT_EQ(ends_with(r.out, 11), "\nDelete  \n\n");
        EXPECT_GT(marks_in_last_bar(r.out), 0);
        EXPECT_FALSE(has_jpeg(dir));
    }
}

// The input ends inside a row halfway down: the transform stage meets it while the
// entropy stage runs. The marks come out up to the failing band load, as in one thread.
TEST(ScanStages, InputEndingInsideARow) {
    for (const std::vector<std::string>& options : {std::vector<std::string>{}, {"-2"}, {"-r", "-s4"}}) {
        std::string shown;
        for (const auto& o : options) shown += o + " ";
        SCOPED_TRACE(shown);
        testutil::TempDir dir;
        cut_inside_row(testutil::write_raw_image(dir.path(), "img", kWidth, kHeight, 2), 200);
        std::vector<std::string> args = options;
        args.push_back("img.RGB");
        testutil::RunOptions ro;
        ro.cwd = dir.path();
        const testutil::RunResult r = testutil::run_tk(args, ro);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, sjis("[ﾃﾞｨｽｸｴﾗｰ]: No data available\n\a\n"));
        EXPECT_EQ(ends_with(r.out, 11), "\nDelete  \n\n");
        // The band of rows 192..207 fails to load after the tick of row 192.
        EXPECT_EQ(marks_in_last_bar(r.out), marks_for_ticks(193));
        EXPECT_FALSE(has_jpeg(dir));
    }
}

namespace {

// Runs the whole program on `args` in `dir`, in a child process whose queue between the
// scan's threads holds at most `queue_rows` rows (1: the scan runs on one thread), after
// `setup` (called in the child).
testutil::RunResult run_tk_in_child(const testutil::TempDir& dir, int queue_rows, const std::vector<std::string>& args,
                                    const std::function<void()>& setup = [] {}, int precode_share = -1,
                                    ConsoleEvents& events = console_events()) {
    return testutil::run_in_child([&] {
        scan_tuning.queue_rows = queue_rows;
        scan_tuning.precode_share = precode_share;
        const int null = ::open("/dev/null", O_RDONLY);
        if (null < 0 || ::dup2(null, STDIN_FILENO) < 0 || ::chdir(dir.path().c_str()) != 0) std::_Exit(99);
        setup();
        std::vector<std::string> words = {"tk"};
        words.insert(words.end(), args.begin(), args.end());
        words.push_back("img.RGB");
        words.push_back("out");
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        tk_main(static_cast<int>(words.size()), argv.data(), events);
    });
}

// The console output without the line of the time taken.
std::string without_time(std::string console) {
    const size_t time = console.find("Encode time");
    if (time != std::string::npos) console.erase(time, console.find('\n', time) - time);
    return console;
}

// As run_tk_in_child, for a run that succeeds. Returns the console output without the
// line of the time taken, and the output file.
std::pair<std::string, std::string> run_with_queue(const testutil::TempDir& dir, int queue_rows,
                                                   const std::vector<std::string>& args, int precode_share = -1) {
    const std::string output = dir.file("OUT.JPG");
    std::remove(output.c_str());
    const testutil::RunResult r = run_tk_in_child(dir, queue_rows, args, [] {}, precode_share);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    return {without_time(r.out), testutil::file_exists(output) ? testutil::read_file(output) : std::string()};
}

// Images for the ways of splitting the scan: every mode, with restart markers and two
// passes, heights whose halves meet at a band of 16 rows or a row after it, and images
// the kernels do not take (1 and 2 pixels wide).
struct ImageCase {
    int width, height;
    std::vector<std::string> options;
};
const ImageCase kImageCases[] = {
    {333, 251, {"-s4", "-r"}}, {200, 77, {"-s1", "-q90"}}, {640, 480, {"-2"}}, {129, 73, {"-b", "-r", "-2"}},
    {130, 40, {"-s2"}},        {96, 56, {"-b"}},           {1, 64, {"-r"}},   {2, 40, {"-s4"}},
};

using OneRun = std::pair<std::string, std::string>;  // the console and the output file

// Calls `check` for every case, in a folder holding its image, with the run of one thread.
template <class Check>
void for_every_image_case(Check check) {
    for (const ImageCase& c : kImageCases) {
        std::string shown = std::to_string(c.width) + " x " + std::to_string(c.height) + " ";
        for (const auto& o : c.options) shown += o + " ";
        SCOPED_TRACE(shown);
        testutil::TempDir dir;
        testutil::write_raw_image(dir.path(), "img", c.width, c.height, 3);
        const OneRun one_thread = run_with_queue(dir, 1, c.options);
        ASSERT_FALSE(one_thread.second.empty()) << one_thread.first;
        check(dir, c, one_thread);
    }
}

}  // namespace

// The queue between the threads at its limits: room for two rows (the main thread waits
// for a free slot at almost every row), three, four, and the scan on one thread all give
// the same file and console for every image case (a 1-pixel-wide image's rows cross as
// coefficients instead of samples).
TEST(ScanStages, AnyQueueLengthGivesTheFileOfOneThread) {
    for_every_image_case([](const testutil::TempDir& dir, const ImageCase& c, const OneRun& one_thread) {
        for (int rows : {2, 3, 4}) {
            SCOPED_TRACE(::testing::Message() << rows << " rows");
            const auto two_threads = run_with_queue(dir, rows, c.options);
            EXPECT_EQ(two_threads.first, one_thread.first);
            EXPECT_TRUE(two_threads.second == one_thread.second) << "the files differ";
        }
        // Rows entropy-coded on the main thread and placed into the stream by the other:
        // one row in four, two (each pair's first row takes its DC predictors from a row
        // the other thread coded), and every row.
        for (int share : {1, 2, 4}) {
            for (int rows : {2, 4}) {
                SCOPED_TRACE(::testing::Message() << rows << " rows, precode share " << share);
                const auto two_threads = run_with_queue(dir, rows, c.options, share);
                EXPECT_EQ(two_threads.first, one_thread.first);
                EXPECT_TRUE(two_threads.second == one_thread.second) << "the files differ";
            }
        }
    });
}

namespace {

// Encodes img.RGB of `dir` with -2 in a child process, calling `after_open` once the
// input is open (before the counting pass forks its helper).
testutil::RunResult encode_two_pass(const testutil::TempDir& dir, const std::function<void()>& after_open) {
    OutputStream out;  // outlives the body, for the exit path to remove
    return testutil::run_in_child([&] {
        reset_settings();
        settings.input_name = dir.file("img.RGB");
        settings.output_name = dir.file("OUT.JPG");
        settings.two_pass = true;
        init_dct_constants();
        init_colour_conversion();
        RowSource source(settings.input_name, testutil::console_report());
        source.open();
        after_open();
        run_state.output = &out;
        out.open(settings.output_name, settings.auto_upper, {settings.input_name}, testutil::console());
        encode_stream(source, out, settings, testutil::console_report());
        out.close();
        source.close();
        exit_program(0);
    });
}

}  // namespace

// The input cut inside a row of the helper's part while the helper starts (the input
// holds every row when the counting pass splits it): the helper fails at that row, and
// the run ends as if the row had been met in one process: the marks of every row up to
// it, then the disk error.
TEST(ScanStages, CountingHelperFailureEndsTheRunLikeOneProcess) {
    testutil::TempDir dir;
    static std::string input;
    input = testutil::write_raw_image(dir.path(), "img", kWidth, kHeight, 2);
    const testutil::RunResult r = encode_two_pass(dir, [] {
        scan_tuning.counting_helper_hook = [] {
            if (::truncate(input.c_str(), static_cast<off_t>(kWidth) * 3 * 300 + 100) != 0) ::_exit(4);
        };
    });
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_EQ(r.err, sjis("[ﾃﾞｨｽｸｴﾗｰ]: No data available\n\a\n"));
    EXPECT_EQ(ends_with(r.out, 11), "\nDelete  \n\n");
    // The band of rows 288..303 fails after the tick of row 288.
    EXPECT_EQ(marks_in_last_bar(r.out), marks_for_ticks(289));
    EXPECT_EQ(r.out.find("pass 2"), std::string::npos);
    EXPECT_FALSE(has_jpeg(dir));
}

// A helper that ends without a word leaves its rows to the main process: the file and
// the console are those of an undisturbed run.
TEST(ScanStages, CountingHelperThatEndsWithoutAWordLeavesTheWorkHere) {
    testutil::TempDir plain_dir;
    testutil::write_raw_image(plain_dir.path(), "img", kWidth, kHeight, 2);
    const testutil::RunResult plain = encode_two_pass(plain_dir, [] {});
    ASSERT_EQ(plain.exit_code, 0) << plain.out;

    testutil::TempDir dir;
    testutil::write_raw_image(dir.path(), "img", kWidth, kHeight, 2);
    const testutil::RunResult r = encode_two_pass(dir, [] {
        scan_tuning.counting_helper_hook = [] { ::_exit(3); };
    });
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(testutil::read_file(dir.file("OUT.JPG")), testutil::read_file(plain_dir.file("OUT.JPG")));
    auto without_names = [](std::string s, const std::string& d) {
        for (size_t at; (at = s.find(d)) != std::string::npos;) s.erase(at, d.size());
        return s;
    };
    EXPECT_EQ(without_names(r.out, dir.path()), without_names(plain.out, plain_dir.path()));
}

// The queue between the stages and the counting helper stay within the memory bound at
// the widest image, in the modes with the largest MCU rows, -2 included; and so do the
// rows the main thread codes itself, at the widest rows that run on two threads, and
// the lower half's bytes at the largest image coded in halves (past its budget), with
// random pixels at quality 100 (the most bits per row); and the two-pass record at its
// fullest: random pixels just small enough for their symbols to fit its budget, so that
// the writing pass codes them in halves with the whole record mapped. (Without the
// sanitizers, whose shadow memory would swamp the figure.)
TEST(ScanStages, PeakMemoryOfTheWidestImagesStaysBelow8MB) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "peak memory is not meaningful with the address sanitizer";
#else
    ASSERT_TRUE(testutil::file_exists("/usr/bin/time")) << "/usr/bin/time is missing: scripts/install-deps.sh installs it";
    testutil::TempDir dir;
    testutil::write_raw_image(dir.path(), "wide", 32767, 48, 2);
    // Random pixels: at the widest rows that run on two threads, at the largest image
    // whose lower half keeps its bytes until the end, and at two sizes whose symbols
    // fill most of the record's budget at -s1 -q100 (above about 975 x 975 they do not
    // fit, and the record is given up after an eighth of the rows).
    for (const auto& [name, width, height] :
         {std::tuple{"noise", 16000, 96}, std::tuple{"halves", 1448, 1448}, std::tuple{"record", 968, 968},
          std::tuple{"record2", 952, 952}}) {
        std::mt19937 rng(9);
        std::string noise(static_cast<size_t>(width) * height * 3, '\0');
        for (char& c : noise) c = static_cast<char>(rng());
        testutil::write_file(dir.file(std::string(name) + ".RGB"), noise);
        testutil::write_file(dir.file(std::string(name) + ".FAL"),
                             "F_ALL(V1.00)\n" + std::to_string(width) + " " + std::to_string(height) + " 0 0\n");
    }
    const struct {
        const char* image;
        std::vector<std::string> options;
    } cases[] = {
        {"wide.RGB", {"-s4", "-2"}},   {"wide.RGB", {"-s1", "-r"}},          {"wide.RGB", {"-s2"}},
        {"wide.RGB", {"-b", "-2"}},    {"noise.RGB", {"-s2", "-q100"}},      {"noise.RGB", {"-b", "-q100"}},
        {"noise.RGB", {"-s1", "-q100", "-r"}}, {"halves.RGB", {"-s1", "-q100"}},
        {"halves.RGB", {"-s1", "-q100", "-r"}}, {"record.RGB", {"-s1", "-q100", "-2"}},
        {"record2.RGB", {"-s1", "-q100", "-2"}},
    };
    for (const auto& c : cases) {
        std::string shown = std::string(c.image) + " ";
        for (const auto& o : c.options) shown += o + " ";
        SCOPED_TRACE(shown);
        // /usr/bin/time reports the peak of tk alone: a child forked from this process
        // would carry this process's own resident set into the figure.
        std::vector<std::string> args = {"-f", "%M", "-o", dir.file("peak.txt"), testutil::tk_binary()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(c.image);
        testutil::RunOptions ro;
        ro.cwd = dir.path();
        ro.env["PATH"] = testutil::bin_dir() + ":/usr/bin:/bin";
        const testutil::RunResult r = testutil::run_program("/usr/bin/time", args, ro);
        const int exit_code = r.exit_code;
        long peak_kb = 0;
        ASSERT_EQ(std::sscanf(testutil::read_file(dir.file("peak.txt")).c_str(), "%ld", &peak_kb), 1);
        EXPECT_EQ(exit_code, 0);
        EXPECT_LT(peak_kb, 8 * 1024);
    }
#endif
}

namespace {

// The console's events with the ESC poll answering ESC once `bands` bands were loaded.
class EscapeAfterBands : public ConsoleEvents {
public:
    explicit EscapeAfterBands(int32_t bands) : bands_(bands) {}
    void band_loaded() override {
        ++loads_;
        ConsoleEvents::band_loaded();
    }
    bool stop_polled() override { return loads_ >= bands_; }

private:
    int32_t bands_;
    int32_t loads_ = 0;
};

}  // namespace

// A run that ends part-way, on either thread, shows on the console exactly what one
// thread shows: the same progress marks before the end, then the same end. The
// entropy thread meets a write failure (a file-size limit) while the main thread has
// read rows ahead; the main thread meets the end of the input inside a row, or ESC at
// the start of a row, while the entropy thread is rows behind.
TEST(ScanStages, RunEndingPartWayShowsTheConsoleOfOneThread) {
    enum class End { WriteFailure, InputEnds, Escape };
    const struct {
        End end;
        int amount;  // bytes written, pixel row of the cut, or band loads before ESC
        std::vector<std::string> options;
        int exit_code;
    } cases[] = {
        {End::WriteFailure, 12000, {}, 1},         {End::WriteFailure, 12000, {"-r"}, 1},
        {End::WriteFailure, 9000, {"-s4", "-r"}, 1}, {End::WriteFailure, 15000, {"-s1"}, 1},
        {End::WriteFailure, 12000, {"-b", "-q95"}, 1}, {End::WriteFailure, 20000, {"-2", "-r"}, 1},
        {End::InputEnds, 200, {}, 1},              {End::InputEnds, 333, {"-r", "-s4"}, 1},
        {End::InputEnds, 100, {"-s1", "-r"}, 1},     {End::InputEnds, 250, {"-b"}, 1},
        {End::Escape, 9, {}, 255},                 {End::Escape, 17, {"-r", "-s1"}, 255},
        {End::Escape, 5, {"-b", "-r"}, 255},         {End::Escape, 15 + 11, {"-2", "-s4"}, 255},
    };
    for (const auto& c : cases) {
        std::string shown = std::to_string(static_cast<int>(c.end)) + " " + std::to_string(c.amount) + " ";
        for (const auto& o : c.options) shown += o + " ";
        SCOPED_TRACE(shown);
        testutil::TempDir dir;
        const std::string input = testutil::write_raw_image(dir.path(), "img", kWidth, kHeight, 2);
        if (c.end == End::InputEnds) cut_inside_row(input, c.amount);
        const auto setup = [&c] {
            if (c.end == End::WriteFailure) {
                ::signal(SIGXFSZ, SIG_IGN);
                const rlimit limit{static_cast<rlim_t>(c.amount), static_cast<rlim_t>(c.amount)};
                if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(98);
            }
        };
        EscapeAfterBands escape(c.end == End::Escape ? c.amount : INT32_MAX);
        const testutil::RunResult one_thread = run_tk_in_child(dir, 1, c.options, setup, -1, escape);
        ASSERT_EQ(one_thread.exit_code, c.exit_code) << one_thread.out << one_thread.err;
        EXPECT_GT(marks_in_last_bar(one_thread.out), 1);
        EXPECT_EQ(ends_with(one_thread.out, 11), c.end == End::Escape ? "\n\nDelete  \n" : "\nDelete  \n\n");
        EXPECT_FALSE(has_jpeg(dir));
        for (int rows : {2, 4}) {
            SCOPED_TRACE(::testing::Message() << rows << " rows");
            const testutil::RunResult two_threads = run_tk_in_child(dir, rows, c.options, setup, -1, escape);
            EXPECT_EQ(two_threads.exit_code, c.exit_code);
            EXPECT_EQ(without_time(two_threads.out), without_time(one_thread.out));
            EXPECT_EQ(two_threads.err, one_thread.err);
            EXPECT_FALSE(has_jpeg(dir));
        }
    }
}

namespace {

// The console's events with the ESC poll answering ESC from its `polls`-th call on: the
// scan polls once at the start of every row, whichever thread codes it.
class EscapeAfterPolls : public ConsoleEvents {
public:
    explicit EscapeAfterPolls(int32_t polls) : polls_(polls) {}
    bool stop_polled() override { return ++calls_ >= polls_; }

private:
    int32_t polls_;
    int32_t calls_ = 0;
};

// Runs the program in a child with the scan in halves (where it can split the image),
// the lower half keeping at most `budget` bytes.
testutil::RunResult run_in_halves(const testutil::TempDir& dir, const std::vector<std::string>& args,
                                  const std::function<void()>& setup, ConsoleEvents& events,
                                  size_t budget = SIZE_MAX) {
    return run_tk_in_child(
        dir, 4, args,
        [&] {
            scan_tuning.halves_maximum_pixels = INT64_MAX;
            scan_tuning.halves_byte_budget = budget;
            setup();
        },
        -1, events);
}

}  // namespace

// The scan in halves gives the file and the console of one thread for every image case:
// with restart markers (each row of the lower half on its own) and without (the lower
// half starts from the DC predictors of the upper half's last row), whether the lower
// half keeps all its bytes or stops at its budget; the images the kernels do not take
// run through the queue instead. A run that ends part-way shows the
// same console: the input cut inside a row of either half, a write failure, ESC at the
// start of a row of either half.
TEST(ScanStages, HalvesGiveTheFileAndConsoleOfOneThread) {
    for_every_image_case([](const testutil::TempDir& dir, const ImageCase& c, const OneRun& one_thread) {
        // The lower half with all its bytes, and stopping at its budget part-way (the
        // main thread codes the rest) or after its first row.
        for (size_t budget : {SIZE_MAX, size_t{3000}, size_t{0}}) {
            SCOPED_TRACE(::testing::Message() << "budget " << budget);
            const std::string output = dir.file("OUT.JPG");
            std::remove(output.c_str());
            const testutil::RunResult halves = run_in_halves(dir, c.options, [] {}, console_events(), budget);
            EXPECT_EQ(halves.exit_code, 0) << halves.out << halves.err;
            EXPECT_EQ(without_time(halves.out), one_thread.first);
            EXPECT_TRUE(testutil::file_exists(output) && testutil::read_file(output) == one_thread.second)
                << "the files differ";
        }
    });

    // The input is cut inside a row once the halves are under way (while the input holds
    // every row, which the split needs). (Cut in row 432, the band of rows 432..447
    // fails at the 433rd tick, which draws a mark: a bar that missed the ticks up to the
    // failure would show it.)
    enum class End { WriteFailure, InputShrinks, Escape };
    const struct {
        End end;
        int amount;  // bytes written, pixel row of the cut, or the poll that answers ESC
        std::vector<std::string> options;
        int exit_code;
    } ends[] = {
        {End::InputShrinks, 100, {}, 1},          {End::InputShrinks, 432, {}, 1},
        {End::InputShrinks, 333, {"-r", "-s4"}, 1}, {End::InputShrinks, 250, {"-b"}, 1},
        {End::WriteFailure, 12000, {}, 1},        {End::WriteFailure, 40000, {"-r"}, 1},
        {End::WriteFailure, 50000, {"-s1"}, 1},
        {End::Escape, 9, {}, 255},                {End::Escape, 45, {"-r", "-s1"}, 255},
        {End::Escape, 31, {"-b"}, 255},
    };
    for (const auto& c : ends) {
        std::string shown = std::to_string(static_cast<int>(c.end)) + " " + std::to_string(c.amount) + " ";
        for (const auto& o : c.options) shown += o + " ";
        SCOPED_TRACE(shown);
        testutil::TempDir dir;
        static std::string input;
        static int cut;
        input = testutil::write_raw_image(dir.path(), "img", kWidth, kHeight, 2);
        cut = c.amount;
        const auto setup = [&c] {
            if (c.end == End::WriteFailure) {
                ::signal(SIGXFSZ, SIG_IGN);
                const rlimit limit{static_cast<rlim_t>(c.amount), static_cast<rlim_t>(c.amount)};
                if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(98);
            }
            if (c.end == End::InputShrinks) {
                // One thread meets the cut file; the halves, the file cut as they start.
                static const auto cut_input = [] {
                    if (::truncate(input.c_str(), static_cast<off_t>(kWidth) * 3 * cut + 100) != 0) std::_Exit(97);
                };
                if (scan_tuning.halves_maximum_pixels == 0) cut_input();
                scan_tuning.lower_half_hook = [] { cut_input(); };
            }
        };
        EscapeAfterPolls escape(c.end == End::Escape ? c.amount : INT32_MAX);
        const testutil::RunResult one_thread = run_tk_in_child(dir, 1, c.options, setup, -1, escape);
        ASSERT_EQ(one_thread.exit_code, c.exit_code) << one_thread.out << one_thread.err;
        EXPECT_GT(marks_in_last_bar(one_thread.out), 1);
        EXPECT_FALSE(has_jpeg(dir));
        testutil::write_raw_image(dir.path(), "img", kWidth, kHeight, 2);  // whole again
        EscapeAfterPolls escape_in_halves(c.end == End::Escape ? c.amount : INT32_MAX);
        const testutil::RunResult halves = run_in_halves(dir, c.options, setup, escape_in_halves);
        EXPECT_EQ(halves.exit_code, c.exit_code);
        EXPECT_EQ(without_time(halves.out), without_time(one_thread.out));
        EXPECT_EQ(halves.err, one_thread.err);
        EXPECT_FALSE(has_jpeg(dir));
    }
}

namespace {

// Runs the program with -2 added in a child keeping at most `budget` bytes of symbols
// between the passes, counting with the helper process or, `one_process`, without it.
// With the helper, the writing pass codes the lower half from the record on a second
// thread, keeping at most `halves_budget` bytes of it.
testutil::RunResult run_with_record(const testutil::TempDir& dir, std::vector<std::string> args, size_t budget,
                                    bool one_process, const std::function<void()>& setup = [] {},
                                    ConsoleEvents& events = console_events(), size_t halves_budget = 3 << 20) {
    if (std::find(args.begin(), args.end(), "-2") == args.end()) args.push_back("-2");
    return run_tk_in_child(
        dir, 4, args,
        [&] {
            scan_tuning.symbol_record_budget = budget;
            scan_tuning.halves_byte_budget = halves_budget;
            if (one_process) scan_tuning.second_stage_minimum_pixels = INT64_MAX / 4;
            setup();
        },
        -1, events);
}

// The console's events with the ESC poll answering ESC from the writing pass's
// `polls`-th call on (the counting pass may poll more often while it waits).
class EscapeInWritingPass : public ConsoleEvents {
public:
    explicit EscapeInWritingPass(int32_t polls) : polls_(polls) {}
    bool stop_polled() override { return writing && ++calls_ >= polls_; }
    static inline bool writing = false;

private:
    int32_t polls_;
    int32_t calls_ = 0;
};

// The console's events, counting the bands the writing pass reads (in a file, since the
// run ends its process).
class BandsOfWritingPass : public ConsoleEvents {
public:
    explicit BandsOfWritingPass(std::string file) : file_(std::move(file)) {}
    void band_loaded() override {
        ConsoleEvents::band_loaded();
        if (EscapeInWritingPass::writing) testutil::write_file(file_, std::to_string(++bands_));
    }

private:
    std::string file_;
    int bands_ = 0;
};

std::string output_of(const testutil::TempDir& dir) {
    const std::string output = dir.file("OUT.JPG");
    return testutil::file_exists(output) ? testutil::read_file(output) : std::string();
}

}  // namespace

// Two passes with the symbols of the counting pass kept for the writing pass give the
// file and the console of two passes over the pixels: counted and coded on one thread,
// or counted with the helper (whose first row is counted from DC predictors of 0) and
// coded in halves (also past the lower half's budget), with a record that holds every
// row (the writing pass reads no pixels), and with records that hold only each part's
// first rows (the writing pass reads the others, from the DC predictors the record kept
// where it stopped; with one part, it reads every row).
// A run that ends in the writing pass shows the same console: ESC at the start of a row,
// a write failure.
TEST(ScanStages, SymbolRecordGivesTheFileAndConsoleOfReadingTwice) {
    for_every_image_case([](const testutil::TempDir& dir, const ImageCase& c, const OneRun&) {
        std::remove(dir.file("OUT.JPG").c_str());
        const testutil::RunResult reading = run_with_record(dir, c.options, 0, false);
        ASSERT_EQ(reading.exit_code, 0) << reading.out << reading.err;
        const std::string file = output_of(dir);
        const struct {
            size_t budget;
            bool one_process;
            size_t halves_budget;
        } ways[] = {{size_t{3} << 20, false, size_t{3} << 20}, {size_t{3} << 20, true, size_t{3} << 20},
                    {size_t{3} << 20, false, 3000},           {1, false, size_t{3} << 20},
                    {1, false, 3000},                         {1, true, size_t{3} << 20},
                    {6000, false, size_t{3} << 20},           {6000, false, 3000}};
        for (const auto& [budget, one_process, halves_budget] : ways) {
            SCOPED_TRACE(::testing::Message() << "budget " << budget << (one_process ? ", one process" : ", helper")
                                              << ", halves " << halves_budget);
            std::remove(dir.file("OUT.JPG").c_str());
            const std::string bands = dir.file("bands.txt");
            std::remove(bands.c_str());
            BandsOfWritingPass events(bands);
            const auto watch_passes = [] { pass_hook = [](int pass) { EscapeInWritingPass::writing = pass == 2; }; };
            const testutil::RunResult kept =
                run_with_record(dir, c.options, budget, one_process, watch_passes, events, halves_budget);
            EXPECT_EQ(kept.exit_code, 0) << kept.out << kept.err;
            EXPECT_EQ(without_time(kept.out), without_time(reading.out));
            EXPECT_TRUE(output_of(dir) == file) << "the files differ";
            // From a record of every row (images the kernels take), no pixel is read again;
            // a record of some rows in one part is not used.
            const bool whole_record = budget == size_t{3} << 20 && c.width > 1;
            if (whole_record || one_process) {
                EXPECT_EQ(testutil::file_exists(bands), !whole_record);
            }
        }
    });

    // ESC answers the poll at the start of the writing pass's row `amount`.
    enum class End { WriteFailure, Escape };
    const struct {
        End end;
        int amount;  // bytes written, or the row of the writing pass that ESC stops
        std::vector<std::string> options;
    } ends[] = {
        {End::Escape, 15, {}}, {End::Escape, 40, {"-r", "-s1"}}, {End::WriteFailure, 20000, {"-b"}},
        {End::WriteFailure, 30000, {"-r"}},
    };
    for (const auto& c : ends) {
        SCOPED_TRACE(::testing::Message() << static_cast<int>(c.end) << " " << c.amount);
        testutil::TempDir dir;
        testutil::write_raw_image(dir.path(), "img", kWidth, kHeight, 2);
        const auto setup = [&c] {
            if (c.end == End::WriteFailure) {
                ::signal(SIGXFSZ, SIG_IGN);
                const rlimit limit{static_cast<rlim_t>(c.amount), static_cast<rlim_t>(c.amount)};
                if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(98);
            }
            pass_hook = [](int pass) { EscapeInWritingPass::writing = pass == 2; };
        };
        for (bool one_process : {false, true}) {
            EscapeInWritingPass escape_reading(c.end == End::Escape ? c.amount : INT32_MAX);
            const testutil::RunResult reading = run_with_record(dir, c.options, 0, one_process, setup, escape_reading);
            ASSERT_NE(reading.exit_code, 0);
            EXPECT_NE(reading.out.find("pass 2"), std::string::npos);
            // A record of every row, and one of each part's first rows.
            for (size_t budget : {size_t{3} << 20, size_t{6000}}) {
                SCOPED_TRACE(::testing::Message() << "budget " << budget << (one_process ? ", one process" : ""));
                EscapeInWritingPass escape_kept(c.end == End::Escape ? c.amount : INT32_MAX);
                const testutil::RunResult kept = run_with_record(dir, c.options, budget, one_process, setup, escape_kept);
                EXPECT_EQ(kept.exit_code, reading.exit_code);
                EXPECT_EQ(without_time(kept.out), without_time(reading.out));
                EXPECT_EQ(kept.err, reading.err);
                EXPECT_FALSE(has_jpeg(dir));
            }
        }
    }
}

// A record of each part's first rows, and the other rows of the upper part changed in
// place between the passes (the modification time put back): the lower part is coded
// from the DC predictors the counting pass had where it starts, which the upper part's
// rows read again no longer leave there. The run is refused rather than writing a
// picture whose lower part is off.
TEST(ScanStages, PartlyKeptRecordRefusesUpperRowsChangedInPlace) {
    testutil::TempDir dir;
    testutil::write_raw_image(dir.path(), "img", 640, 480, 3);
    static std::string path;
    path = dir.file("img.RGB");
    const testutil::RunResult r = run_with_record(dir, {"-s2"}, 6000, false, [] {
        pass_hook = [](int pass) {
            if (pass != 2) return;
            struct stat before {};
            if (::stat(path.c_str(), &before) != 0) std::_Exit(96);
            std::string pixels = testutil::read_file(path);
            // A little brighter: the same detail, other DC values.
            for (size_t i = 0; i < pixels.size() / 2; ++i) {
                const auto v = static_cast<uint8_t>(pixels[i]);
                pixels[i] = static_cast<char>(v < 248 ? v + 8 : v);
            }
            testutil::write_file(path, pixels);
            const timespec times[2] = {before.st_atim, before.st_mtim};
            if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) std::_Exit(95);
        };
    });
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE((r.out + r.err).find("入力ﾌｧｲﾙが処理中に変更されました"), std::string::npos) << r.out << r.err;
    EXPECT_FALSE(has_jpeg(dir));
}
