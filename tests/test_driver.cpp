// The run driver: input-name completion, the encode-time line, and how whole runs of
// the program end (exit codes, messages, the bell line, files left behind).
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "child_run.h"
#include "app/driver.h"
#include "app/run_state.h"
#include "app/options.h"
#include "base/settings.h"
#include "encode/file_run.h"
#include "sjis.h"
#include "test_util.h"

using testutil::sjis;

namespace {

// Builds run options whose only set field is the working folder, so the child tk process runs
// there. Anything it writes lands in that temporary folder, where the test can list it afterwards.
testutil::RunOptions in_dir(const std::string& path) {
    testutil::RunOptions options;
    options.cwd = path;
    return options;
}

// Names are resolved relative to a fresh current folder.
class InputName : public ::testing::Test {
protected:
    // Saves the current folder before moving into this fixture's fresh folder. Resetting settings
    // and run state stops an input name or flag left by an earlier test from changing how the next
    // name resolves.
    void SetUp() override {
        ASSERT_NE(getcwd(saved_cwd, sizeof saved_cwd), nullptr);
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
        reset_settings();
        reset_run_state();
    }
    // Goes back to the saved folder. Without this, later tests would keep running inside this
    // fixture's temporary folder.
    void TearDown() override { ASSERT_EQ(chdir(saved_cwd), 0); }
    testutil::TempDir dir;
    char saved_cwd[PATH_MAX];
};

// One file to create for a case: its path relative to the case folder, filled with size bytes of
// 'x'.
struct FileSpec {
    const char* name;
    size_t size;
};

// A typed input name, the files present when it is resolved, and the name it must resolve to.
struct NameCase {
    std::vector<FileSpec> files;
    const char* typed;
    const char* resolved;  // nullptr: "file not found"
};

// The rows show the rules. A name with no extension tries ".RGB" first, then ".Q0". A typed
// extension is replaced by ".Q0" on the second look. A 48-byte file is passed over on the first
// look, but 47 or 0 bytes are taken as typed. A '.' before a '/' or '\' is not an extension. A
// bare name with no extension is never tried. "photo." gets ".RGB" appended after its own dot.
const NameCase kNameCases[] = {
    {{{"photo.RGB", 100}}, "photo", "photo.RGB"},
    {{{"photo.Q0", 100}}, "photo", "photo.Q0"},
    {{{"photo.RGB", 100}, {"photo.Q0", 100}}, "photo", "photo.RGB"},
    {{{"photo.RGB", 48}, {"photo.Q0", 100}}, "photo", "photo.Q0"},   // 48 bytes count as absent
    {{{"photo.RGB", 48}, {"photo.Q0", 100}}, "photo.RGB", "photo.Q0"},
    {{{"photo.RGB", 48}}, "photo.RGB", nullptr},
    {{{"photo.Q0", 48}}, "photo.Q0", "photo.Q0"},                    // the second look takes any size
    {{{"photo.tif", 48}, {"photo.Q0", 1}}, "photo.tif", "photo.Q0"},
    {{{"photo.bmp", 47}}, "photo.bmp", "photo.bmp"},
    {{{"photo.bmp", 0}}, "photo.bmp", "photo.bmp"},
    {{{"photo..RGB", 10}}, "photo.", "photo..RGB"},
    {{{"photo..Q0", 10}}, "photo.", "photo..Q0"},
    // A '.' in a folder name is not an extension.
    {{{"d.x/photo.RGB", 10}, {"d.Q0", 10}}, "d.x/photo", "d.x/photo.RGB"},
    {{{"d.x/photo.Q0", 10}, {"d.Q0", 10}}, "d.x/photo", "d.x/photo.Q0"},
    {{{"d.x/photo", 10}}, "d.x/photo", nullptr},
    {{{"photo.RGB", 10}}, "./photo", "./photo.RGB"},
    {{{"d.x/photo.RGB", 10}}, "d.x/photo.RGB", "d.x/photo.RGB"},
    {{{"d./photo.RGB", 10}}, "d./photo", "d./photo.RGB"},            // '.' then '/'
    {{{"d.\\photo.RGB", 10}}, "d.\\photo", "d.\\photo.RGB"},         // '.' then '\'
    {{}, "photo", nullptr},
    {{{"photo", 100}}, "photo", nullptr},                            // the bare name is not looked at
};

// Each case gets its own folder, so files from earlier cases cannot satisfy a later one.
// Resolution runs in a child because run_or_end may end the process. On success the child prints
// "resolved:" and the final name, with no newline, so the parent can compare the whole of stdout.
TEST_F(InputName, Completion) {
    for (const auto& c : kNameCases) {
        SCOPED_TRACE(c.typed);
        testutil::TempDir case_dir;
        ASSERT_EQ(chdir(case_dir.path().c_str()), 0);
        for (const auto& f : c.files) {
            const std::string name = f.name;
            // Makes only the last parent folder (rfind finds the last '/'). That is enough for the
            // single-level folder names in the table.
            if (name.find('/') != std::string::npos) mkdir(name.substr(0, name.rfind('/')).c_str(), 0777);
            testutil::write_file(name, std::string(f.size, 'x'));
        }
        // Set before run_in_child, so the lambda that reads settings sees this case's typed name.
        settings.input_name = c.typed;
        const auto r = testutil::run_in_child([] {
            run_or_end([] { resolve_input_name(settings); });
            const std::string line = "resolved:" + settings.input_name;
            ssize_t ignored = write(1, line.data(), line.size());
            (void)ignored;
        });
        if (c.resolved != nullptr) {
            EXPECT_EQ(r.exit_code, 0);
            EXPECT_EQ(r.out, std::string("resolved:") + c.resolved);
        } else {
            // "Not found" ends the run with code 1 and a message on stdout. Unlike the [TKｴﾗｰ]
            // errors, it writes no bell line to stderr.
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_EQ(r.out, sjis("指定されたﾌｧｲﾙが見つかりません\n"));
            EXPECT_EQ(r.err, "");  // no bell
        }
        // Returns to the fixture folder before case_dir goes out of scope at the end of the
        // iteration.
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
    }
}

// PATH_MAX - 3 characters plus the four of ".RGB" is PATH_MAX + 1. With PATH_MAX 4096, that is
// 4093 + 4 = 4097. So completion is refused with the [TKｴﾗｰ] message, code 1 and a bell line on
// stderr.
TEST_F(InputName, CompletionBeyondThePathLimitIsRefused) {
    // Fits as typed, but not with ".RGB" appended.
    settings.input_name = std::string(PATH_MAX - 3, 'a');
    const auto r = testutil::run_in_child([] { run_or_end([] { resolve_input_name(settings); }); });
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, sjis("[TKｴﾗｰ] ﾌｧｲﾙ名が長すぎます\n"));
    EXPECT_EQ(r.err, "\a\n");
}

// Times are in seconds: 3725 s is 01:02:05. An end earlier than the start wraps into one day: 50 -
// 100 = -50, plus 86400 gives 86350, which is 23:59:10. Hours are not capped at two digits, so
// 360000 s prints as 100:00:00.
TEST(Driver, EncodeTimeLine) {
    struct Case {
        int64_t t0, t1;
        const char* line;
    };
    const Case cases[] = {
        {1000, 1000, "Encode time      : 00:00:00\n"},
        {0, 3725, "Encode time      : 01:02:05\n"},
        {100, 50, "Encode time      : 23:59:10\n"},  // clock set back during the run
        {0, 360000, "Encode time      : 100:00:00\n"},
    };
    for (const auto& c : cases) {
        // print_encode_time runs in this process, so its stdout is captured here rather than
        // through a child.
        testing::internal::CaptureStdout();
        print_encode_time(c.t0, c.t1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
    }
}

// Whole runs of the program.
const std::string kBanner =
    "---------------------------------------------------------------\n"
    "    TK v1.2 : a JPEG encoder for raw 24-bit RGB images\n"
    " Win32/NT console version 1.3.22, console build for Linux\n"
    "---------------------------------------------------------------\n";

// out is written in UTF-8 here and passed through sjis before it is compared with what the program
// printed after the banner.
struct RunCase {
    const char* what;
    std::vector<std::string> args;
    int exit_code;
    std::string out;  // UTF-8, after the banner
    std::string err;
};

// Each case runs the whole program in an empty folder. It must end with code 1, print the banner
// first and leave the folder empty. Errors tagged [TKｴﾗｰ] also write "\a\n" to stderr; the option
// listing and "not found" cases write nothing there.
TEST(Driver, RunsThatEndEarly) {
    const std::string too_long(PATH_MAX, 'a');
    const std::vector<RunCase> cases = {
        {"options only", {"-b"}, 1, "ｵﾌﾟｼｮﾝ\n  -b              ﾓﾉｸﾛｰﾑ変換\n\n処理ﾌｧｲﾙ名を指定してください\n", ""},
        {"missing file", {"nothere"}, 1, "指定されたﾌｧｲﾙが見つかりません\n", ""},
        {"malformed option", {"-q0", "photo"}, 1, "ｵﾌﾟｼｮﾝ\n  -q0             [TKｴﾗｰ] ｵﾌﾟｼｮﾝ指定\n", "\a\n"},
        {"third file name", {"a", "b", "c"}, 1, "[TKｴﾗｰ] ﾌｧｲﾙ名の２重定義\n", "\a\n"},
        {"name too long", {too_long}, 1, "[TKｴﾗｰ] ﾌｧｲﾙ名が長すぎます\n", "\a\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testutil::TempDir dir;
        const auto r = testutil::run_tk(c.args, in_dir(dir.path()));
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_EQ(r.out, kBanner + sjis(c.out));
        EXPECT_EQ(r.err, c.err);
        EXPECT_TRUE(dir.entries().empty());
    }
}

// The .FAL file beside PHOTO.JPG gives the size, so the run gets as far as naming the output.
// Output and input are the same name, so the run must stop before printing the "Output File" line.
// It must also leave both files as they were.
TEST(Driver, OutputNamingTheInputIsRefusedBeforeAnythingIsWritten) {
    testutil::TempDir dir;
    const std::string input = testutil::make_rgb(8, 8);
    testutil::write_file(dir.file("PHOTO.JPG"), input);
    testutil::write_file(dir.file("PHOTO.FAL"), "F_ALL(V1.00)\n8 8 0 0\n");
    const auto r = testutil::run_tk({"PHOTO.JPG"}, in_dir(dir.path()));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find(sjis("[TKｴﾗｰ] 出力ﾌｧｲﾙが入力ﾌｧｲﾙと同じです\n")), std::string::npos);
    EXPECT_EQ(r.out.find("Output File"), std::string::npos);
    EXPECT_EQ(r.err, "\a\n");
    EXPECT_EQ(testutil::read_file(dir.file("PHOTO.JPG")), input);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"PHOTO.FAL", "PHOTO.JPG"}));
}

// Typed "photo" yields the output name photo.jpg. The time line follows "complete.", and a 16x16
// encode is expected to take under ten seconds, so the line begins 00:00:0.
TEST(Driver, SuccessfulRunEndsWithTheTimeLineAndCodeZero) {
    testutil::TempDir dir;
    testutil::write_raw_image(dir.path(), "photo", 16, 16);
    const auto r = testutil::run_tk({"photo", "-na"}, in_dir(dir.path()));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("Output File      : photo.jpg\n"), std::string::npos);
    EXPECT_NE(r.out.find("\ncomplete.\nEncode time      : 00:00:0"), std::string::npos);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(testutil::file_exists(dir.file("photo.jpg")));
}

}  // namespace
