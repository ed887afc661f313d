// The C interface (tk/tk.h): the bytes of an in-process encode against the tk program's
// on the same pixels and options, repeated and concurrent encodes, and every failure the
// interface can receive, returned with its status and message (a process that ended
// would end the test run).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/messages.h"
#include "test_util.h"
#include "tk/tk.h"

namespace {

using testutil::TempDir;

// The same user name is given to the program through its environment and to the library through
// SetUp, so the byte-for-byte comparisons see the same value on both sides.
constexpr char kUser[] = "api tester";

// One encode described twice: as tk's command-line options and as the tk_options fields that
// options_of sets, plus the image size. The two must describe the same encode, or the reference
// bytes and the library's bytes differ.
struct OptionCase {
    const char* name;
    std::vector<std::string> args;  // tk's options
    int sampling = 2;
    int quality = 50;
    bool two_pass = false;
    bool restart = false;
    bool monochrome = false;
    int thumbnail = 0;
    const char* comment = nullptr;
    bool option_record = false;
    int width = 97;
    int height = 61;
};

// Aggregate initialization fills fields in declaration order, so a case that sets width and height
// must spell out every field before them; "s4 two-pass" does so to end with 203 by 150.
const OptionCase kOptionCases[] = {
    {"defaults", {}},
    {"s1 q90 restart", {"-s1", "-q90", "-r"}, 1, 90, false, true},
    {"s4 two-pass", {"-s4", "-2"}, 4, 50, true, false, false, 0, nullptr, false, 203, 150},
    {"monochrome q5 record", {"-b", "-q5", "-i"}, 2, 5, false, false, true, 0, nullptr, true},
    {"thumbnail auto, comment", {"-p", "-c"}, 2, 50, false, false, false, TK_THUMBNAIL_AUTO, "from memory\r\n"},
    {"thumbnail 30, two-pass, restart, record", {"-p30", "-q75", "-2", "-r", "-i"}, 2, 75, true, true, false, 30, nullptr,
     true, 320, 240},
    {"one pixel", {"-s4"}, 4, 50, false, false, false, 0, nullptr, false, 1, 1},
};

// tk_options_init first, so every field OptionCase does not carry keeps the library's default.
tk_options options_of(const OptionCase& c) {
    tk_options o;
    tk_options_init(&o);
    o.sampling = c.sampling;
    o.quality = c.quality;
    o.two_pass = c.two_pass;
    o.restart = c.restart;
    o.monochrome = c.monochrome;
    o.thumbnail = c.thumbnail;
    o.comment = c.comment;
    o.comment_length = c.comment != nullptr ? std::strlen(c.comment) : 0;
    o.option_record = c.option_record;
    return o;
}

// What the tk program writes for `c` on the pixels of make_rgb(width, height, seed).
std::string reference_bytes(const OptionCase& c, unsigned seed = 3) {
    // The program's run gets the pixels of write_raw_image with the same seed that make_rgb uses
    // on the library side; with a comment, img.doc holds its text for the run.
    TempDir dir;
    testutil::write_raw_image(dir.path(), "img", c.width, c.height, seed);
    if (c.comment != nullptr) testutil::write_file(dir.file("img.doc"), c.comment);
    std::vector<std::string> args = c.args;
    args.push_back("img.RGB");
    args.push_back("out.jpg");
    testutil::RunOptions ro;
    ro.cwd = dir.path();
    ro.env["TK_USER"] = kUser;
    const testutil::RunResult r = testutil::run_tk(args, ro);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    // The program upper-cases the output name, so out.jpg is read back as OUT.JPG.
    return testutil::read_file(dir.file("OUT.JPG"));
}

// The pixels with `pad` spare bytes after every row.
std::vector<unsigned char> padded_rows(const std::string& rgb, int width, int height, size_t pad) {
    const size_t row = static_cast<size_t>(width) * 3;
    // The spare bytes are filled with 0xA5, so an encoder that took them for pixels would change
    // the output. Example: width 97 and pad 5 give rows of 291 + 5 = 296 bytes.
    std::vector<unsigned char> rows((row + pad) * static_cast<size_t>(height), 0xA5);
    for (int y = 0; y < height; ++y) std::memcpy(&rows[(row + pad) * static_cast<size_t>(y)], &rgb[row * static_cast<size_t>(y)], row);
    return rows;
}

// The encoder is destroyed with the scope, so a failed ASSERT, which returns from the test, still
// releases it.
struct Encoder {
    tk_encoder* e = tk_encoder_create();
    ~Encoder() { tk_encoder_destroy(e); }
};

struct Result {
    tk_status status = TK_OK;
    std::string bytes;
    std::string message;
    std::string own;
};

// The buffer is copied into a string and handed to tk_free whatever the status; the message and
// own message are read right after the call, so they belong to it.
Result to_memory(tk_encoder* e, const tk_options& o, const tk_image& image) {
    Result r;
    unsigned char* data = nullptr;
    size_t size = 0;
    r.status = tk_encode_to_memory(e, &o, &image, &data, &size);
    if (data != nullptr) r.bytes.assign(reinterpret_cast<const char*>(data), size);
    tk_free(data);
    r.message = tk_encoder_message(e);
    r.own = tk_encoder_own_message(e);
    return r;
}

// Returning 0 accepts the bytes; refuse_write below returns 1, which the encoder reports as
// TK_WRITE_FAILED.
int append_bytes(void* user, const unsigned char* data, size_t size) {
    static_cast<std::string*>(user)->append(reinterpret_cast<const char*>(data), size);
    return 0;
}

class Api : public ::testing::Test {
protected:
    // Set in the test process itself, where the library runs, matching the TK_USER that
    // reference_bytes gives the program.
    void SetUp() override { ::setenv("TK_USER", kUser, 1); }
};

// For each case the program's file is the reference, and the memory, callback and file outputs of
// one reused encoder must each match it byte for byte.
TEST_F(Api, EveryOutputGivesTheProgramsBytes) {
    Encoder enc;
    ASSERT_NE(enc.e, nullptr);
    for (const OptionCase& c : kOptionCases) {
        SCOPED_TRACE(c.name);
        const std::string expected = reference_bytes(c);
        ASSERT_FALSE(expected.empty());
        const std::string rgb = testutil::make_rgb(c.width, c.height, 3);
        const tk_options o = options_of(c);

        // Rows with spare bytes between them: the stride is honoured.
        const std::vector<unsigned char> rows = padded_rows(rgb, c.width, c.height, 5);
        // Stride 3 * width + 5, e.g. 296 for width 97.
        const tk_image image{rows.data(), static_cast<size_t>(c.width) * 3 + 5, c.width, c.height};
        const Result memory = to_memory(enc.e, o, image);
        ASSERT_EQ(memory.status, TK_OK) << memory.message;
        EXPECT_TRUE(memory.bytes == expected) << "memory output differs";

        std::string streamed;
        ASSERT_EQ(tk_encode_to_callback(enc.e, &o, &image, append_bytes, &streamed), TK_OK);
        EXPECT_TRUE(streamed == expected) << "callback output differs";

        TempDir dir;
        testutil::write_raw_image(dir.path(), "img", c.width, c.height, 3);
        const std::string output = dir.file("lib.jpg");
        ASSERT_EQ(tk_encode_file(enc.e, &o, dir.file("img").c_str(), output.c_str()), TK_OK)
            << tk_encoder_message(enc.e);
        // The output name is completed as the program completes it.
        EXPECT_TRUE(testutil::read_file(dir.file("LIB.JPG")) == expected) << "file output differs";
    }
}

// Separate encoders on separate threads at once give the bytes each gives alone: small
// images coded on one thread, and images large enough for the scan's second stage (an
// entropy thread, or in two-pass mode a counting helper process) running side by side.
TEST_F(Api, SeparateEncodersOnSeparateThreadsGiveTheBytesOfOneAfterTheOther) {
    // Each job's reference bytes are made first, one after another, on a single encoder; each
    // thread then creates its own encoder, encodes three times and pushes into its own job's got,
    // so no two threads share a vector.
    struct Job {
        tk_options options;
        int width, height;
        unsigned seed;
        std::string rgb, alone;
        std::vector<std::string> got;
    };
    std::vector<Job> jobs;
    // Cases 2 and 5 are the small ones, coded on one thread; the two jobs over 1000 pixels wide
    // are the large ones.
    jobs.push_back({options_of(kOptionCases[2]), kOptionCases[2].width, kOptionCases[2].height, 11, {}, {}, {}});
    jobs.push_back({options_of(kOptionCases[5]), kOptionCases[5].width, kOptionCases[5].height, 12, {}, {}, {}});
    tk_options large{};
    tk_options_init(&large);
    large.quality = 90;
    jobs.push_back({large, 1100, 520, 13, {}, {}, {}});
    // The second large job keeps quality 90 and adds two-pass, restart and sampling 4.
    large.two_pass = 1;
    large.restart = 1;
    large.sampling = 4;
    jobs.push_back({large, 1030, 530, 14, {}, {}, {}});

    Encoder one;
    for (Job& j : jobs) {
        j.rgb = testutil::make_rgb(j.width, j.height, j.seed);
        const tk_image image{reinterpret_cast<const unsigned char*>(j.rgb.data()), static_cast<size_t>(j.width) * 3,
                             j.width, j.height};
        j.alone = to_memory(one.e, j.options, image).bytes;
        ASSERT_FALSE(j.alone.empty());
    }
    std::vector<std::thread> threads;
    for (Job& j : jobs) {
        threads.emplace_back([&j] {
            Encoder enc;
            const tk_image image{reinterpret_cast<const unsigned char*>(j.rgb.data()),
                                 static_cast<size_t>(j.width) * 3, j.width, j.height};
            for (int i = 0; i < 3; ++i) j.got.push_back(to_memory(enc.e, j.options, image).bytes);
        });
    }
    // All threads are joined before any result is read.
    for (std::thread& t : threads) t.join();
    for (size_t i = 0; i < jobs.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << "job " << i);
        for (const std::string& s : jobs[i].got) EXPECT_TRUE(s == jobs[i].alone);
    }
}

struct FailureCase {
    const char* name;
    tk_status status;
    const char* own;  // the program's own message, or null when it has none
};

// Calls that are refused before anything is encoded.
TEST_F(Api, BadArgumentsAreReturned) {
    // A valid 16 x 16 image with a 48-byte stride; each case changes one thing from it or from the
    // default options.
    const std::string rgb = testutil::make_rgb(16, 16);
    const tk_image good{reinterpret_cast<const unsigned char*>(rgb.data()), 48, 16, 16};
    const std::string long_comment(2051, 'c');
    const std::string bad_option = std::string(kErrorPrefix) + kMsgBadOption;
    const std::string not_encodable = std::string(kErrorPrefix) + kMsgNotEncodable;
    const std::string too_long = std::string(kErrorPrefix) + kMsgCommentTooLong;
    struct Case {
        const char* name;
        void (*change)(tk_options&, tk_image&);
        const std::string* own;
    };
    // own is the program's message expected for the case, or null when the interface refuses
    // without one: a null pixel pointer, a stride of 47 below 3 * 16 = 48, or a comment length
    // with no comment bytes.
    const Case cases[] = {
        {"no pixels", [](tk_options&, tk_image& i) { i.pixels = nullptr; }, nullptr},
        {"width 0", [](tk_options&, tk_image& i) { i.width = 0; }, &not_encodable},
        {"height 32768", [](tk_options&, tk_image& i) { i.height = 32768; }, &not_encodable},
        {"stride short", [](tk_options&, tk_image& i) { i.stride = 47; }, nullptr},
        {"quality 0", [](tk_options& o, tk_image&) { o.quality = 0; }, &bad_option},
        {"quality 101", [](tk_options& o, tk_image&) { o.quality = 101; }, &bad_option},
        {"sampling 3", [](tk_options& o, tk_image&) { o.sampling = 3; }, &bad_option},
        {"thumbnail 256", [](tk_options& o, tk_image&) { o.thumbnail = 256; }, &bad_option},
        {"thumbnail -2", [](tk_options& o, tk_image&) { o.thumbnail = -2; }, &bad_option},
        {"comment length without bytes", [](tk_options& o, tk_image&) { o.comment_length = 3; }, nullptr},
    };
    Encoder enc;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh defaults for every case, so only one change applies at a time; the same encoder is
        // reused, so tk_encoder_status must follow the latest call.
        tk_options o;
        tk_options_init(&o);
        tk_image image = good;
        c.change(o, image);
        const Result r = to_memory(enc.e, o, image);
        EXPECT_EQ(r.status, TK_INVALID_ARGUMENT);
        EXPECT_EQ(tk_encoder_status(enc.e), TK_INVALID_ARGUMENT);
        EXPECT_TRUE(r.bytes.empty());
        EXPECT_FALSE(r.message.empty());
        EXPECT_EQ(r.own, c.own != nullptr ? *c.own : "");
    }

    // A comment too long by itself, and one that only the option record makes too long
    // (refused by the encoder as it writes the comment).
    tk_options o;
    tk_options_init(&o);
    o.comment = long_comment.data();
    o.comment_length = long_comment.size();
    Result r = to_memory(enc.e, o, good);
    EXPECT_EQ(r.status, TK_INVALID_ARGUMENT);
    EXPECT_EQ(r.own, too_long);
    // 2040 bytes is not refused alone, as 2051 was; with option_record set the encoder refuses it
    // while writing the comment, and no bytes come back.
    o.comment_length = 2040;
    o.option_record = 1;
    r = to_memory(enc.e, o, good);
    EXPECT_EQ(r.status, TK_INVALID_ARGUMENT);
    EXPECT_EQ(r.own, too_long);
    EXPECT_TRUE(r.bytes.empty());

    // Null pointers.
    unsigned char* data = nullptr;
    size_t size = 0;
    tk_options_init(&o);
    // Each call passes one null pointer; the last two give a null or an empty input name.
    EXPECT_EQ(tk_encode_to_memory(nullptr, &o, &good, &data, &size), TK_INVALID_ARGUMENT);
    EXPECT_EQ(tk_encode_to_memory(enc.e, nullptr, &good, &data, &size), TK_INVALID_ARGUMENT);
    EXPECT_EQ(tk_encode_to_memory(enc.e, &o, nullptr, &data, &size), TK_INVALID_ARGUMENT);
    EXPECT_EQ(tk_encode_to_memory(enc.e, &o, &good, nullptr, &size), TK_INVALID_ARGUMENT);
    EXPECT_EQ(tk_encode_to_callback(enc.e, &o, &good, nullptr, nullptr), TK_INVALID_ARGUMENT);
    EXPECT_EQ(tk_encode_file(enc.e, &o, nullptr, nullptr), TK_INVALID_ARGUMENT);
    EXPECT_EQ(tk_encode_file(enc.e, &o, "", nullptr), TK_INVALID_ARGUMENT);
}

// Returns nonzero on its third poll; the counter is reset before the file encode so that encode
// also stops on its third poll.
int stop_at_third(void* user) { return ++*static_cast<int*>(user) >= 3; }
int refuse_write(void*, const unsigned char*, size_t) { return 1; }

// Failures met while encoding: returned, nothing left behind, and the next encode
// gives the program's bytes again.
TEST_F(Api, FailuresWhileEncodingAreReturnedAndLeaveNothing) {
    // The two-pass case, so the stop falls inside an encode of several passes.
    const OptionCase& c = kOptionCases[2];  // two-pass: several passes to stop in
    const std::string expected = reference_bytes(c);
    const std::string rgb = testutil::make_rgb(c.width, c.height, 3);
    const tk_image image{reinterpret_cast<const unsigned char*>(rgb.data()), static_cast<size_t>(c.width) * 3,
                         c.width, c.height};
    const tk_options o = options_of(c);
    Encoder enc;
    TempDir dir;
    testutil::write_raw_image(dir.path(), "img", c.width, c.height, 3);
    // IN.RGB, 8 x 8, serves as both input and output in the "output is the input" case.
    testutil::write_raw_image(dir.path(), "IN", 8, 8);
    testutil::write_file(dir.file("bare.RGB"), rgb);  // no size descriptor
    // The folder's entries once the inputs exist; every failure below must leave exactly these.
    const std::vector<std::string> inputs = dir.entries();

    int polls = 0;
    tk_encoder_set_stop(enc.e, stop_at_third, &polls);
    Result r = to_memory(enc.e, o, image);
    EXPECT_EQ(r.status, TK_STOPPED);
    EXPECT_TRUE(r.bytes.empty());
    polls = 0;
    EXPECT_EQ(tk_encode_file(enc.e, &o, dir.file("img.RGB").c_str(), dir.file("out.jpg").c_str()), TK_STOPPED);
    EXPECT_EQ(dir.entries(), inputs) << "a stopped file encode leaves no output and no temporary file";
    tk_encoder_set_stop(enc.e, nullptr, nullptr);
    // With the stop callback cleared, the same encoder must give the reference bytes again.
    EXPECT_TRUE(to_memory(enc.e, o, image).bytes == expected) << "after a stop";

    EXPECT_EQ(tk_encode_to_callback(enc.e, &o, &image, refuse_write, nullptr), TK_WRITE_FAILED);
    EXPECT_FALSE(std::string(tk_encoder_message(enc.e)).empty());

    struct FileCase {
        const char* name;
        std::string input, output;
        tk_status status;
        std::string own;
        int error_number;
    };
    // The missing folder is a disk error, checked by errno ENOENT and an own message beginning
    // with kDiskErrorPrefix instead of an exact text; the other cases compare the whole own
    // message.
    const FileCase files[] = {
        {"missing input", dir.file("none.RGB"), "", TK_FILE_NOT_FOUND, kMsgFileNotFound, 0},
        {"no size descriptor", dir.file("bare.RGB"), dir.file("o.jpg"), TK_REFUSED,
         std::string(kErrorPrefix) + kMsgNotEncodable, 0},
        {"output folder missing", dir.file("img.RGB"), dir.file("no/such/out.jpg"), TK_IO_ERROR, "", ENOENT},
        {"output is the input", dir.file("IN.RGB"), dir.file("IN.RGB"), TK_INVALID_ARGUMENT,
         std::string(kErrorPrefix) + kMsgOutputIsInput, 0},
    };
    for (const FileCase& f : files) {
        SCOPED_TRACE(f.name);
        const tk_status status = tk_encode_file(enc.e, &o, f.input.c_str(), f.output.c_str());
        EXPECT_EQ(status, f.status) << tk_encoder_message(enc.e);
        EXPECT_FALSE(std::string(tk_encoder_message(enc.e)).empty());
        if (f.error_number != 0) {
            EXPECT_EQ(tk_encoder_errno(enc.e), f.error_number);
            EXPECT_EQ(std::string(tk_encoder_own_message(enc.e)).rfind(kDiskErrorPrefix, 0), 0u);
        } else {
            EXPECT_EQ(tk_encoder_own_message(enc.e), f.own);
        }
        // No output and no temporary file may be left, whatever the failure.
        EXPECT_EQ(dir.entries(), inputs);
    }
    // The encoder must be usable again after every failure above.
    EXPECT_TRUE(to_memory(enc.e, o, image).bytes == expected) << "after the failures";
}

// The program's console texts (echo, bar, thumbnail dots, messages, the disk-error
// report) go nowhere while the library encodes.
TEST_F(Api, NothingReachesTheConsole) {
    TempDir dir;
    testutil::write_raw_image(dir.path(), "img", 40, 40);
    const std::string rgb = testutil::make_rgb(40, 40);
    const tk_image image{reinterpret_cast<const unsigned char*>(rgb.data()), 120, 40, 40};
    tk_options o;
    tk_options_init(&o);
    o.thumbnail = TK_THUMBNAIL_AUTO;
    o.option_record = 1;
    Encoder enc;

    // Flushed first, so text already buffered in the test process is not written into the capture
    // file. Both descriptors point at one file, which must still be empty after the four calls.
    std::fflush(stdout);
    std::fflush(stderr);
    const int saved_out = ::dup(1), saved_err = ::dup(2);
    const int console = ::open(dir.file("console").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(console, 0);
    ::dup2(console, 1);
    ::dup2(console, 2);
    const Result memory = to_memory(enc.e, o, image);
    const tk_status file = tk_encode_file(enc.e, &o, dir.file("img").c_str(), dir.file("out.jpg").c_str());
    // A missing input with a null output name.
    const tk_status missing = tk_encode_file(enc.e, &o, dir.file("none").c_str(), nullptr);
    // The folder "no" does not exist, so this encode fails with a disk error.
    const tk_status disk = tk_encode_file(enc.e, &o, dir.file("img").c_str(), dir.file("no/out.jpg").c_str());
    ::dup2(saved_out, 1);
    ::dup2(saved_err, 2);
    ::close(saved_out);
    ::close(saved_err);
    ::close(console);

    EXPECT_EQ(memory.status, TK_OK);
    EXPECT_EQ(file, TK_OK);
    EXPECT_EQ(missing, TK_FILE_NOT_FOUND);
    EXPECT_EQ(disk, TK_IO_ERROR);
    EXPECT_EQ(testutil::read_file(dir.file("console")), "");
}

// An input that needs a converter: the converter's file is removed after a finished
// and after a failed run, and a failed converter is a status, not the end of the process.
TEST_F(Api, ConverterInputsLeaveNothingBehind) {
    // The fake converter is linked as BMPCONV.EXE in a folder placed first in PATH, and TMP points
    // at an empty folder; TK_FAKE_MODE switches it between the successful run and the failed one
    // checked below.
    TempDir bin, tmp, work;
    std::filesystem::create_symlink(testutil::bin_dir() + "/tk-fake-converter", bin.file("BMPCONV.EXE"));
    const std::string saved_path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin.path() + ":/usr/bin:/bin").c_str(), 1);
    ::setenv("TMP", tmp.path().c_str(), 1);
    testutil::write_file(work.file("photo.bmp"), "BM");
    tk_options o;
    tk_options_init(&o);
    Encoder enc;

    ::setenv("TK_FAKE_MODE", "rzp", 1);
    EXPECT_EQ(tk_encode_file(enc.e, &o, work.file("photo.bmp").c_str(), work.file("out.jpg").c_str()), TK_OK)
        << tk_encoder_message(enc.e);
    EXPECT_TRUE(testutil::file_exists(work.file("OUT.JPG")));
    // An empty TMP shows that the converter's file was removed after the finished run.
    EXPECT_TRUE(tmp.entries().empty());

    ::setenv("TK_FAKE_MODE", "fail", 1);
    EXPECT_EQ(tk_encode_file(enc.e, &o, work.file("photo.bmp").c_str(), work.file("two.jpg").c_str()), TK_REFUSED);
    EXPECT_EQ(tk_encoder_own_message(enc.e), std::string(kMsgConverterFailed));
    // The failed run, too, leaves nothing in TMP and no output.
    EXPECT_TRUE(tmp.entries().empty());
    EXPECT_FALSE(testutil::file_exists(work.file("TWO.JPG")));

    ::unsetenv("TK_FAKE_MODE");
    ::unsetenv("TMP");
    ::setenv("PATH", saved_path.c_str(), 1);
}

struct Progress {
    std::vector<int> bands;  // one entry per pass
    std::vector<int> rows;   // rows reported in that pass
};

// Each START opens a new pass and records its band count; every other event adds its value to the
// latest pass's rows, and is ignored before any START.
void count_progress(void* user, tk_progress_event event, int value) {
    auto* p = static_cast<Progress*>(user);
    if (event == TK_PROGRESS_START) {
        p->bands.push_back(value);
        p->rows.push_back(0);
    } else if (!p->rows.empty()) {
        p->rows.back() += value;
    }
}

// The reported rows are the ticks the program's bar is drawn from: a mark for every
// `step` of them (step = (height + 19) / 20), so each pass gives the program's marks.
TEST_F(Api, ProgressReportsTheTicksOfTheBar) {
    // step is the rows per mark: (100 + 19) / 20 = 5.
    const int width = 64, height = 100, step = (height + 19) / 20;
    TempDir dir;
    testutil::write_raw_image(dir.path(), "img", width, height);
    testutil::RunOptions ro;
    ro.cwd = dir.path();
    const testutil::RunResult run = testutil::run_tk({"-2", "img.RGB", "out.jpg"}, ro);
    ASSERT_EQ(run.exit_code, 0) << run.out;
    std::vector<int> program_marks;
    // Each "0% ...." opens a bar; one slot per bar.
    for (size_t at = 0; (at = run.out.find("0% ....", at)) != std::string::npos; ++at) program_marks.push_back(0);
    ASSERT_EQ(program_marks.size(), 2u) << "a bar for the counting pass and one for the coding pass";
    int bar = -1;
    // Each "\b*>" is a mark credited to the bar opened last.
    for (size_t at = 0; at < run.out.size(); ++at) {
        if (run.out.compare(at, 7, "0% ....") == 0) ++bar;
        if (bar >= 0 && run.out.compare(at, 3, "\b*>") == 0) ++program_marks[static_cast<size_t>(bar)];
    }

    const std::string rgb = testutil::make_rgb(width, height);
    const tk_image image{reinterpret_cast<const unsigned char*>(rgb.data()), width * 3, width, height};
    tk_options o;
    tk_options_init(&o);
    o.two_pass = 1;
    Encoder enc;
    Progress p;
    tk_encoder_set_progress(enc.e, count_progress, &p);
    ASSERT_EQ(to_memory(enc.e, o, image).status, TK_OK);
    ASSERT_EQ(p.bands.size(), 2u);
    for (size_t i = 0; i < p.bands.size(); ++i) {
        // Bands are 16-row strips, rounded up: (100 + 15) / 16 = 7. The rows of a pass, divided by
        // step and rounded up, must equal that bar's marks; e.g. 100 rows in steps of 5 give 20.
        EXPECT_EQ(p.bands[i], (height + 15) / 16);
        EXPECT_EQ((p.rows[i] + step - 1) / step, program_marks[i]);
    }
}

}  // namespace
