// End-to-end runs of the built tk for the JFIF header with its preview thumbnail and
// for the COM segment: the bytes in the output file, the console lines, the limits and
// the refusals, and that the files read along the way stay untouched.
#include <gtest/gtest.h>
#include <jpeglib.h>

#include <csetjmp>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "jpeg_check.h"
#include "base/messages.h"
#include "test_util.h"

using testutil::RunResult;
using testutil::TempDir;

namespace {

using Env = std::map<std::string, std::string>;

// encode() checks for the output under this upper-case name, although the command line it builds
// names out.jpg.
const char kOutput[] = "OUT.JPG";

struct Encoded {
    RunResult run;
    std::string jpeg;  // empty when no output file was left
    // Kept apart from `jpeg` so that a zero-length output file still counts as present, while a
    // refused run leaves both false and empty.
    bool has_output = false;
};

// Runs tk in `dir` on img.RGB (already there) with the output out.jpg.
Encoded encode(const TempDir& dir, std::vector<std::string> options, const Env& env = {}) {
    // The two file names go after every option, so the option list that callers pass must not name
    // files.
    options.push_back("img.RGB");
    options.push_back("out.jpg");
    testutil::RunOptions o;
    o.cwd = dir.path();
    o.env = env;
    Encoded e;
    e.run = testutil::run_tk(options, o);
    // Presence is checked before reading, so a run that left no output gives an empty `jpeg`
    // instead of a failed read.
    e.has_output = testutil::file_exists(dir.file(kOutput));
    if (e.has_output) e.jpeg = testutil::read_file(dir.file(kOutput));
    return e;
}

// Writes img.RGB / img.FAL with the test pattern and returns the pixel bytes.
std::string write_image(const TempDir& dir, int width, int height) {
    testutil::write_raw_image(dir.path(), "img", width, height);
    // The bytes are read back from disk rather than rebuilt. Later checks compare the file after
    // the run against them to show that tk did not change its input.
    return testutil::read_file(dir.file("img.RGB"));
}

// Returns the first segment with the marker, or nullptr when there is none. The pointer points
// into `l` and is valid only while that layout lives.
const jpegcheck::Segment* find(const jpegcheck::Layout& l, uint8_t marker) {
    for (const auto& s : l.segments)
        if (s.marker == marker) return &s;
    return nullptr;
}

// The full console text of a refusal: the shared prefix followed by the message.
std::string error_line(const char* message) { return std::string(kErrorPrefix) + message; }

std::string thumbnail_too_big(int bytes) {
    char text[160];
    // Fills the message template with the byte count. snprintf cuts the text at 159 characters, so
    // the template plus the number must stay shorter than that, or the search in expect_refused
    // will miss.
    std::snprintf(text, sizeof text, kMsgThumbnailTooBig, bytes);
    return error_line(text);
}

// A refused run ends with code 1 and leaves nothing beside the files it was given.
void expect_refused(const Encoded& e, const TempDir& dir, const std::vector<std::string>& files_before,
                    const std::string& message) {
    EXPECT_EQ(e.run.exit_code, 1) << e.run.out;
    EXPECT_FALSE(e.has_output);
    // The listing taken before the run must match exactly, so neither the output nor any temporary
    // file may stay behind.
    EXPECT_EQ(dir.entries(), files_before);
    // An empty message skips the console check, for refusals whose text goes to the error stream.
    if (!message.empty()) {
        EXPECT_NE(e.run.out.find(message), std::string::npos) << e.run.out;
    }
}

// The thumbnail worked out directly: each sample is the mean of the k x k samples of
// its group, rounded (halves up).
std::string expected_thumbnail(const std::string& rgb, int width, int k, int tw, int th) {
    std::string t;
    // The count is a long long so that k*k and the sums below cannot overflow an int for large
    // factors.
    const long long count = static_cast<long long>(k) * k;
    for (int ty = 0; ty < th; ++ty)
        for (int tx = 0; tx < tw; ++tx)
            for (int c = 0; c < 3; ++c) {
                long long sum = 0;
                for (int y = ty * k; y < ty * k + k; ++y)
                    for (int x = tx * k; x < tx * k + k; ++x)
                        sum += static_cast<uint8_t>(rgb[(static_cast<size_t>(y) * width + x) * 3 + c]);
                // Adding count/2 before the division rounds halves up. For example, k 2 with
                // samples summing to 6 gives (6+2)/4 = 2, where the exact mean is 1.5.
                t.push_back(static_cast<char>((sum + count / 2) / count));
            }
    return t;
}

// What a standard decoder makes of the JFIF header: libjpeg's view of it and the APP0
// bytes it hands back.
struct JfifView {
    bool ok = false;
    std::string error;
    bool saw_jfif = false;
    // units starts at -1 so that a view that never reached the header does not pass for unit 0.
    int major = 0, minor = 0, units = -1, x_density = 0, y_density = 0;
    // If more than one APP0 were saved, the loop in read_jfif would leave the last one here.
    std::string app0;  // the payload after the length field
};

struct JpegErrors {
    // pub must be the first member, because libjpeg only holds a pointer to it and jpeg_error_jump
    // casts that pointer back to the whole struct.
    jpeg_error_mgr pub;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Takes the place of libjpeg's error_exit, which would end the whole test process. It formats the
// message and jumps back to the setjmp in read_jfif.
void jpeg_error_jump(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<JpegErrors*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    longjmp(err->jump, 1);
}

JfifView read_jfif(const std::string& file) {
    JfifView v;
    jpeg_decompress_struct cinfo;
    JpegErrors err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = jpeg_error_jump;
    // setjmp returns nonzero only when jpeg_error_jump jumps back. The message is copied and the
    // decompressor freed, and `ok` stays false.
    if (setjmp(err.jump)) {
        v.error = err.message;
        jpeg_destroy_decompress(&cinfo);
        return v;
    }
    jpeg_create_decompress(&cinfo);
    // Keeps up to 0xFFFF bytes of each APP0, so the whole payload, thumbnail included, reaches
    // marker_list.
    jpeg_save_markers(&cinfo, JPEG_APP0, 0xFFFF);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(file.data()),
                 static_cast<unsigned long>(file.size()));
    // Passing TRUE makes a stream without an image an error, which is reported through the jump
    // above.
    jpeg_read_header(&cinfo, TRUE);
    // These fields describe what libjpeg parsed from the JFIF header. The tests compare them with
    // version 1.1, unit 0 and density 1 by 1.
    v.saw_jfif = cinfo.saw_JFIF_marker;
    v.major = cinfo.JFIF_major_version;
    v.minor = cinfo.JFIF_minor_version;
    v.units = cinfo.density_unit;
    v.x_density = cinfo.X_density;
    v.y_density = cinfo.Y_density;
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m != nullptr; m = m->next)
        if (m->marker == JPEG_APP0) v.app0.assign(reinterpret_cast<const char*>(m->data), m->data_length);
    jpeg_destroy_decompress(&cinfo);
    v.ok = true;
    return v;
}

// The explicit length of 12 is needed because the string holds a NUL after "JFIF", and
// construction from the literal alone would stop there.
const std::string kJfifFields("JFIF\0\x01\x01\x00\x00\x01\x00\x01", 12);

// ---------------------------------------------------------------------------------
// APP0

TEST(JfifRun, WithoutPreviewTheHeaderIsEighteenFixedBytes) {
    TempDir dir;
    write_image(dir, 64, 48);
    const Encoded e = encode(dir, {});
    ASSERT_EQ(e.run.exit_code, 0) << e.run.out;
    // Eighteen bytes after SOI: marker, length 16, the JFIF fields, and a thumbnail width and
    // height of zero.
    const std::string expected("\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 18);
    // Offset 2 skips the SOI marker.
    EXPECT_EQ(e.jpeg.substr(2, 18), expected);
    EXPECT_EQ(e.run.out.find("Thumbnail"), std::string::npos);
}

// k is the reduction factor the test expects; tw and th are the thumbnail's width and height. Each
// case has tw = width/k and th = height/k, using integer division.
struct ThumbnailCase {
    const char* what;
    int width, height;
    const char* option;
    int k, tw, th;
};

// The cases fix the byte sizes that must fit 25600. For 930x930, k 10 would give 93*93*3 = 25947,
// too many, so k 11 gives 84*84*3 = 21168. For 640x4000, k 16 gives 30000 bytes and k 17 gives
// 26085, both too many, so k 18 gives 35*222*3 = 23310.
constexpr ThumbnailCase kThumbnailCases[] = {
    {"-p, 640x480", 640, 480, "-p", 10, 64, 48},
    {"-p, 256x256", 256, 256, "-p", 6, 42, 42},
    {"-p, 1024x768", 1024, 768, "-p", 21, 48, 36},
    {"-p64", 640, 480, "-p64", 10, 64, 48},
    {"-p60", 640, 480, "-p60", 11, 58, 43},
    {"height rule, 320x4000", 320, 4000, "-p", 16, 20, 250},
    {"width and height not multiples of k", 637, 487, "-p", 10, 63, 48},
    {"largest that fits, 25599 bytes", 1610, 530, "-p161", 10, 161, 53},
    {"factor 0 becomes 1", 4, 5, "-p", 1, 4, 5},  // 4x4 would be 48 bytes, which counts as absent
    {"tw above 255 raised", 270, 8, "-p255", 2, 135, 4},
    {"th above 255 after the height rule raised", 40, 635, "-p30", 3, 13, 211},
    {"small image", 40, 16, "-p20", 2, 20, 8},
    // -p alone grows the factor until the thumbnail fits its 25600 bytes.
    {"-p alone, 640x4000: height rule, then grown to fit", 640, 4000, "-p", 18, 35, 222},
    {"-p alone, 930x930: grown from 10 to fit", 930, 930, "-p", 11, 84, 84},
};

// The thumbnail in the file, and the rest of the file exactly as without -p: the pass
// leaves the input rewound for the scan.
TEST(JfifRun, ThumbnailPixelsAndRewoundInput) {
    for (const ThumbnailCase& c : kThumbnailCases) {
        SCOPED_TRACE(c.what);
        TempDir dir, plain_dir;
        const std::string rgb = write_image(dir, c.width, c.height);
        write_image(plain_dir, c.width, c.height);
        const Encoded e = encode(dir, {c.option});
        const Encoded plain = encode(plain_dir, {});
        ASSERT_EQ(e.run.exit_code, 0) << e.run.out;
        ASSERT_EQ(plain.run.exit_code, 0) << plain.run.out;

        // Three bytes per thumbnail pixel, for example 64*48*3 = 9216.
        const int bytes = 3 * c.tw * c.th;
        const std::string expected_pixels = expected_thumbnail(rgb, c.width, c.k, c.tw, c.th);
        const jpegcheck::Layout l = jpegcheck::parse(e.jpeg);
        ASSERT_TRUE(l.ok) << l.error;
        const auto* app0 = find(l, 0xE0);
        ASSERT_NE(app0, nullptr);
        EXPECT_EQ(app0->offset, 2u);
        // The length field counts its own 2 bytes and the 14 header bytes, then the pixels.
        EXPECT_EQ(app0->length, 16 + bytes);
        EXPECT_EQ(app0->payload.substr(0, 12), kJfifFields);
        // Width and height are stored as one byte each, so both must be 255 or less.
        EXPECT_EQ(static_cast<uint8_t>(app0->payload[12]), c.tw);
        EXPECT_EQ(static_cast<uint8_t>(app0->payload[13]), c.th);
        EXPECT_TRUE(app0->payload.substr(14) == expected_pixels) << "thumbnail pixels differ";

        // Everything after APP0 is what the same run without -p writes.
        EXPECT_TRUE(e.jpeg.substr(20 + bytes) == plain.jpeg.substr(20)) << "rest of the file differs";

        // The size line must be followed directly by the text that starts the thumbnail pass.
        const std::string size_line =
            "Thumbnail size   : " + std::to_string(c.tw) + " x " + std::to_string(c.th) + "\nMake Thumbnail ";
        EXPECT_NE(e.run.out.find(size_line), std::string::npos) << e.run.out;

        const JfifView v = read_jfif(e.jpeg);
        ASSERT_TRUE(v.ok) << v.error;
        EXPECT_TRUE(v.saw_jfif);
        EXPECT_EQ(v.major, 1);
        EXPECT_EQ(v.minor, 1);
        EXPECT_EQ(v.units, 0);
        EXPECT_EQ(v.x_density, 1);
        EXPECT_EQ(v.y_density, 1);
        // The thumbnail bytes are checked a second time through libjpeg, so a layout that only
        // jpegcheck accepts would fail here.
        EXPECT_TRUE(v.app0.substr(14) == expected_pixels) << "libjpeg reads other thumbnail bytes";
        const jpegcheck::Decoded d = jpegcheck::decode(e.jpeg);
        ASSERT_TRUE(d.ok) << d.error;
        EXPECT_EQ(d.width, c.width);
        EXPECT_EQ(d.height, c.height);

        // Running the thumbnail pass must not write back to the input file.
        EXPECT_TRUE(testutil::read_file(dir.file("img.RGB")) == rgb) << "input changed";
    }
}

// Each thumbnail sample is the rounded mean of its group, whatever k: pictures made of a
// pattern in, the samples of the thumbnail out (groups alternate between two values
// only where a checkerboard meets an odd k).
TEST(JfifRun, ThumbnailSamplesAreTheRoundedMeansOfTheirGroups) {
    enum class Pattern { Flat, OneInFour, AlternateRows, Checkerboard };
    struct Case {
        const char* what;
        int width, height;
        const char* option;
        int k;
        Pattern pattern;
        uint8_t a, b;             // the pattern's two values (a alone when flat)
        // For k 3 on a 0/255 checkerboard, an even group holds 4 of 9 samples at 255: 1020 plus 4,
        // divided by 9, gives 113. An odd group holds 5: 1275 plus 4, divided by 9, gives 142.
        uint8_t even, odd;        // thumbnail sample of groups with tx + ty even, odd
    };
    // The rounding cases: 0,0,0,1 averages 0.25, giving 0. The rows 1,1,2,2 average 1.5, which
    // rounds up to 2. A 0/255 checkerboard at k 2 averages 127.5, which rounds up to 128.
    const Case cases[] = {
        {"640x480 flat 128", 640, 480, "-p", 10, Pattern::Flat, 128, 0, 128, 128},
        {"640x480 flat 255", 640, 480, "-p", 10, Pattern::Flat, 255, 0, 255, 255},
        {"800x600 flat 128", 800, 600, "-p", 10, Pattern::Flat, 128, 0, 128, 128},
        {"800x600 flat 255", 800, 600, "-p", 10, Pattern::Flat, 255, 0, 255, 255},
        {"4000x3000 flat 128", 4000, 3000, "-p", 80, Pattern::Flat, 128, 0, 128, 128},
        {"2x2 groups of 0 0 0 1", 60, 20, "-p30", 2, Pattern::OneInFour, 0, 1, 0, 0},
        {"2x2 groups of 1 1 1 2", 60, 20, "-p30", 2, Pattern::OneInFour, 1, 2, 1, 1},
        {"2x2 groups of 1 1 2 2, a half rounded up", 60, 20, "-p30", 2, Pattern::AlternateRows, 1, 2, 2, 2},
        {"checkerboard 0/255, k 2", 60, 20, "-p30", 2, Pattern::Checkerboard, 0, 255, 128, 128},
        {"checkerboard 0/255, k 3", 110, 30, "-p50", 3, Pattern::Checkerboard, 0, 255, 113, 142},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // Called first so that the companion files exist, after which img.RGB is overwritten with
        // the pattern.
        write_image(dir, c.width, c.height);
        std::string rgb(static_cast<size_t>(c.width) * c.height * 3, static_cast<char>(c.a));
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                // A sample takes value b at odd x and odd y (one in four), on odd rows, or where x
                // + y is odd, depending on the pattern. Every other sample keeps a.
                const bool b = (c.pattern == Pattern::OneInFour && x % 2 == 1 && y % 2 == 1) ||
                               (c.pattern == Pattern::AlternateRows && y % 2 == 1) ||
                               (c.pattern == Pattern::Checkerboard && (x + y) % 2 == 1);
                if (b) rgb.replace((static_cast<size_t>(y) * c.width + x) * 3, 3, 3, static_cast<char>(c.b));
            }
        testutil::write_file(dir.file("img.RGB"), rgb);
        const Encoded e = encode(dir, {c.option});
        ASSERT_EQ(e.run.exit_code, 0) << e.run.out;
        const jpegcheck::Layout l = jpegcheck::parse(e.jpeg);
        const auto* app0 = find(l, 0xE0);
        ASSERT_NE(app0, nullptr);
        const int tw = c.width / c.k, th = c.height / c.k;
        // Checks the size before the content, so a wrong k shows up as a size mismatch rather than
        // a content diff.
        ASSERT_EQ(app0->payload.size(), 14u + 3u * tw * th);
        std::string expected;
        for (int ty = 0; ty < th; ++ty)
            for (int tx = 0; tx < tw; ++tx)
                expected.append(3, static_cast<char>((tx + ty) % 2 == 0 ? c.even : c.odd));
        EXPECT_TRUE(app0->payload.substr(14) == expected);
    }
}

TEST(JfifRun, HeightBelowTheFactorGivesAnEmptyThumbnail) {
    TempDir dir;
    write_image(dir, 640, 5);
    const Encoded e = encode(dir, {"-p"});
    ASSERT_EQ(e.run.exit_code, 0) << e.run.out;
    // Here k is 10, so 5 rows give th 0. The header still carries tw 64 (0x40) and th 0, and the
    // length stays 16 with no pixel bytes.
    const std::string expected("\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x40\x00", 18);
    EXPECT_EQ(e.jpeg.substr(2, 18), expected);
    EXPECT_EQ(static_cast<uint8_t>(e.jpeg[20]), 0xFF);  // the next segment follows at once
    EXPECT_NE(e.run.out.find("Thumbnail size   : 64 x 0\n"), std::string::npos);
    EXPECT_TRUE(jpegcheck::decode(e.jpeg).ok);
}

// The progress display of the pass ends by clearing its line, whichever form it took.
TEST(JfifRun, ThumbnailProgressLeavesTheLineClear) {
    struct Case { int height; std::string ending; };
    // Which ending a run takes depends only on the image height here: 16 rows or 400 rows at a
    // width of 320.
    const Case cases[] = {
        {16, " \r"},
        {400, std::string(20, '\b') + std::string(20, ' ') + "\b      \r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.height);
        TempDir dir;
        write_image(dir, 320, c.height);
        const Encoded e = encode(dir, {"-p"});
        ASSERT_EQ(e.run.exit_code, 0) << e.run.out;
        const size_t start = e.run.out.find("Make Thumbnail ");
        ASSERT_NE(start, std::string::npos);
        const size_t end = e.run.out.find(c.ending, start);
        ASSERT_NE(end, std::string::npos) << e.run.out.substr(start);
        // The exact text is checked only for the one-band form. The longer form is only required
        // to contain its ending.
        if (c.height <= 16) {
            // One band: its dot, a step back, and one space written at row 0.
            EXPECT_EQ(e.run.out.substr(start, end + c.ending.size() - start), "Make Thumbnail .\b  \r");
        }
    }
}

TEST(JfifRun, ThumbnailOver25KBIsRefusedWithNoOutput) {
    struct Case { int width, height; const char* option; int bytes; };
    // A width the user gave is kept, and refused when too big.
    const Case cases[] = {{600, 450, "-p200", 90000}, {340, 2510, "-p34", 25602}, {930, 930, "-p93", 25947}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        TempDir dir;
        const std::string rgb = write_image(dir, c.width, c.height);
        const std::vector<std::string> before = dir.entries();
        const Encoded e = encode(dir, {c.option});
        // The refusal message must contain the exact byte count.
        expect_refused(e, dir, before, thumbnail_too_big(c.bytes));
        EXPECT_TRUE(testutil::read_file(dir.file("img.RGB")) == rgb);
    }
}

// ---------------------------------------------------------------------------------
// COM

const char kMemo[] = "line one\r\nline two\n\x1a";

// `segment` says whether a COM segment is expected. `content` is its exact payload.
struct CommentCase {
    const char* what;
    std::vector<std::string> options;
    Env env;
    bool segment;
    std::string content;
    std::string console;  // a line the run must print ("" for none)
};

// Every combination of -c, TK_USER / USER and -i.
const std::vector<CommentCase>& comment_cases() {
    // Built once and kept for all later calls. The memo's final 0x1A is dropped, a user name is
    // followed by CR LF, and -i adds a ">TKx" line that lists the options in effect; -c shows
    // there without its file name.
    static const std::vector<CommentCase> cases = {
        {"-c file", {"-cmemo.txt"}, {{"TK_USER", "alice"}}, true,
         "line one\r\nline two\n", "CommentFile      : memo.txt\n"},
        {"-c file -i", {"-cmemo.txt", "-i"}, {}, true,
         "line one\r\nline two\n>TKx -s2 -q50 -c \r\n", "CommentFile      : memo.txt\n"},
        {"TK_USER", {}, {{"TK_USER", "alice"}, {"USER", "bob"}}, true, "alice\r\n",
         "  Comment        : TK_USER\n"},
        {"TK_USER -i", {"-i"}, {{"TK_USER", "alice"}}, true, "alice\r\n>TKx -s2 -q50 \r\n",
         "  Comment        : TK_USER\n"},
        {"USER when TK_USER is unset", {}, {{"USER", "bob"}}, true, "bob\r\n", "  Comment        : USER\n"},
        {"TK_USER empty still wins", {}, {{"TK_USER", ""}, {"USER", "bob"}}, true, "\r\n",
         "  Comment        : TK_USER\n"},
        {"no user, -i", {"-i"}, {}, true, ">TKx -s2 -q50 \r\n", ""},
        {"no user, no -i", {}, {}, false, "", ""},
        {"-s4 -q75 -2 -r -p -i", {"-s4", "-q75", "-2", "-r", "-p", "-i"}, {}, true,
         ">TKx -s4 -q75 -2 -r -p \r\n", ""},
        {"-p120 -i", {"-p120", "-i"}, {}, true, ">TKx -s2 -q50 -p120 \r\n", ""},
        {"-b -c -i", {"-b", "-cmemo.txt", "-i"}, {}, true,
         "line one\r\nline two\n>TKx -s2 -q50 -b -c \r\n", ""},
        {"default comment name", {"-c"}, {}, true, "default\r\n", "CommentFile      : img.doc\n"},
    };
    // The table's rows are all expected to succeed; refusals are covered in limit_cases.
    return cases;
}

TEST(JfifRun, CommentSegmentForEachSource) {
    for (const CommentCase& c : comment_cases()) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        write_image(dir, 64, 48);
        testutil::write_file(dir.file("memo.txt"), kMemo);
        testutil::write_file(dir.file("img.doc"), "default\r\n");
        const Encoded e = encode(dir, c.options, c.env);
        ASSERT_EQ(e.run.exit_code, 0) << e.run.out;
        const jpegcheck::Layout l = jpegcheck::parse(e.jpeg);
        ASSERT_TRUE(l.ok) << l.error;
        const std::vector<uint8_t> markers = jpegcheck::header_markers(l);
        ASSERT_GE(markers.size(), 3u);
        // markers[0] is SOI, and APP0 must come next.
        EXPECT_EQ(markers[1], 0xE0);
        // Without a comment, the quantization table (0xDB) follows APP0 directly.
        EXPECT_EQ(markers[2], c.segment ? 0xFE : 0xDB);
        if (c.segment) {
            const auto* com = find(l, 0xFE);
            // The COM length field counts its own 2 bytes as well as the content.
            EXPECT_EQ(com->length, c.content.size() + 2);
            EXPECT_EQ(com->payload, c.content);
        }
        if (!c.console.empty()) {
            EXPECT_NE(e.run.out.find(c.console), std::string::npos) << e.run.out;
        }
        // The console names the variable, never the user.
        EXPECT_EQ(e.run.out.find("alice"), std::string::npos);
        EXPECT_EQ(e.run.out.find("bob"), std::string::npos);
        // The "Comment" line may appear only in cases that expect it, so -c alone or no user must
        // not print it.
        if (c.console.find("Comment        :") == std::string::npos) {
            EXPECT_EQ(e.run.out.find("  Comment        :"), std::string::npos);
        }
        // Reading the comment file must leave it as it was.
        EXPECT_EQ(testutil::read_file(dir.file("memo.txt")), kMemo);
        EXPECT_TRUE(jpegcheck::decode(e.jpeg).ok);
    }
}

// The default comment name is formed from the input name; the file on disk may differ
// in letter case.
TEST(JfifRun, DefaultCommentNameFoundInAnyLetterCase) {
    TempDir dir;
    write_image(dir, 16, 16);
    // Only the upper-case name exists on disk, while the name formed from img.RGB is img.doc.
    testutil::write_file(dir.file("IMG.DOC"), "upper");
    const Encoded e = encode(dir, {"-c"});
    ASSERT_EQ(e.run.exit_code, 0) << e.run.out;
    const jpegcheck::Layout l = jpegcheck::parse(e.jpeg);
    const auto* com = find(l, 0xFE);
    ASSERT_NE(com, nullptr);
    EXPECT_EQ(com->payload, "upper");
}

struct LimitCase {
    const char* what;
    // When `env` is set, no -c option is passed and the text comes from the user name.
    std::string file;  // the comment file's bytes (-c), or empty with `env`
    bool parameters;   // -i
    Env env;
    bool accepted;
    std::string content;  // the COM content when accepted
    const char* message;  // the refusal's message
};

std::vector<LimitCase> limit_cases() {
    // 2050 bytes is the largest content accepted. One byte more is refused, unless that byte is a
    // final 0x1A, which is dropped.
    const std::string a2050(2050, 'a');
    // ">TKx -s2 -q50 -c " and CR LF take 19 bytes.
    const std::string a2031(2031, 'a');
    // 17 characters plus CR LF makes 19, so 2031 + 19 = 2050 exactly fills the limit.
    const std::string param = ">TKx -s2 -q50 -c \r\n";
    std::string e_acute_1024;
    // Each pair is a two-byte UTF-8 sequence, so "a" plus 1024 of them is 2049 bytes.
    for (int i = 0; i < 1024; ++i) e_acute_1024 += "\xC3\xA9";
    // User names are cut: 2048 plus CR LF is 2050. With -i, 2032 + 2 + 16 = 2050. In the two-byte
    // case, cutting at 2048 would split a character, so it keeps 2047 bytes.
    return {
        {"2050 bytes", a2050, false, {}, true, a2050, nullptr},
        {"2051 bytes", a2050 + "a", false, {}, false, "", kMsgCommentTooLong},
        {"2051 bytes ending in 0x1A", a2050 + "\x1a", false, {}, true, a2050, nullptr},
        {"2050 bytes with -i", a2050, true, {}, false, "", kMsgCommentTooLong},
        {"2031 bytes with -i fill 2050", a2031, true, {}, true, a2031 + param, nullptr},
        {"2032 bytes with -i", a2031 + "a", true, {}, false, "", kMsgCommentTooLong},
        {"empty file", "", false, {}, true, "", nullptr},
        {"only 0x1A", "\x1a", false, {}, true, "", nullptr},
        {"0x1A 0x1A keeps one", "ab\x1a\x1a", false, {}, true, "ab\x1a", nullptr},
        {"0x1A inside and line ends are kept raw", "a\x1a\r\nb\n\r", false, {}, true, "a\x1a\r\nb\n\r", nullptr},
        {"32767 bytes are read, then too long", std::string(32767, 'b'), false, {}, false, "", kMsgCommentTooLong},
        {"32768 bytes exceed the buffer", std::string(32768, 'b'), false, {}, false, "", kMsgCommentBuffer},
        {"user name of 2048", "", false, {{"TK_USER", std::string(2048, 'u')}}, true,
         std::string(2048, 'u') + "\r\n", nullptr},
        // A user name is cut to fit, never a reason to fail, and never inside a character.
        {"user name of 2049 is cut", "", false, {{"TK_USER", std::string(2049, 'u')}}, true,
         std::string(2048, 'u') + "\r\n", nullptr},
        {"user name of 3000 with -i is cut", "", true, {{"TK_USER", std::string(3000, 'u')}}, true,
         std::string(2032, 'u') + "\r\n>TKx -s2 -q50 \r\n", nullptr},
        {"user name cut before a two-byte character", "", false, {{"TK_USER", "a" + e_acute_1024}}, true,
         "a" + e_acute_1024.substr(0, 2046) + "\r\n", nullptr},
    };
}

TEST(JfifRun, CommentLengthLimits) {
    for (const LimitCase& c : limit_cases()) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        write_image(dir, 16, 16);
        std::vector<std::string> options;
        // Only file cases write note.txt and pass -c; user-name cases rely on the environment
        // alone.
        if (c.env.empty()) {
            testutil::write_file(dir.file("note.txt"), c.file);
            options.push_back("-cnote.txt");
        }
        if (c.parameters) options.push_back("-i");
        const std::vector<std::string> before = dir.entries();
        const Encoded e = encode(dir, options, c.env);
        if (c.accepted) {
            ASSERT_EQ(e.run.exit_code, 0) << e.run.out;
            const jpegcheck::Layout l = jpegcheck::parse(e.jpeg);
            const auto* com = find(l, 0xFE);
            ASSERT_NE(com, nullptr);
            EXPECT_EQ(com->length, c.content.size() + 2);
            EXPECT_TRUE(com->payload == c.content);
            // 2050 bytes of content plus the 2-byte length field is the largest segment any case
            // may give.
            EXPECT_LE(com->length, 2052);
        } else {
            expect_refused(e, dir, before, error_line(c.message));
        }
        if (c.env.empty()) {
            // Reading the file, whether accepted or refused, must leave it unchanged.
            EXPECT_TRUE(testutil::read_file(dir.file("note.txt")) == c.file) << "comment file changed";
        }
    }
}

TEST(JfifRun, EmptyCommentFileGivesTheBareSegment) {
    TempDir dir;
    write_image(dir, 16, 16);
    testutil::write_file(dir.file("empty.txt"), "");
    const Encoded e = encode(dir, {"-cempty.txt"});
    ASSERT_EQ(e.run.exit_code, 0) << e.run.out;
    // At offset 20, right after APP0, there is a COM of length 2 with no content, followed at once
    // by the 0xDB table.
    EXPECT_EQ(e.jpeg.substr(20, 6), std::string("\xFF\xFE\x00\x02\xFF\xDB", 6));
}

TEST(JfifRun, MissingCommentFileIsADiskErrorWithNoOutput) {
    TempDir dir;
    write_image(dir, 16, 16);
    const std::vector<std::string> before = dir.entries();
    const Encoded e = encode(dir, {"-cnothere.txt"});
    // No console message is required, because the disk error is checked on the error stream below.
    expect_refused(e, dir, before, "");
    // The file name is printed before the read fails.
    EXPECT_NE(e.run.out.find("CommentFile      : nothere.txt\n"), std::string::npos);
    EXPECT_NE(e.run.err.find(kDiskErrorPrefix), std::string::npos) << e.run.err;
}

}  // namespace
