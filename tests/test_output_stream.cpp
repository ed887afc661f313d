// The output stream: output naming, the bit writer's bytes, the buffer, and what stands
// under the output name after a successful, a failed and an interrupted run.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "child_run.h"
#include "output/output_stream.h"
#include "app/run_state.h"
#include "base/settings.h"
#include "sjis.h"
#include "test_util.h"

using testutil::sjis;

namespace {

// Each case gives the name as typed, whether the last path part is to be upper-cased, and the name
// complete_output_name is expected to return.
struct NameCase {
    const char* name;
    bool auto_upper;
    const char* expected;
};

// The table expects ".jpg" (or ".JPG") only when the last '/' part has no '.'. After the bytes
// 0x83, 0xE0 or 0x9F the whole name keeps its case and the added extension stays lower case. After
// 0xA0 or 0xFD it is upper-cased as usual.
const NameCase kNameCases[] = {
    {"photo", true, "PHOTO.JPG"},
    {"photo", false, "photo.jpg"},
    {"photo.raw", true, "PHOTO.RAW"},       // a '.' means no ".jpg"
    {"Photo.Jpg", false, "Photo.Jpg"},
    {"..\\out", true, "..\\OUT"},           // the only '.' is in a directory part
    {"dir.x/photo", true, "dir.x/PHOTO.JPG"},     // a '.' in a folder name is not an extension
    {"./photo", true, "./PHOTO.JPG"},
    {"out/sub/photo", true, "out/sub/PHOTO.JPG"},  // directories keep their case
    {"/tmp/a1b/x-y_z", true, "/tmp/a1b/X-Y_Z.JPG"},
    {"\x83\x74oto", true, "\x83\x74oto.jpg"},        // a Shift-JIS lead byte keeps the case
    {"ab\xE0\x61.rgb", true, "ab\xE0\x61.rgb"},
    {"\x9F", true, "\x9F.jpg"},
    {"\xA0photo", true, "\xA0PHOTO.JPG"},           // half-width katakana are not lead bytes
    {"\xFDphoto", true, "\xFDPHOTO.JPG"},
};

// complete_output_name is a pure function of the two arguments, so the cases need no files or
// settings.
TEST(OutputStream, OutputNaming) {
    for (const auto& c : kNameCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(complete_output_name(c.name, c.auto_upper), c.expected);
    }
}

// One bit-writer scenario, run on a fresh OutputStream that is never opened, so every byte stays
// in its buffer.
struct BitCase {
    const char* what;
    std::function<void(OutputStream&)> calls;
    std::string expected;
    // Bits still free in the partly filled byte; 8 means the accumulator is empty.
    int free_bits_after;
};

// Built once on first call and kept in a function-local static, since the lambdas make the table
// non-constant. Worked case "length 16 straddling bytes": bit 1 then 0x1234 gives 10001001
// 00011010 0, and the flush pads the rest with ones, giving 0x89 0x1A 0x7F.
const std::vector<BitCase>& bit_cases() {
    static const std::vector<BitCase> cases = {
        {"101 then flush", [](OutputStream& o) { o.put_bits(5, 3); o.flush_bits(); }, "\xBF", 8},
        {"an entropy-coded 0xFF is stuffed", [](OutputStream& o) { o.put_bits(0xFF, 8); }, std::string("\xFF\x00", 2), 8},
        {"a marker is not stuffed", [](OutputStream& o) { o.put_word(0xFFD9); }, "\xFF\xD9", 8},
        {"flush completing all ones", [](OutputStream& o) { o.put_bits(0x7F, 7); o.flush_bits(); }, std::string("\xFF\x00", 2), 8},
        {"length 16 on an empty accumulator", [](OutputStream& o) { o.put_bits(0x1234, 16); }, "\x12\x34", 8},
        {"length 16 straddling bytes", [](OutputStream& o) { o.put_bits(1, 1); o.put_bits(0x1234, 16); o.flush_bits(); }, "\x89\x1A\x7F", 8},
        {"negative values give their low bits", [](OutputStream& o) { o.put_bits(5, 3); o.put_bits(-2, 10); o.flush_bits(); }, "\xBF\xF7", 8},
        {"length 0 writes nothing", [](OutputStream& o) { o.put_bits(0x7FFF, 0); o.flush_bits(); }, "", 8},
        {"flush on an empty accumulator", [](OutputStream& o) { o.flush_bits(); }, "", 8},
        {"a byte is emitted with its eighth bit", [](OutputStream& o) { o.put_bits(3, 2); o.put_bits(0x2A, 6); }, "\xEA", 8},
        {"partial byte waits", [](OutputStream& o) { o.put_bits(3, 2); }, "", 6},
        {"old bits never leak", [](OutputStream& o) { o.put_bits(0xFF, 8); o.put_bits(0, 3); o.flush_bits(); },
         std::string("\xFF\x00\x1F", 3), 8},
        {"counting mode writes nothing",
         [](OutputStream& o) {
             // The counting mode set inside the scenario must swallow the marker, the 0xFF that
             // would be stuffed and the flush, and still leave the accumulator empty.
             o.counting_mode = true;
             o.put_word(0xFFD8);
             o.put_bits(0xFF, 8);
             o.put_bits(0x1FF, 9);
             o.flush_bits();
         },
         "", 8},
    };
    return cases;
}

TEST(OutputStream, BitWriterBytes) {
    for (const auto& c : bit_cases()) {
        SCOPED_TRACE(c.what);
        OutputStream out;
        c.calls(out);
        // Only buffer[0, count) is compared. Nothing was opened, so nothing can have gone to a
        // file.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.buffer), out.count), c.expected);
        EXPECT_EQ(out.free_bits, c.free_bits_after);
    }
}

// Each test starts from reset global settings and run state, with the output stream hooked into
// run_state and named "out.jpg" inside a fresh temporary folder.
class OutputFile : public ::testing::Test {
protected:
    void SetUp() override {
        reset_settings();
        reset_run_state();
        // The failure cases end through fatal_error and exit_program, and expect "Delete" with the
        // old file kept. They reach this stream only through run_state.
        run_state.output = &out_;
        settings.output_name = dir.file("out.jpg");
    }
    // Clears run_state again so it does not keep pointing at out_ once the fixture is gone.
    void TearDown() override { reset_run_state(); }
    // Under the reset settings, "out.jpg" completes to this upper-case name.
    std::string final_name() const { return dir.file("OUT.JPG"); }
    testutil::TempDir dir;
    OutputStream out_;
};

// Returns -1 when fstat fails, so a failure cannot pass for an empty file.
off_t size_of_fd(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 ? st.st_size : -1;
}

// A full buffer is not written yet. The next byte writes all kOutputBufferSize bytes first and
// then starts the buffer again with a count of 1.
TEST_F(OutputFile, BufferGoesToTheFileWhenAByteArrivesForAFullBuffer) {
    testing::internal::CaptureStdout();
    out_.open();
    for (int i = 0; i < kOutputBufferSize; ++i) out_.put_byte(static_cast<uint8_t>(i));
    EXPECT_EQ(size_of_fd(out_.fd), 0);
    out_.put_byte(0xAB);
    EXPECT_EQ(size_of_fd(out_.fd), kOutputBufferSize);
    EXPECT_EQ(out_.count, 1);
    // Nothing stands under the output name before the close.
    EXPECT_FALSE(testutil::file_exists(final_name()));
    // Closing is what brings the bytes under the final name. It prints the name, a blank line and
    // "complete.".
    out_.close();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Output File      : " + final_name() + "\n\ncomplete.\n");
    const std::string bytes = testutil::read_file(final_name());
    ASSERT_EQ(bytes.size(), static_cast<size_t>(kOutputBufferSize + 1));
    // A byte from the first buffer: 12345 % 256 = 57.
    EXPECT_EQ(static_cast<uint8_t>(bytes[12345]), 12345 % 256);
    EXPECT_EQ(static_cast<uint8_t>(bytes.back()), 0xAB);
    // Only the final file remains, with no temporary file beside it.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"OUT.JPG"});
}

// The result is a new file rather than the old one rewritten. Its mode comes from the umask, 0666
// & ~027 = 0640, not from the old 0600.
TEST_F(OutputFile, SuccessReplacesAnOldFileWithNewCreationPermissions) {
    testutil::write_file(final_name(), "old content");
    chmod(final_name().c_str(), 0600);
    const mode_t old_mask = umask(027);
    testing::internal::CaptureStdout();
    out_.open();
    out_.put_word(0xFFD8);
    out_.close();
    testing::internal::GetCapturedStdout();
    // The umask is put back before any check can fail, so later tests see the usual mask.
    umask(old_mask);
    EXPECT_EQ(testutil::read_file(final_name()), "\xFF\xD8");
    struct stat st;
    ASSERT_EQ(stat(final_name().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"OUT.JPG"});
}

// Refusal ends the process, so open runs in a child. The name "photo.jpg" completes to the input's
// own name.
TEST_F(OutputFile, OutputNamingTheInputIsRefused) {
    testutil::write_file(dir.file("PHOTO.JPG"), "input bytes");
    settings.input_name = dir.file("PHOTO.JPG");
    settings.output_name = dir.file("photo.jpg");  // becomes PHOTO.JPG
    const auto r = testutil::run_in_child([this] { out_.open(); });
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, sjis("[TKｴﾗｰ] 出力ﾌｧｲﾙが入力ﾌｧｲﾙと同じです\n"));
    EXPECT_EQ(r.err, "\a\n");
    EXPECT_EQ(testutil::read_file(dir.file("PHOTO.JPG")), "input bytes");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"PHOTO.JPG"});
}

// How a run that fails (or is stopped) after the output was opened ends: exit code,
// console, and the old file of the output name untouched with no other file left.
struct FailureCase {
    const char* what;
    // Runs in the child right after open. It must end the process one way or another.
    std::function<void()> fail;
    int exit_code;
    std::string out_tail;  // UTF-8, what follows the "Output File" line
    std::string err;       // UTF-8
};

// Each case rewrites "precious" in the parent, so one case cannot change another's starting point.
TEST_F(OutputFile, FailedRunsLeaveTheOldFileAndNothingElse) {
    const std::vector<FailureCase> cases = {
        {"write beyond the file-size limit",
         [this] {
             // 4096 bytes are allowed. The 3 * kOutputBufferSize bytes force buffer writes during
             // put_byte, and the first of these already passes the limit.
             rlimit limit{4096, 4096};
             setrlimit(RLIMIT_FSIZE, &limit);
             for (int i = 0; i < 3 * kOutputBufferSize; ++i) out_.put_byte(0x55);
             out_.close();
         },
         1, "\nDelete  \n\n", "[ﾃﾞｨｽｸｴﾗｰ]: File too large\n\a\n"},
        {"write error at close",
         [this] {
             // The 1000 bytes fit in the buffer, so the first write, and its failure, happens in
             // close.
             rlimit limit{100, 100};
             setrlimit(RLIMIT_FSIZE, &limit);
             for (int i = 0; i < 1000; ++i) out_.put_byte(0x55);
             out_.close();
         },
         1, "\nDelete  \n\n", "[ﾃﾞｨｽｸｴﾗｰ]: File too large\n\a\n"},
        {"the rename onto the output name fails",
         [this] {
             out_.put_word(0xFFD8);
             ::unlink(out_.temp_path.c_str());  // the rename has nothing to move
             out_.close();
         },
         1, "\nDelete  \n\n", "[ﾃﾞｨｽｸｴﾗｰ]: No such file or directory\n\a\n"},
        {"the program's own failure",
         [this] {
             out_.put_word(0xFFD8);
             fatal_error("\x83\x65\x83\x58\x83\x67");  // テスト
         },
         1, "\nDelete  \n[TKｴﾗｰ] テスト\n", "\a\n"},
        {"stopped by the user",
         [this] {
             out_.put_word(0xFFD8);
             // abort_status takes the place of the 1 passed to exit_program. This path prints no
             // error line and no bell.
             run_state.abort_status = 255;
             exit_program(1);
         },
         255, "\nDelete  \n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testutil::write_file(final_name(), "precious");
        // A child keeps exits, signals and the file-size limits away from the test process. The
        // parent then checks what it left behind.
        const auto r = testutil::run_in_child([&] {
            out_.open();
            c.fail();
        });
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_EQ(r.out, "Output File      : " + final_name() + "\n" + sjis(c.out_tail));
        EXPECT_EQ(r.err, sjis(c.err));
        EXPECT_EQ(testutil::read_file(final_name()), "precious");
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"OUT.JPG"});
    }
}

TEST_F(OutputFile, FailedRunWithoutAnOldFileLeavesNoFile) {
    const auto r = testutil::run_in_child([this] {
        // The limit is set before open, so even the first write fails. No old file exists, and
        // neither a final nor a temporary file may be left.
        rlimit limit{0, 0};
        setrlimit(RLIMIT_FSIZE, &limit);
        out_.open();
        out_.put_word(0xFFD8);
        out_.close();
    });
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(dir.entries().empty());
}

TEST_F(OutputFile, UncreatableOutputIsADiskError) {
    // The parent folder does not exist, so open itself fails with ENOENT and reports it as a disk
    // error.
    settings.output_name = dir.file("missing/out.jpg");
    const auto r = testutil::run_in_child([this] { out_.open(); });
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, sjis("[ﾃﾞｨｽｸｴﾗｰ]: No such file or directory\n\a\n"));
    EXPECT_TRUE(dir.entries().empty());
}

}  // namespace
