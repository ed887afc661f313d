// Image-size descriptors: which descriptor gives the size, what is refused, the console
// mark, and the letter-case fallback for the names the program forms.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "input/file_names.h"
#include "input/image_info.h"
#include "input_support.h"
#include "base/messages.h"
#include "input/row_reader.h"
#include "test_util.h"

using inputtest::fal_text;
using inputtest::rzp_header;

namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

// Each case lists files written into a fresh folder and the input name. A width of 0 means the run
// must end refused; otherwise the case gives the width, height and header_length that
// load_image_info must leave in image_info, along with the mark it prints.
struct DescriptorCase {
    const char* what;
    Files files;
    const char* input;  // the name handed to load_image_info, inside the test folder
    int width;          // 0: no descriptor gives a size
    int height;
    int header_length;
    const char* mark;   // the line that ends "Input File"
};

// With 288 'x's after the 12-character "F_ALL(V1.00)", the token is 300 characters long. The
// nearby cases show 12 + 243 = 255 accepted and 256 refused.
const std::string kLongTail(300 - 12, 'x');

// Widths must lie in 1..32767: 32768 and 65536 + 640 are refused, so the value is not cut to 16
// bits. A .FAL with a usable size wins over a .IPR and over an .RZP header, even when the input is
// the .RZP itself. Sizes taken from an .RZP header give header_length 12 and an empty mark; sizes
// from a side file give 0.
const std::vector<DescriptorCase> kDescriptorCases = {
    // ".FAL"
    {"token with one more character", {{"p.FAL", "F_ALL(V1.00)x 640 480 0 0"}}, "p.RGB", 640, 480, 0, "(+.fal)"},
    {"integers on separate lines", {{"p.FAL", "F_ALL(V1.00)\n640\n480\n0\n0\n"}}, "p.RGB", 640, 480, 0, "(+.fal)"},
    {"text after the fourth integer", {{"p.FAL", "F_ALL(V1.00) 8 9 0 0 made by hand\n"}}, "p.RGB", 8, 9, 0, "(+.fal)"},
    {"token in lower case", {{"p.FAL", "f_all(v1.00) 640 480 0 0"}}, "p.RGB", 0, 0, 0, ""},
    {"token and two integers only", {{"p.FAL", "F_ALL(V1.00) 640 480\n"}}, "p.RGB", 0, 0, 0, ""},
    {"empty side file", {{"p.FAL", ""}}, "p.RGB", 0, 0, 0, ""},
    {"token of 255 characters", {{"p.FAL", "F_ALL(V1.00)" + std::string(243, 'x') + " 5 6 0 0"}}, "p.RGB", 5, 6, 0,
     "(+.fal)"},
    {"token of 256 characters", {{"p.FAL", "F_ALL(V1.00)" + std::string(244, 'x') + " 5 6 0 0"}}, "p.RGB", 0, 0, 0, ""},
    {"token of 300 characters", {{"p.FAL", "F_ALL(V1.00)" + kLongTail + " 5 6 0 0"}}, "p.RGB", 0, 0, 0, ""},
    {"largest width", {{"p.FAL", fal_text(32767, 1)}}, "p.RGB", 32767, 1, 0, "(+.fal)"},
    {"zero width", {{"p.FAL", fal_text(0, 480)}}, "p.RGB", 0, 0, 0, ""},
    {"negative height", {{"p.FAL", fal_text(640, -480)}}, "p.RGB", 0, 0, 0, ""},
    {"width 32768", {{"p.FAL", fal_text(32768, 480)}}, "p.RGB", 0, 0, 0, ""},
    {"width whose low 16 bits are 640", {{"p.FAL", fal_text(65536 + 640, 480)}}, "p.RGB", 0, 0, 0, ""},
    {"number too big for any integer", {{"p.FAL", "F_ALL(V1.00) 99999999999999999999999 480 0 0"}}, "p.RGB", 0, 0,
     0, ""},
    {"zero width in .FAL, .IPR tried next", {{"p.FAL", fal_text(0, 480)}, {"p.IPR", "640 480 1 1"}}, "p.RGB", 640,
     480, 0, "(+.ipr)"},
    // ".IPR"
    {"both .FAL and .IPR", {{"p.FAL", fal_text(640, 480)}, {"p.IPR", "320 200 1 1"}}, "p.RGB", 640, 480, 0,
     "(+.fal)"},
    {".IPR with four integers", {{"p.IPR", "640 480 1 1\n"}}, "p.RGB", 640, 480, 0, "(+.ipr)"},
    {".IPR with two integers", {{"p.IPR", "640 480\n"}}, "p.RGB", 0, 0, 0, ""},
    {".IPR second reading after width and height", {{"p.IPR", "640 480 - 5 6"}}, "p.RGB", 640, 480, 0, "(+.ipr)"},
    {".IPR second reading without a height", {{"p.IPR", "640 - 5 6"}}, "p.RGB", 0, 0, 0, ""},
    {".IPR with height 0", {{"p.IPR", "640 0 1 1"}}, "p.RGB", 0, 0, 0, ""},
    // ".RZP"
    {".RGB beside a valid .RZP", {{"p.RGB", ""}, {"p.RZP", rzp_header(320, 200)}}, "p.RGB", 320, 200, 12, ""},
    {"input is an .RZP", {{"p.RZP", rzp_header(7, 3) + std::string(63, 'a')}}, "p.RZP", 7, 3, 12, ""},
    {"input .RZP with a .FAL beside it", {{"p.RZP", rzp_header(7, 3)}, {"p.FAL", fal_text(640, 480)}}, "p.RZP", 640,
     480, 0, "(+.fal)"},
    {"largest .RZP size", {{"p.RZP", rzp_header(32767, 32767)}}, "p.RZP", 32767, 32767, 12, ""},
    {".RZP with depth 8", {{"p.RZP", rzp_header(7, 3, 8)}}, "p.RZP", 0, 0, 0, ""},
    {".RZP with one magic byte wrong", {{"p.RZP", rzp_header(7, 3, 24, "RZ505K")}}, "p.RZP", 0, 0, 0, ""},
    {".RZP with the magic in lower case", {{"p.RZP", rzp_header(7, 3, 24, "rz505j")}}, "p.RZP", 0, 0, 0, ""},
    {".RZP shorter than its header", {{"p.RZP", rzp_header(7, 3).substr(0, 11)}}, "p.RZP", 0, 0, 0, ""},
    {".RZP width above 32767", {{"p.RZP", rzp_header(40000, 3)}}, "p.RZP", 0, 0, 0, ""},
    {".RZP height 0", {{"p.RZP", rzp_header(7, 0)}}, "p.RZP", 0, 0, 0, ""},
    // Names
    {"a '.' in a folder name is not an extension",
     {{"d.FAL", fal_text(8, 9)}, {"d.x/photo.FAL", fal_text(4, 5)}, {"d.x/photo", ""}}, "d.x/photo", 4, 5, 0,
     "(+.fal)"},
    {"side file in lower case", {{"p.fal", fal_text(4, 5)}}, "p.RGB", 4, 5, 0, "(+.fal)"},
    {"all names in upper case, input typed in lower case", {{"PHOTO.IPR", "4 5 0 0"}}, "photo.rgb", 4, 5, 0,
     "(+.ipr)"},
    {"input .rzp in lower case", {{"p.rzp", rzp_header(7, 3)}}, "p.rzp", 7, 3, 12, ""},
    {"exact name before another letter case", {{"p.FAL", fal_text(4, 5)}, {"p.fal", fal_text(8, 9)}}, "p.RGB", 4, 5, 0,
     "(+.fal)"},
};

class Descriptors : public ::testing::Test {
protected:
    // After each test, the helper that resets the input state is called. The tests write
    // image_info and settings directly.
    void TearDown() override { inputtest::reset_input_state(); }
};

TEST_F(Descriptors, TableOfDescriptorCases) {
    // The leading newline ends the "Input File" line, whose mark is empty when no descriptor gives
    // a size.
    const std::string not_encodable = std::string("\n") + kErrorPrefix + kMsgNotEncodable + "\n";
    for (const auto& c : kDescriptorCases) {
        SCOPED_TRACE(c.what);
        testutil::TempDir dir;
        for (const auto& [name, bytes] : c.files) inputtest::put_file(dir, name, bytes);
        const std::string input = dir.file(c.input);
        if (c.width == 0) {
            // Refused cases run in a child process. DeathOutput keeps the child's stdout and
            // stderr in files in the test folder so they can be read after it exits with code 1.
            // On failure, stderr carries only a bell and a newline.
            inputtest::DeathOutput death(dir);
            EXPECT_EXIT(
                {
                    death.redirect_here();
                    run_or_end([&] { load_image_info(input); });
                },
                ::testing::ExitedWithCode(1), "");
            EXPECT_EQ(death.stdout_text(), not_encodable);
            EXPECT_EQ(death.stderr_text(), "\a\n");
            continue;
        }
        // image_info is preset to 1, 1, 99, so the checks below prove load_image_info overwrote
        // each field, including header_length, which becomes 0 for side files.
        image_info = ImageInfo{1, 1, 99, {}};
        const std::string out = inputtest::stdout_of(dir, [&] { load_image_info(input); });
        EXPECT_EQ(out, std::string(c.mark) + "\n");
        EXPECT_EQ(image_info.width, c.width);
        EXPECT_EQ(image_info.height, c.height);
        EXPECT_EQ(image_info.header_length, c.header_length);
    }
}

// Each reader must return -1 and keep the preset 11 and 12. The .FAL has only two integers, no
// .IPR exists, and the .RZP has depth 8. All three readers are given the .RGB name.
TEST_F(Descriptors, FailingReaderLeavesSizeUntouched) {
    testutil::TempDir dir;
    inputtest::put_file(dir, "p.FAL", "F_ALL(V1.00) 640 480\n");
    inputtest::put_file(dir, "p.RZP", rzp_header(7, 3, 8));
    int width = 11;
    int height = 12;
    EXPECT_EQ(read_fal_descriptor(dir.file("p.RGB"), width, height), -1);
    EXPECT_EQ(read_ipr_descriptor(dir.file("p.RGB"), width, height), -1);
    EXPECT_EQ(read_rzp_header(dir.file("p.RGB"), width, height), -1);
    EXPECT_EQ(width, 11);
    EXPECT_EQ(height, 12);
}

// The "(+.fal)" mark shows that write_raw_image leaves a .FAL beside the image. open prints the
// name line and then the size as width x height.
TEST_F(Descriptors, OpenInputShowsNameAndSize) {
    testutil::TempDir dir;
    const std::string input = testutil::write_raw_image(dir.path(), "photo", 64, 48);
    settings.input_name = input;
    RowSource source;
    const std::string out = inputtest::stdout_of(dir, [&] { source.open(); });
    EXPECT_EQ(out, "Input File       : " + input + " (+.fal)\nImage Size       : 64 x 48\n");
    EXPECT_TRUE(source.is_open());
}

// For a 30-byte .RGB with no descriptor beside it, the name line ends in a space and an empty
// mark, then the refusal follows.
TEST_F(Descriptors, OpenInputWithoutDescriptorEndsTheRun) {
    testutil::TempDir dir;
    const std::string input = dir.file("photo.RGB");
    testutil::write_file(input, std::string(30, 'x'));
    settings.input_name = input;
    inputtest::DeathOutput death(dir);
    EXPECT_EXIT(
        {
            death.redirect_here();
            run_or_end([] { RowSource().open(); });
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(death.stdout_text(),
              "Input File       : " + input + " \n" + kErrorPrefix + kMsgNotEncodable + "\n");
    EXPECT_EQ(death.stderr_text(), "\a\n");
}

struct NameCase {
    const char* what;
    std::vector<std::string> files;    // "name/" makes a folder
    const char* formed;
    const char* expected;              // relative to the test folder
};

// An exact name wins. Otherwise the whole last component is matched ignoring ASCII letter case,
// against regular files only. Among several candidates, the smallest in byte order is taken:
// "PHOTO.FAL" beats "Photo.FAL" because 'H' (0x48) sorts before 'h' (0x68). With no match, the
// formed name comes back unchanged.
const std::vector<NameCase> kNameCases = {
    {"exact name", {"photo.FAL", "photo.fal"}, "photo.fal", "photo.fal"},
    {"other letter case", {"PHOTO.FAL"}, "photo.fal", "PHOTO.FAL"},
    {"mixed letter case", {"Photo.Fal"}, "PHOTO.FAL", "Photo.Fal"},
    {"nothing like it", {"other.FAL"}, "photo.FAL", "photo.FAL"},
    {"longer name is no match", {"photo.FALX"}, "photo.FAL", "photo.FAL"},
    {"a folder is not taken", {"PHOTO.FAL/"}, "photo.fal", "photo.fal"},
    {"several candidates: smallest in byte order", {"photo.fal", "PHOTO.FAL", "Photo.FAL"}, "photo.FAL", "PHOTO.FAL"},
    {"folder part kept as written", {"sub/PHOTO.FAL"}, "sub/photo.fal", "sub/PHOTO.FAL"},
    {"letters outside ASCII are not folded", {"\xc3\xa9.FAL"}, "\xc3\x89.FAL", "\xc3\x89.FAL"},
    {"missing folder", {}, "nowhere/photo.FAL", "nowhere/photo.FAL"},
};

TEST(FileNames, LetterCaseFallback) {
    for (const auto& c : kNameCases) {
        SCOPED_TRACE(c.what);
        testutil::TempDir dir;
        for (const std::string& f : c.files) {
            if (f.back() == '/')
                std::filesystem::create_directories(dir.file(f));
            else
                inputtest::put_file(dir, f, "x");
        }
        // Both sides carry the test folder prefix, so the folder part must come back exactly as
        // written.
        EXPECT_EQ(resolve_name_case(dir.file(c.formed)), dir.file(c.expected));
    }
}

TEST(FileNames, RelativeNameLooksInTheCurrentFolder) {
    testutil::TempDir dir;
    inputtest::put_file(dir, "PHOTO.RGB", "x");
    const auto saved = std::filesystem::current_path();
    // The bare name is resolved against the current folder and returned still relative. The old
    // folder is restored before the check, so later tests run where they started.
    std::filesystem::current_path(dir.path());
    const std::string resolved = resolve_name_case("photo.rgb");
    std::filesystem::current_path(saved);
    EXPECT_EQ(resolved, "PHOTO.RGB");
}

}  // namespace
