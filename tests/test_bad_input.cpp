// Whole runs of the built tk on bad input, one row per kind: the messages byte for
// byte, the exit code, and that the run leaves the world as it found it: no output
// file, no hidden temporary output, nothing in the converters' TMP folder, an older
// file of the output name and every input file unchanged in bytes and modification
// time. Also runs whose output cannot be written to the end (a file-size limit).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cctype>
#include <climits>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "sjis.h"
#include "test_util.h"

using testutil::sjis;
using testutil::TempDir;

namespace {

const std::string kBanner =
    "---------------------------------------------------------------\n"
    "    TK v1.2 : a JPEG encoder for raw 24-bit RGB images\n"
    " Win32/NT console version 1.3.22, console build for Linux\n"
    "---------------------------------------------------------------\n";

// Stands for any bytes in an expected console text (progress marks, a temporary name).
const std::string kAny = "{...}";

// Whether `text` is `pattern` with each kAny standing for any run of bytes.
bool matches(const std::string& text, const std::string& pattern) {
    size_t star = pattern.find(kAny);
    if (star == std::string::npos) return text == pattern;
    if (text.compare(0, star, pattern, 0, star) != 0) return false;
    size_t at = star;
    size_t from = star + kAny.size();
    while (true) {
        star = pattern.find(kAny, from);
        const std::string piece = pattern.substr(from, star == std::string::npos ? std::string::npos : star - from);
        if (star == std::string::npos) {
            return text.size() >= at + piece.size() &&
                   text.compare(text.size() - piece.size(), piece.size(), piece) == 0;
        }
        const size_t found = text.find(piece, at);
        if (found == std::string::npos) return false;
        at = found + piece.size();
        from = star + kAny.size();
    }
}

// Every file under a folder with its bytes and modification time.
struct FileState {
    std::string bytes;
    int64_t mtime_ns = 0;
    bool operator==(const FileState&) const = default;
};
using Snapshot = std::map<std::string, FileState>;

Snapshot snapshot(const std::string& root) {
    Snapshot s;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        const std::string rel = std::filesystem::relative(e.path(), root);
        struct stat st {};
        ::lstat(e.path().c_str(), &st);
        FileState f;
        f.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        if (S_ISREG(st.st_mode))
            f.bytes = testutil::read_file(e.path());
        else
            f.bytes = S_ISDIR(st.st_mode) ? "<dir>" : "<other>";
        s[rel] = f;
    }
    return s;
}

std::string names_of(const Snapshot& s) {
    std::string list;
    for (const auto& [name, state] : s) list += name + " ";
    return list;
}

std::string fal(int width, int height) {
    return "F_ALL(V1.00)\n" + std::to_string(width) + " " + std::to_string(height) + " 0 0\n";
}

std::string rzp_header(int width, int height, int depth = 24, const std::string& magic = "RZ505J") {
    std::string h = magic;
    for (int v : {width, height, depth}) {
        h.push_back(static_cast<char>(v & 0xFF));
        h.push_back(static_cast<char>((v >> 8) & 0xFF));
    }
    return h;
}

// Which converters the run finds on PATH.
enum class Converters { Real, None, Fake };

const char kAbsent[] = "\x01(absent)";

using Files = std::map<std::string, std::string>;

struct BadInput {
    std::string what;
    std::vector<std::string> args;
    Files files;      // added to (or, with kAbsent, taken from) the standard files
    std::string out;  // standard output after the banner, UTF-8, kAny for any bytes
    std::string err;  // standard error, UTF-8
    Converters converters = Converters::Real;
    std::string fake_mode;  // TK_FAKE_MODE for the stand-in converter
    std::string tmp_below;  // TMP is this name inside the test's TMP folder (or this path)
    int exit_code = 1;      // 255 where the run is stopped
};

BadInput bad(std::string what, std::vector<std::string> args, Files files, std::string out, std::string err) {
    BadInput row;
    row.what = std::move(what);
    row.args = std::move(args);
    row.files = std::move(files);
    row.out = std::move(out);
    row.err = std::move(err);
    return row;
}

// The standard files of every run: a 16 x 16 image P.RGB with its size in P.FAL, and
// older pictures under the names the output would take (P.RGB, Z.RZP, a.bmp...).
Files standard_files() {
    return {{"P.RGB", testutil::make_rgb(16, 16)},
            {"P.FAL", fal(16, 16)},
            {"P.JPG", "an older picture"},
            {"Z.JPG", "an older picture"},
            {"A.JPG", "an older picture"}};
}

const std::string kInputLine = "Input File       : P.RGB (+.fal)\nImage Size       : 16 x 16\n";
const std::string kNotEncodable = "[TKｴﾗｰ] エンコード対象外ファイル\n";
const std::string kConverterFailed = "指定プラグインが起動できません\n";

// The echo of a malformed option: the option, filled to 16 columns, then the message.
std::string malformed_echo(const std::string& option) {
    std::string line = "  " + option;
    if (option.size() < 16) line += std::string(16 - option.size(), ' ');
    return line + "[TKｴﾗｰ] ｵﾌﾟｼｮﾝ指定\n";
}

std::vector<BadInput> bad_inputs() {
    std::vector<BadInput> rows;
    for (const char* option :
         {"-s3", "-s",    "-s22", "-q",     "-qx", "-q0", "-q101", "-q100000", "-q99999999999999999999999",
          "-p0", "-p256", "-px",  "-p1000", "-n",  "-nb", "-na1",  "-22",      "-bw",
          "-rr", "-ix",   "-x",   "-",      "--",  "-Q0", "-S8"}) {
        rows.push_back(bad(std::string("malformed option ") + option, {option, "P.RGB"}, {},
                           "ｵﾌﾟｼｮﾝ\n" + malformed_echo(option), "\a\n"));
    }
    rows.push_back(bad("malformed option after a good one and the names", {"P.RGB", "-b", "-q0", "-r"}, {},
                       "ｵﾌﾟｼｮﾝ\n  -b              ﾓﾉｸﾛｰﾑ変換\n" + malformed_echo("-q0"), "\a\n"));

    rows.push_back(bad("a third file name", {"P.RGB", "Q.JPG", "R"}, {}, "[TKｴﾗｰ] ﾌｧｲﾙ名の２重定義\n", "\a\n"));
    rows.push_back(
        bad("no input name", {"-b"}, {}, "ｵﾌﾟｼｮﾝ\n  -b              ﾓﾉｸﾛｰﾑ変換\n\n処理ﾌｧｲﾙ名を指定してください\n", ""));
    rows.push_back(bad("a missing input", {"nothere"}, {}, "指定されたﾌｧｲﾙが見つかりません\n", ""));
    rows.push_back(
        bad("a missing input with its extension", {"nothere.rgb"}, {}, "指定されたﾌｧｲﾙが見つかりません\n", ""));
    rows.push_back(bad("an input whose .RGB is the 48-byte stub and no .Q0", {"P"}, {{"P.RGB", std::string(48, 'x')}},
                       "指定されたﾌｧｲﾙが見つかりません\n", ""));

    // Size descriptors.
    const std::string no_size = "Input File       : P.RGB \n" + kNotEncodable;
    struct Descriptor {
        const char* what;
        Files files;
    };
    const Descriptor descriptors[] = {
        {"empty .FAL", {{"P.FAL", ""}}},
        {"wrong .FAL token", {{"P.FAL", "F_ALL(V2.00)\n16 16 0 0\n"}}},
        {".FAL token in lower case", {{"P.FAL", "f_all(v1.00)\n16 16 0 0\n"}}},
        {".FAL with too few numbers", {{"P.FAL", "F_ALL(V1.00)\n16 16\n"}}},
        {".FAL with a word for a number", {{"P.FAL", "F_ALL(V1.00)\n16 x 0 0\n"}}},
        {".FAL with zero width", {{"P.FAL", fal(0, 16)}}},
        {".FAL with zero height", {{"P.FAL", fal(16, 0)}}},
        {".FAL with negative width", {{"P.FAL", fal(-16, 16)}}},
        {".FAL with negative height", {{"P.FAL", fal(16, -16)}}},
        {".FAL with width 32768", {{"P.FAL", fal(32768, 16)}}},
        {".FAL with height 65552", {{"P.FAL", fal(16, 65536 + 16)}}},
        {".FAL with a number beyond any integer", {{"P.FAL", "F_ALL(V1.00)\n99999999999999999999 16 0 0\n"}}},
        {"empty .IPR", {{"P.FAL", kAbsent}, {"P.IPR", ""}}},
        {".IPR with too few numbers", {{"P.FAL", kAbsent}, {"P.IPR", "16 16\n"}}},
        {".IPR with zero width", {{"P.FAL", kAbsent}, {"P.IPR", "0 16 1 1\n"}}},
        {".IPR with negative height", {{"P.FAL", kAbsent}, {"P.IPR", "16 -16 1 1\n"}}},
        {".IPR with width 40000", {{"P.FAL", kAbsent}, {"P.IPR", "40000 16 1 1\n"}}},
        {"no descriptor at all", {{"P.FAL", kAbsent}}},
    };
    for (const Descriptor& d : descriptors) rows.push_back(bad(d.what, {"P.RGB"}, d.files, no_size, "\a\n"));

    const std::string pixels = testutil::make_rgb(16, 16);
    struct Rzp {
        const char* what;
        std::string bytes;
    };
    const Rzp rzps[] = {
        {"empty .RZP", ""},
        {".RZP shorter than its header", rzp_header(16, 16).substr(0, 11)},
        {".RZP with a wrong magic", rzp_header(16, 16, 24, "RZ505K") + pixels},
        {".RZP with the magic in lower case", rzp_header(16, 16, 24, "rz505j") + pixels},
        {".RZP with depth 8", rzp_header(16, 16, 8) + pixels},
        {".RZP with zero width", rzp_header(0, 16) + pixels},
        {".RZP with width 40000", rzp_header(40000, 16) + pixels},
        {".RZP with height 65535", rzp_header(16, 65535) + pixels},
    };
    for (const Rzp& r : rzps)
        rows.push_back(
            bad(r.what, {"Z.RZP"}, {{"Z.RZP", r.bytes}}, "Input File       : Z.RZP \n" + kNotEncodable, "\a\n"));

    // Not one whole row of pixels: refused before the output is opened.
    const std::string no_rows = "[TKｴﾗｰ] 入力ﾌｧｲﾙに画像ﾃﾞｰﾀが1行分もありません\n";
    const std::string big_input_line = "Input File       : P.RGB (+.fal)\nImage Size       : 640 x 480\n";
    rows.push_back(bad("empty raw image", {"P.RGB"}, {{"P.RGB", ""}, {"P.FAL", fal(640, 480)}},
                       big_input_line + no_rows, "\a\n"));
    rows.push_back(bad("raw image shorter than its first row, two passes", {"-2", "P.RGB"},
                       {{"P.RGB", pixels.substr(0, 16 * 3 - 1)}},
                       "ｵﾌﾟｼｮﾝ\n  -2              2ﾊﾟｽ最適化Huffmanｺｰﾄﾞ生成\n\n" + kInputLine + no_rows, "\a\n"));
    rows.push_back(bad(".RZP that is only its header", {"Z.RZP"}, {{"Z.RZP", rzp_header(32767, 32767)}},
                       "Input File       : Z.RZP \nImage Size       : 32767 x 32767\n" + no_rows, "\a\n"));
    BadInput header_only = bad("converter writing only a header", {"a.bmp"}, {{"a.bmp", "BM"}},
                               "Input File       : " + kAny + "/TKENCIMG.RZP \nImage Size       : 640 x 480\n" + no_rows,
                               "\a\n");
    header_only.converters = Converters::Fake;
    header_only.fake_mode = "header";
    rows.push_back(header_only);

    // Image data that ends inside a row.
    const std::string ended_mid_row = kInputLine + "Output File      : P.JPG\n" + kAny + "\nDelete  \n\n";
    rows.push_back(bad("raw image ending mid-row", {"P.RGB"}, {{"P.RGB", pixels.substr(0, 16 * 15 * 3 + 10)}},
                       ended_mid_row, "[ﾃﾞｨｽｸｴﾗｰ]: No data available\n\a\n"));
    rows.push_back(bad("raw image ending mid-row, two passes", {"-2", "P.RGB"},
                       {{"P.RGB", pixels.substr(0, 16 * 8 * 3 + 1)}},
                       "ｵﾌﾟｼｮﾝ\n  -2              2ﾊﾟｽ最適化Huffmanｺｰﾄﾞ生成\n\n" + ended_mid_row,
                       "[ﾃﾞｨｽｸｴﾗｰ]: No data available\n\a\n"));
    rows.push_back(bad("raw image ending mid-row, with a thumbnail", {"-p8", "P.RGB"},
                       {{"P.RGB", pixels.substr(0, 16 * 15 * 3 + 10)}},
                       "ｵﾌﾟｼｮﾝ\n  -p8             ﾌﾟﾚﾋﾞｭｰ画像埋め込み 横 8 Pixel前後に調節\n\n" + ended_mid_row,
                       "[ﾃﾞｨｽｸｴﾗｰ]: No data available\n\a\n"));
    rows.push_back(bad(
        ".RZP ending mid-row", {"Z.RZP", "P.JPG"}, {{"Z.RZP", rzp_header(16, 16) + pixels.substr(0, 700)}},
        "Input File       : Z.RZP \nImage Size       : 16 x 16\nOutput File      : P.JPG\n" + kAny + "\nDelete  \n\n",
        "[ﾃﾞｨｽｸｴﾗｰ]: No data available\n\a\n"));

    // Names.
    const std::string too_long(PATH_MAX, 'a');
    const std::string name_too_long = "[TKｴﾗｰ] ﾌｧｲﾙ名が長すぎます\n";
    rows.push_back(bad("an input name beyond the path limit", {too_long}, {}, name_too_long, "\a\n"));
    rows.push_back(bad("an output name beyond the path limit", {"P.RGB", too_long}, {}, name_too_long, "\a\n"));
    rows.push_back(bad("a comment name beyond the path limit", {"P.RGB", "-c" + too_long}, {},
                       "ｵﾌﾟｼｮﾝ\n  -c" + too_long + "ｺﾒﾝﾄﾌｧｲﾙ埋め込み : ﾌｧｲﾙ名「" + too_long + "」\n\n" + name_too_long,
                       "\a\n"));
    const std::string long_component(300, 'b');  // beyond the file-name limit of the file system
    rows.push_back(bad("an input name with a component too long for the file system", {long_component + ".rgb"}, {},
                       "指定されたﾌｧｲﾙが見つかりません\n", ""));
    rows.push_back(bad("an output name with a component too long for the file system",
                       {"P.RGB", long_component + ".jpg", "-na"}, {},
                       "ｵﾌﾟｼｮﾝ\n  -na             生成ﾌｧｲﾙ名の自動大文字化を抑制\n\n" + kInputLine + name_too_long,
                       "\a\n"));
    rows.push_back(bad("the output naming the input", {"P.RGB", "P.RGB"}, {},
                       kInputLine + "[TKｴﾗｰ] 出力ﾌｧｲﾙが入力ﾌｧｲﾙと同じです\n", "\a\n"));
    rows.push_back(bad("the output naming the input by another path", {"P.RGB", "./sub/../P.RGB"}, {{"sub/keep", ""}},
                       kInputLine + "[TKｴﾗｰ] 出力ﾌｧｲﾙが入力ﾌｧｲﾙと同じです\n", "\a\n"));
    // Nor any other file the run reads.
    rows.push_back(bad("the output naming the size descriptor", {"P.RGB", "P.FAL"}, {},
                       kInputLine + "[TKｴﾗｰ] 出力ﾌｧｲﾙが入力ﾌｧｲﾙと同じです\n", "\a\n"));
    rows.push_back(bad("the output naming the comment file", {"P.RGB", "-cNOTE.TXT", "NOTE.TXT"},
                       {{"NOTE.TXT", "a note"}},
                       "ｵﾌﾟｼｮﾝ\n" + kAny + kInputLine + "[TKｴﾗｰ] 出力ﾌｧｲﾙが入力ﾌｧｲﾙと同じです\n", "\a\n"));
    rows.push_back(bad("an output in a folder that does not exist", {"P.RGB", "nodir/x.jpg"}, {},
                       kInputLine + "Output File      : nodir/X.JPG\n\n",
                       "[ﾃﾞｨｽｸｴﾗｰ]: No such file or directory\n\a\n"));

    // Comment files.
    const std::string comment_echo = "ｵﾌﾟｼｮﾝ\n  -cnote.txt      ｺﾒﾝﾄﾌｧｲﾙ埋め込み : ﾌｧｲﾙ名「note.txt」\n\n";
    const std::string comment_head =
        comment_echo + kInputLine + "Output File      : P.JPG\nCommentFile      : note.txt\n";
    rows.push_back(bad("a missing comment file", {"P.RGB", "-cnote.txt"}, {}, comment_head + "\nDelete  \n\n",
                       "[ﾃﾞｨｽｸｴﾗｰ]: No such file or directory\n\a\n"));
    rows.push_back(bad("a missing default comment file", {"P.RGB", "-c"}, {},
                       "ｵﾌﾟｼｮﾝ\n  -c              ｺﾒﾝﾄﾌｧｲﾙ埋め込み\n\n" + kInputLine +
                           "Output File      : P.JPG\nCommentFile      : P.doc\n\nDelete  \n\n",
                       "[ﾃﾞｨｽｸｴﾗｰ]: No such file or directory\n\a\n"));
    rows.push_back(bad("a comment file of 2051 bytes", {"P.RGB", "-cnote.txt"}, {{"note.txt", std::string(2051, 'c')}},
                       comment_head + "\nDelete  \n[TKｴﾗｰ] ｺﾒﾝﾄ長は2050ﾊﾞｲﾄまで\n", "\a\n"));
    rows.push_back(bad("a comment file of 32768 bytes", {"P.RGB", "-cnote.txt"},
                       {{"note.txt", std::string(32768, 'c')}},
                       comment_head + "\nDelete  \n[TKｴﾗｰ] ｺﾒﾝﾄﾌｧｲﾙ読み込みﾊﾞｯﾌｧが取得できない\n", "\a\n"));
    rows.push_back(bad("a comment file of 100000 bytes", {"P.RGB", "-cnote.txt"},
                       {{"note.txt", std::string(100000, 'c')}},
                       comment_head + "\nDelete  \n[TKｴﾗｰ] ｺﾒﾝﾄﾌｧｲﾙ読み込みﾊﾞｯﾌｧが取得できない\n", "\a\n"));
    rows.push_back(bad("a comment file that is a folder", {"P.RGB", "-cnote.txt"}, {{"note.txt/inside", ""}},
                       comment_head + "\nDelete  \n\n", "[ﾃﾞｨｽｸｴﾗｰ]: Is a directory\n\a\n"));

    // The thumbnail.
    rows.push_back(bad("a thumbnail over the limit", {"P.RGB", "-p200"},
                       {{"P.RGB", testutil::make_rgb(600, 450)}, {"P.FAL", fal(600, 450)}},
                       "ｵﾌﾟｼｮﾝ\n  -p200           ﾌﾟﾚﾋﾞｭｰ画像埋め込み 横 200 Pixel前後に調節\n\n"
                       "Input File       : P.RGB (+.fal)\nImage Size       : 600 x 450\nOutput File      : P.JPG\n" +
                           kAny + "\nDelete  \n[TKｴﾗｰ] ﾌﾟﾚﾋﾞｭｰ画像ｻｲｽﾞが25KBを越えます(=90000 byte)\n",
                       "\a\n"));

    // Converters.
    const std::string bmp_header_only = "BM" + std::string(12, '\0');
    BadInput missing = bad("converter not installed", {"a.bmp"}, {{"a.bmp", bmp_header_only}}, kConverterFailed,
                           "BMPCONV.EXE: not found on PATH\n");
    missing.converters = Converters::None;
    rows.push_back(missing);
    struct Fake {
        const char* what;
        const char* mode;
        std::string out;
        std::string err = "";
    };
    const Fake fakes[] = {
        {"converter exiting with status 2 after writing part of a file", "fail", kConverterFailed},
        {"converter killed by a signal", "crash", kConverterFailed, "BMPCONV.EXE: ended by signal 9 (Killed)\n"},
        {"converter exiting 0 without a file", "empty",
         "Input File       : " + kAny + "/TKENCIMG.RZP \n" + kNotEncodable},
    };
    for (const Fake& f : fakes) {
        BadInput row =
            bad(f.what, {"a.bmp"}, {{"a.bmp", bmp_header_only}}, f.out, f.mode == std::string("empty") ? "\a\n" : f.err);
        row.converters = Converters::Fake;
        row.fake_mode = f.mode;
        rows.push_back(row);
    }
    // A converter that ignores SIGTERM and has started a child of its own, while the user
    // asks tk to stop once, or twice: both are killed after a bounded wait, and the run
    // ends as stopped with nothing left behind.
    for (const char* mode : {"stubborn", "stubborn2"}) {
        BadInput row = bad(std::string("converter ignoring a stop, asked by ") + mode, {"a.bmp"},
                           {{"a.bmp", bmp_header_only}}, "", "");
        row.converters = Converters::Fake;
        row.fake_mode = mode;
        row.exit_code = 255;
        rows.push_back(row);
    }
    BadInput missing_tmp = bad("TMP naming a missing folder", {"a.bmp"}, {{"a.bmp", bmp_header_only}}, "\n",
                               "[ﾃﾞｨｽｸｴﾗｰ] TMP=" + kAny + "/missing: No such file or directory\n\a\n");
    missing_tmp.tmp_below = "missing";
    rows.push_back(missing_tmp);
    BadInput long_tmp = bad("TMP too long for a path", {"a.bmp"}, {{"a.bmp", bmp_header_only}},
                            "[TKｴﾗｰ] TMPのﾊﾟｽ名が長すぎます\n", "\a\n");
    long_tmp.tmp_below = "/" + std::string(5000, 't');
    rows.push_back(long_tmp);

    struct Malformed {
        const char* what;
        const char* name;
        std::string bytes;
        // The converter's line on standard error; the reason is the library's own
        // wording where a library reads the file.
        const char* message;
    };
    std::string wide_bmp = "BM" + std::string(52, '\0');
    wide_bmp[14] = 40;                               // header size
    wide_bmp[18] = static_cast<char>(40000 & 0xFF);  // width 40000
    wide_bmp[19] = static_cast<char>(40000 >> 8);
    wide_bmp[22] = 1;   // height 1
    wide_bmp[26] = 1;   // planes
    wide_bmp[28] = 24;  // bits per pixel
    wide_bmp[10] = 54;  // pixel data offset
    const Malformed malformed[] = {
        {"BMP too short for its header", "a.bmp", bmp_header_only,
         "BMPCONV.EXE: a.bmp: file too short for a BMP header\n"},
        {"BMP wider than the encoder takes", "a.bmp", wide_bmp,
         "BMPCONV.EXE: a.bmp: image of 40000 x 1 pixels is too large (at most 32767 per side)\n"},
        {"not a TIFF", "a.tif", "garbage", "TIFCONV.EXE: a.tif: {...}\n"},
        {"TIFF cut after its header", "a.tiff", std::string("II*\0\x08\0\0\0", 8), "TIFCONV.EXE: a.tiff: {...}\n"},
        {"PNM with a bad magic", "a.p2", "P9\n1 1\n255\n\n", "P2CONV.EXE: a.p2: {...}\n"},
        {"PNM ending mid-row", "a.p2", "P6\n4 4\n255\nxx", "P2CONV.EXE: a.p2: {...}\n"},
    };
    for (const Malformed& m : malformed)
        rows.push_back(bad(m.what, {m.name}, {{m.name, m.bytes}}, kConverterFailed, m.message));
    return rows;
}

void PrintTo(const BadInput& c, std::ostream* os) { *os << c.what; }

// Whether a process exists and has not ended (a zombie waiting for a reaper has ended).
bool is_running(int pid) {
    const std::string stat_path = "/proc/" + std::to_string(pid) + "/stat";
    if (!testutil::file_exists(stat_path)) return false;
    const std::string stat = testutil::read_file(stat_path);
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

class BadInputRun : public ::testing::TestWithParam<BadInput> {};

TEST_P(BadInputRun, EndsWithItsMessageAndLeavesEverythingAsItWas) {
    const BadInput& c = GetParam();
    TempDir dir, tmp, fakes;
    Files files = standard_files();
    for (const auto& [name, bytes] : c.files) {
        if (bytes == kAbsent)
            files.erase(name);
        else
            files[name] = bytes;
    }
    for (const auto& [name, bytes] : files) {
        const std::filesystem::path path = dir.file(name);
        std::filesystem::create_directories(path.parent_path());
        testutil::write_file(path, bytes);
    }
    // Every file gets a modification time in the past, so that a rewrite shows even
    // within the clock's resolution.
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path())) {
        const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, e.path().c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    }
    for (const char* program : {"TIFCONV.EXE", "P2CONV.EXE", "BMPCONV.EXE"})
        std::filesystem::create_symlink(testutil::bin_dir() + "/tk-fake-converter", fakes.file(program));

    testutil::RunOptions options;
    options.cwd = dir.path();
    switch (c.converters) {
        case Converters::Real:
            options.env["PATH"] = testutil::bin_dir() + ":/usr/bin:/bin";
            break;
        case Converters::None:
            options.env["PATH"] = tmp.path();
            break;
        case Converters::Fake:
            options.env["PATH"] = fakes.path() + ":/usr/bin:/bin";
            break;
    }
    options.env["TMP"] = c.tmp_below.empty() ? tmp.path() : c.tmp_below[0] == '/' ? c.tmp_below : tmp.file(c.tmp_below);
    if (!c.fake_mode.empty()) options.env["TK_FAKE_MODE"] = c.fake_mode;
    options.env["TK_FAKE_CHILD"] = fakes.file("child.pid");
    options.unset.push_back("TK_FAKE_RECORD");

    const Snapshot before = snapshot(dir.path());
    const testutil::RunResult r = testutil::run_tk(c.args, options);

    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_TRUE(matches(r.out, kBanner + sjis(c.out))) << "standard output:\n" << r.out;
    EXPECT_TRUE(matches(r.err, sjis(c.err))) << "standard error:\n" << r.err;
    const Snapshot after = snapshot(dir.path());
    EXPECT_EQ(names_of(after), names_of(before)) << "files left or taken";
    EXPECT_TRUE(after == before) << "a file was changed";
    EXPECT_TRUE(tmp.entries().empty()) << "left in TMP: " << names_of(snapshot(tmp.path()));
    if (testutil::file_exists(fakes.file("child.pid"))) {
        // SIGKILL takes effect a moment after it is sent; the child is not tk's to reap.
        const int child = std::stoi(testutil::read_file(fakes.file("child.pid")));
        for (int waited = 0; waited < 200 && is_running(child); ++waited) usleep(10000);
        EXPECT_FALSE(is_running(child)) << "the converter's own child " << child << " outlived the run";
    }
}

std::string row_name(const ::testing::TestParamInfo<BadInput>& info) {
    std::string name = std::to_string(info.index) + "_";
    for (char ch : info.param.what.substr(0, 60)) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Table, BadInputRun, ::testing::ValuesIn(bad_inputs()), row_name);

// ---- An input that changes during a two-pass run ----

// Runs in tk-pass-hook, which is tk with a shell command run as each pass begins: the
// changes come at a known moment. The input starts as a flat grey picture, so that the
// counting pass sees few symbols; NEW.RGB is a picture of the same size with detail in
// every block. A file put in the input's place is not read (the run encodes the file it
// opened); a change of the open file that shows in its size or modification time is
// refused. One that puts the time back is not read either: the writing pass codes the
// symbols the counting pass kept instead of reading the pixels again. (Where they are
// not kept, the coder meets the changed pixels as symbols the tables have no code for,
// and refuses them: the row coder's tests check that.)
struct ChangeCase {
    const char* what;
    std::string before_pass_1;  // shell commands, run in the input's folder
    std::string before_pass_2;
    bool refused;
};

class ChangedInput : public ::testing::TestWithParam<ChangeCase> {};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.what; }

TEST_P(ChangedInput, IsRefusedOrNotReadAtAll) {
    const ChangeCase& c = GetParam();
    // Large enough for the counting pass to be split between two processes.
    const int width = 1024, height = 512;
    const std::string original(static_cast<size_t>(width) * height * 3, '\x80');
    const std::vector<std::string> args = {"-2", "-q100", "P.RGB"};
    TempDir dir, reference;
    for (const TempDir* d : {&dir, &reference}) {
        testutil::write_file(d->file("P.RGB"), original);
        testutil::write_file(d->file("P.FAL"), fal(width, height));
    }
    testutil::write_file(dir.file("NEW.RGB"), testutil::make_rgb(width, height));
    testutil::write_file(dir.file("P.JPG"), "an older picture");
    testutil::RunOptions options;
    options.cwd = reference.path();
    ASSERT_EQ(testutil::run_tk(args, options).exit_code, 0);

    options.cwd = dir.path();
    options.env["PATH"] = "/usr/bin:/bin";
    if (!c.before_pass_1.empty()) options.env["TK_TEST_BEFORE_PASS_1"] = c.before_pass_1;
    if (!c.before_pass_2.empty()) options.env["TK_TEST_BEFORE_PASS_2"] = c.before_pass_2;
    const testutil::RunResult r = testutil::run_program(testutil::bin_dir() + "/tk-pass-hook", args, options);
    if (c.refused) {
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_TRUE(matches(r.out, kBanner + kAny + sjis("\nDelete  \n[TKｴﾗｰ] 入力ﾌｧｲﾙが処理中に変更されました\n")))
            << "standard output:\n" << r.out;
        EXPECT_EQ(r.err, "\a\n");
        EXPECT_EQ(testutil::read_file(dir.file("P.JPG")), "an older picture");
    } else {
        EXPECT_EQ(r.exit_code, 0) << r.out;
        EXPECT_TRUE(testutil::read_file(dir.file("P.JPG")) == testutil::read_file(reference.file("P.JPG")))
            << "not the picture of the file that was opened";
    }
    for (const std::string& name : dir.entries()) EXPECT_NE(name.rfind(".tk-", 0), 0u) << "left behind: " << name;
}

const std::string kPutTimeBack = "touch -r P.RGB STAMP && {} && touch -r STAMP P.RGB";

std::string time_put_back(const std::string& change) {
    std::string command = kPutTimeBack;
    return command.replace(command.find("{}"), 2, change);
}

const std::string kOverwrite = "dd if=NEW.RGB of=P.RGB conv=notrunc status=none";

INSTANTIATE_TEST_SUITE_P(
    TwoPasses, ChangedInput,
    ::testing::Values(ChangeCase{"replaced before the counting pass", "mv NEW.RGB P.RGB", "", false},
                      ChangeCase{"replaced between the passes", "", "mv NEW.RGB P.RGB", false},
                      ChangeCase{"changed in place between the passes", "", kOverwrite, true},
                      // The writing pass codes the symbols the counting pass kept (the
                      // flat picture's few fit): the change is not read at all.
                      ChangeCase{"changed in place, its modification time put back", "", time_put_back(kOverwrite),
                                 false},
                      ChangeCase{"one byte longer, its modification time put back", "",
                                 time_put_back("printf x >> P.RGB"), true}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) {
        std::string name;
        for (char ch : std::string(info.param.what)) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return name;
    });

// ---- A pipe as the input ----

// A pipe has no size to look at: whether it holds a whole row shows as it is read.
TEST(PipeInput, WithoutOneWholeRowIsRefusedElseEncodedAsTheFile) {
    const std::string pixels = testutil::make_rgb(16, 16);
    TempDir reference;
    testutil::write_file(reference.file("P.RGB"), pixels);
    testutil::write_file(reference.file("P.FAL"), fal(16, 16));
    testutil::RunOptions options;
    options.cwd = reference.path();
    ASSERT_EQ(testutil::run_tk({"P.RGB"}, options).exit_code, 0);

    const struct {
        const char* what;
        std::string sent;
        bool refused;
    } cases[] = {
        {"nothing", "", true},
        {"less than a row", pixels.substr(0, 47), true},
        {"the whole image", pixels, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        testutil::write_file(dir.file("P.FAL"), fal(16, 16));
        ASSERT_EQ(::mkfifo(dir.file("P.RGB").c_str(), 0600), 0);
        // The writer waits for tk to open the pipe, sends the bytes and closes it; it
        // gives up after a while, should tk never open it.
        std::thread writer([&] {
            int fd = -1;
            for (int i = 0; i < 2000 && fd < 0; ++i) {
                fd = ::open(dir.file("P.RGB").c_str(), O_WRONLY | O_NONBLOCK);
                if (fd < 0) ::usleep(5000);
            }
            if (fd < 0) return;
            ::fcntl(fd, F_SETFL, 0);
            size_t at = 0;
            while (at < c.sent.size()) {
                const ssize_t n = ::write(fd, c.sent.data() + at, c.sent.size() - at);
                if (n <= 0) break;
                at += static_cast<size_t>(n);
            }
            ::close(fd);
        });
        options.cwd = dir.path();
        const testutil::RunResult r = testutil::run_tk({"P.RGB"}, options);
        writer.join();
        if (c.refused) {
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_EQ(r.out, kBanner + sjis(kInputLine + "[TKｴﾗｰ] 入力ﾌｧｲﾙに画像ﾃﾞｰﾀが1行分もありません\n"));
            EXPECT_FALSE(testutil::file_exists(dir.file("P.JPG")));
        } else {
            EXPECT_EQ(r.exit_code, 0) << r.out;
            EXPECT_TRUE(testutil::read_file(dir.file("P.JPG")) == testutil::read_file(reference.file("P.JPG")));
        }
    }
}

// ---- A write failure part-way through ----

struct SizeLimitCase {
    const char* what;
    rlim_t limit;         // bytes the output may reach
    bool ignore_sigxfsz;  // the signal's disposition the program inherits
    std::vector<std::string> options;
};

TEST(WriteFailure, FileSizeLimitEndsTheRunAndKeepsTheOlderFile) {
    TempDir dir;
    testutil::write_raw_image(dir.path(), "P", 1024, 768);
    testutil::RunOptions options;
    options.cwd = dir.path();
    ASSERT_EQ(testutil::run_tk({"P.RGB", "FULL.JPG"}, options).exit_code, 0);
    const rlim_t full = std::filesystem::file_size(dir.file("FULL.JPG"));
    std::filesystem::remove(dir.file("FULL.JPG"));
    ASSERT_GT(full, 3u * 30720);  // several buffers, so the limit can fall inside the scan
    testutil::write_file(dir.file("P.JPG"), "an older picture");
    const Snapshot before = snapshot(dir.path());

    const SizeLimitCase cases[] = {
        {"nothing may be written", 0, false, {}},
        {"the limit falls inside the scan", full / 2, false, {}},
        {"the limit falls inside the scan, SIGXFSZ ignored", full / 2, true, {}},
        {"the limit falls inside the scan of a two-pass run", full / 2, false, {"-2"}},
        {"the last buffer does not fit", full - 1, false, {}},
        {"the last buffer does not fit, SIGXFSZ ignored", full - 1, true, {}},
    };
    for (const SizeLimitCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = c.options;
        args.push_back("P.RGB");
        const rlim_t limit = c.limit;
        const bool ignore = c.ignore_sigxfsz;
        const testutil::RunResult r =
            testutil::run_program_with_setup(testutil::tk_binary(), args, options, [limit, ignore] {
                const rlimit l{limit, limit};
                setrlimit(RLIMIT_FSIZE, &l);
                signal(SIGXFSZ, ignore ? SIG_IGN : SIG_DFL);
            });
        EXPECT_EQ(r.exit_code, 1) << r.out;
        EXPECT_TRUE(matches(r.out, kAny + "Output File      : P.JPG\n" + kAny + "\nDelete  \n\n")) << r.out;
        EXPECT_EQ(r.err, sjis("[ﾃﾞｨｽｸｴﾗｰ]: File too large\n\a\n"));
        EXPECT_TRUE(snapshot(dir.path()) == before) << names_of(snapshot(dir.path()));
    }
}

}  // namespace

// ---- A console whose reader has gone ----

// `tk ... | head` or a closed terminal: writes to the standard output fail from the
// first one on. The run still ends normally, with the same file as a run whose console
// is read, and leaves no temporary file behind.
TEST(BrokenConsole, AStandardOutputWithoutReaderDoesNotCutTheRunShort) {
    TempDir dir;
    testutil::write_raw_image(dir.path(), "P", 640, 480);
    testutil::RunOptions options;
    options.cwd = dir.path();
    for (const std::vector<std::string>& args : {std::vector<std::string>{"P.RGB", "READ.JPG", "-2", "-p"},
                                                  std::vector<std::string>{"P.RGB", "GONE.JPG", "-2", "-p"}}) {
        const bool broken = args[1] == "GONE.JPG";
        const testutil::RunResult r =
            testutil::run_program_with_setup(testutil::tk_binary(), args, options, [broken] {
                signal(SIGPIPE, SIG_DFL);
                if (!broken) return;
                int fds[2];
                if (pipe(fds) != 0) _exit(126);
                close(fds[0]);
                dup2(fds[1], 1);
                close(fds[1]);
            });
        EXPECT_EQ(r.exit_code, 0) << args[1];
    }
    EXPECT_TRUE(testutil::read_file(dir.file("GONE.JPG")) == testutil::read_file(dir.file("READ.JPG")));
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"GONE.JPG", "P.FAL", "P.RGB", "READ.JPG"}));
}
