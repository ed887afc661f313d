// The encoding reports a failure to its caller instead of ending the process: each
// case runs in this process, without a fork, and gets the failure back as a value.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

#include "base/failure.h"
#include "input_support.h"
#include "base/messages.h"
#include "output/output_stream.h"
#include "input/row_reader.h"
#include "base/settings.h"

namespace {

// set_up makes the files and settings in the case folder. work performs the one step that must
// throw EncodeFailure. error is 0 for a refusal and message is empty for a disk failure.
struct ReturnedFailureCase {
    const char* what;
    std::function<void(const testutil::TempDir&)> set_up;  // files and settings
    std::function<void(OutputStream&)> work;
    EncodeFailure::Kind kind;
    int error;            // a disk error's errno
    const char* message;  // a refusal's text
};

// The last case names the output in lower case and the input in upper case. It must still be
// refused as the same file, so the comparison ignores case.
const ReturnedFailureCase kReturnedFailures[] = {
    {"image file missing",
     [](const testutil::TempDir& dir) {
         inputtest::put_file(dir, "photo.FAL", inputtest::fal_text(4, 5));
         settings.input_name = dir.file("photo.RGB");
     },
     [](OutputStream&) { RowSource().open(); }, EncodeFailure::Kind::Disk, ENOENT, ""},
    {"image named like a folder",
     [](const testutil::TempDir& dir) {
         std::filesystem::create_directories(dir.file("photo.RGB"));
         inputtest::put_file(dir, "photo.FAL", inputtest::fal_text(4, 4));
         settings.input_name = dir.file("photo.RGB");
     },
     [](OutputStream&) { RowSource().open(); }, EncodeFailure::Kind::Disk, EISDIR, ""},
    {"no size for the image",
     [](const testutil::TempDir& dir) {
         inputtest::put_file(dir, "photo.RGB", std::string(30, 'x'));
         settings.input_name = dir.file("photo.RGB");
     },
     [](OutputStream&) { RowSource().open(); }, EncodeFailure::Kind::Refusal, 0, kMsgNotEncodable},
    {"output named like the input",
     [](const testutil::TempDir& dir) {
         inputtest::put_file(dir, "PHOTO.JPG", "input bytes");
         settings.input_name = dir.file("PHOTO.JPG");
         settings.output_name = dir.file("photo.jpg");
     },
     [](OutputStream& out) { out.open(); }, EncodeFailure::Kind::Refusal, 0, kMsgOutputIsInput},
};

// Input state is reset before each case and after the loop, so one case cannot leave state that
// changes another. failed shows that a throw actually happened, and out must be left closed after
// the failure.
TEST(ReturnedFailures, EachFailureComesBackToTheCaller) {
    for (const ReturnedFailureCase& c : kReturnedFailures) {
        SCOPED_TRACE(c.what);
        testutil::TempDir dir;
        inputtest::reset_input_state();
        OutputStream out;
        c.set_up(dir);
        bool failed = false;
        inputtest::stdout_of(dir, [&] {
            try {
                c.work(out);
            } catch (const EncodeFailure& f) {
                failed = true;
                EXPECT_EQ(f.kind, c.kind);
                EXPECT_EQ(f.error, c.error);
                EXPECT_EQ(f.message, c.message);
            }
        });
        EXPECT_TRUE(failed);
        EXPECT_FALSE(out.is_open);
    }
    inputtest::reset_input_state();
}

}  // namespace
