// The command line: option forms, their echo and fill, the default names, the refusals
// and the usage screen.
#include <gtest/gtest.h>

#include <climits>
#include <sstream>
#include <string>
#include <vector>

#include "child_run.h"
#include "app/options.h"
#include "app/run_state.h"
#include "base/settings.h"
#include "sjis.h"
#include "test_util.h"

using testutil::sjis;

namespace {

struct Parsed {
    bool ok = false;
    std::string out;       // console output of the parse
    std::string settings;  // describe() of the settings afterwards
};

// The settings as space-separated key=value tokens.
std::string describe() {
    std::ostringstream s;
    s << "s=" << int(settings.sampling) << " q=" << int(settings.quality) << " pw=" << settings.preview_width
      << " pwg=" << settings.preview_width_given << " p=" << settings.preview << " b=" << settings.monochrome
      << " r=" << settings.restart << " c=" << settings.comment << " 2=" << settings.two_pass
      << " i=" << settings.parameter_record << " up=" << settings.auto_upper << " in=" << settings.input_name
      << " out=" << settings.output_name << " com=" << settings.comment_file;
    return s.str();
}

// Parses tk ARGS. Without `capture` the console output goes where it would go (for the
// children whose output the parent reads).
Parsed parse(std::vector<std::string> args, bool capture = true) {
    reset_settings();
    reset_run_state();
    args.insert(args.begin(), "tk");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (capture) testing::internal::CaptureStdout();
    Parsed p;
    p.ok = parse_command_line(static_cast<int>(args.size()), argv.data());
    if (capture) p.out = testing::internal::GetCapturedStdout();
    p.settings = describe();
    return p;
}

bool has_token(const std::string& described, const std::string& token) {
    std::istringstream s(described);
    for (std::string t; s >> t;)
        if (t == token) return true;
    return false;
}

struct OptionCase {
    std::vector<std::string> args;
    bool ok;
    std::vector<std::string> expect;  // tokens of describe() after a successful parse
};

const OptionCase kOptionCases[] = {
    {{"-S2"}, true, {"s=2"}},
    {{"-s1", "-s4"}, true, {"s=4"}},  // a later option overrides an earlier one
    {{"-s2", "-s2"}, true, {"s=2"}},
    {{"-s3"}, false, {}},
    {{"-s"}, false, {}},
    {{"-s22"}, false, {}},
    {{"-q75x"}, true, {"q=75"}},
    {{"-Q0075"}, true, {"q=75"}},
    {{"-q1"}, true, {"q=1"}},
    {{"-q100"}, true, {"q=100"}},
    {{"-q"}, false, {}},
    {{"-qx"}, false, {}},
    {{"-q0"}, false, {}},
    {{"-q101"}, false, {}},
    {{"-q100000"}, false, {}},
    {{"-q99999999999999999999999"}, false, {}},
    {{"-p"}, true, {"p=1", "pw=50", "pwg=0"}},
    {{"-p120"}, true, {"p=1", "pw=120", "pwg=1"}},
    {{"-p255"}, true, {"pw=255"}},
    {{"-p12x"}, true, {"pw=12", "pwg=1"}},
    {{"-p120", "-p"}, true, {"pw=120", "pwg=1"}},
    {{"-p", "-p"}, true, {"pw=50", "pwg=0"}},
    {{"-p0"}, false, {}},
    {{"-p256"}, false, {}},
    {{"-px"}, false, {}},
    {{"-p1000"}, false, {}},
    {{"-na"}, true, {"up=0"}},
    {{"-NA"}, true, {"up=0"}},
    {{"-nA"}, true, {"up=0"}},
    {{"-nb"}, false, {}},
    {{"-na1"}, false, {}},
    {{"-n"}, false, {}},
    {{"-2"}, true, {"2=1"}},
    {{"-22"}, false, {}},
    {{"-b"}, true, {"b=1"}},
    {{"-B"}, true, {"b=1"}},
    {{"-bw"}, false, {}},
    {{"-r"}, true, {"r=1"}},
    {{"-rr"}, false, {}},
    {{"-i"}, true, {"i=1"}},
    {{"-ix"}, false, {}},
    {{"-c"}, true, {"c=1"}},
    {{"-cmemo.txt"}, true, {"c=1", "com=memo.txt"}},
    {{"-cmemo.txt", "-c"}, true, {"com=memo.txt"}},
    {{"-x"}, false, {}},
    {{"-"}, false, {}},
    // Names: the first is the input, the second the output, options anywhere.
    {{"-b", "photo.rgb", "-r", "out", "-2"}, true, {"in=photo.rgb", "out=out", "b=1", "r=1", "2=1"}},
    // Default output and comment names: the input name before its last '.'.
    {{"photo.rgb"}, true, {"out=photo", "com="}},
    {{"photo.rgb", "-c"}, true, {"out=photo", "com=photo.doc"}},
    {{"photo", "-C"}, true, {"out=photo", "com=photo.doc"}},
    {{"dir.x/photo"}, true, {"out=dir.x/photo"}},  // a '.' in a folder name is not an extension
    {{"../sub/photo.rgb", "-c"}, true, {"out=../sub/photo", "com=../sub/photo.doc"}},
    {{"-cnotes", "photo.rgb"}, true, {"com=notes"}},
    {{"-q80"}, true, {"in=", "out="}},  // no name: the driver reports it
};

TEST(Options, OptionTable) {
    for (const auto& c : kOptionCases) {
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        const Parsed p = parse(c.args);
        EXPECT_EQ(p.ok, c.ok);
        for (const auto& token : c.expect) EXPECT_TRUE(has_token(p.settings, token)) << token << " in " << p.settings;
    }
}

TEST(Options, StartValuesAndResetFields) {
    const Parsed p = parse({"photo"});
    EXPECT_EQ(p.settings, "s=2 q=50 pw=0 pwg=0 p=0 b=0 r=0 c=0 2=0 i=0 up=1 in=photo out=photo com=");
}

// Each option's echo: the option in columns 3 to 18, its description from column 19.
struct EchoCase {
    const char* option;
    const char* line;  // UTF-8; the whole line after "ｵﾌﾟｼｮﾝ\n"
};

const EchoCase kEchoCases[] = {
    {"-s1", "  -s1             明度/色度･標本比(1/2/4) = 1\n"},
    {"-q7", "  -q7             画質(1..100) =   7\n"},
    {"-q100", "  -q100           画質(1..100) = 100\n"},
    {"-2", "  -2              2ﾊﾟｽ最適化Huffmanｺｰﾄﾞ生成\n"},
    {"-r", "  -r              再開機能(行ﾌﾞﾛｯｸ単位)書込\n"},
    {"-b", "  -b              ﾓﾉｸﾛｰﾑ変換\n"},
    {"-i", "  -i              ﾊﾟﾗﾒｰﾀ設定値埋め込み\n"},
    {"-na", "  -na             生成ﾌｧｲﾙ名の自動大文字化を抑制\n"},
    {"-p", "  -p              ﾌﾟﾚﾋﾞｭｰ画像埋め込み 横幅自動調節\n"},
    {"-p120", "  -p120           ﾌﾟﾚﾋﾞｭｰ画像埋め込み 横 120 Pixel前後に調節\n"},
    {"-c", "  -c              ｺﾒﾝﾄﾌｧｲﾙ埋め込み\n"},
    {"-cmemo.txt", "  -cmemo.txt      ｺﾒﾝﾄﾌｧｲﾙ埋め込み : ﾌｧｲﾙ名「memo.txt」\n"},
    // 15 characters get one space of fill, 16 and more none.
    {"-cabcdefghij.xy", "  -cabcdefghij.xy ｺﾒﾝﾄﾌｧｲﾙ埋め込み : ﾌｧｲﾙ名「abcdefghij.xy」\n"},
    {"-cabcdefghijk.xy", "  -cabcdefghijk.xyｺﾒﾝﾄﾌｧｲﾙ埋め込み : ﾌｧｲﾙ名「abcdefghijk.xy」\n"},
};

TEST(Options, EchoAndFill) {
    for (const auto& c : kEchoCases) {
        SCOPED_TRACE(c.option);
        const Parsed p = parse({c.option, "photo"});
        ASSERT_TRUE(p.ok);
        EXPECT_EQ(p.out, sjis(std::string("ｵﾌﾟｼｮﾝ\n") + c.line + "\n"));
    }
}

TEST(Options, HeaderOnceAndEmptyLineAfterTheLastOption) {
    EXPECT_EQ(parse({"photo"}).out, "");
    EXPECT_EQ(parse({"-b", "photo", "-r"}).out,
              sjis("ｵﾌﾟｼｮﾝ\n  -b              ﾓﾉｸﾛｰﾑ変換\n  -r              再開機能(行ﾌﾞﾛｯｸ単位)書込\n\n"));
}

TEST(Options, MalformedOptionStopsParsingAfterItsEcho) {
    const Parsed p = parse({"-b", "-x", "-r", "photo"});
    EXPECT_FALSE(p.ok);
    // Nothing after the malformed option is read, no empty line, no default names.
    EXPECT_EQ(p.out, sjis("ｵﾌﾟｼｮﾝ\n  -b              ﾓﾉｸﾛｰﾑ変換\n  -x              "));
    EXPECT_TRUE(has_token(p.settings, "r=0"));
    EXPECT_TRUE(has_token(p.settings, "in="));
}

TEST(Options, ThirdFileNameEndsTheRun) {
    const auto r = testutil::run_in_child([] { parse({"a", "b", "-r", "c"}, false); });
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, sjis("ｵﾌﾟｼｮﾝ\n  -r              再開機能(行ﾌﾞﾛｯｸ単位)書込\n[TKｴﾗｰ] ﾌｧｲﾙ名の２重定義\n"));
    EXPECT_EQ(r.err, "\a\n");
}

TEST(Options, NamesThatDoNotFitAreRefused) {
    const std::string longest(PATH_MAX - 1, 'a');  // fits with its terminator
    const std::string dotted = longest.substr(0, PATH_MAX - 5) + ".rgb";
    EXPECT_TRUE(parse({dotted}).ok);                         // output PATH_MAX-5 + ".jpg" fits
    EXPECT_TRUE(parse({"photo", "o." + longest.substr(2)}).ok);  // has a '.', nothing appended
    const std::vector<std::vector<std::string>> refused = {
        {longest + "a"},                             // the input itself
        {"photo", longest.substr(3)},                // the output once ".jpg" is appended
        {longest.substr(0, PATH_MAX - 4) + ".r"},    // the default output with ".jpg"
        {"photo.rgb", "-c" + longest + "a"},         // the comment file
        {longest.substr(0, PATH_MAX - 4) + ".r", "out.jpg", "-c"},  // the default comment name
    };
    for (const auto& args : refused) {
        const auto r = testutil::run_in_child([&] { parse(args, false); });
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.out.find(sjis("[TKｴﾗｰ] ﾌｧｲﾙ名が長すぎます\n")), std::string::npos) << r.out.size();
    }
}

TEST(Options, UsageScreenByteForByte) {
    testutil::RunOptions no_converters;
    no_converters.env["PATH"] = "/nonexistent";
    const auto r = testutil::run_tk({}, no_converters);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "");
    const std::string expected = sjis(
        "---------------------------------------------------------------\n"
        "    TK v1.2 : a JPEG encoder for raw 24-bit RGB images\n"
        " Win32/NT console version 1.3.22, console build for Linux\n"
        "---------------------------------------------------------------\n"
        "\n"
        "　用法 >tk {opt} ﾌｧｲﾙ名1[.rgb] {opt} [ﾌｧｲﾙ名2[.jpg]] {opt}\n"
        "           {opt} = 0個以上のｵﾌﾟｼｮﾝ指定\n"
        "\n"
        "  ｵﾌﾟｼｮﾝ -s数       明度/色度･標本比(数=1/2/4, 既定値=2)\n"
        "         -q数       画質(数=1..100, 既定値=50)\n"
        "         -2         2ﾊﾟｽ最適化Huffmanｺｰﾄﾞ生成\n"
        "         -r         再開機能(行ﾌﾞﾛｯｸ単位)書込\n"
        "         -c[ﾌｧｲﾙ名] ｺﾒﾝﾄ挿入ﾌｧｲﾙ指定(既定名='ﾌｧｲﾙ名1.doc')\n"
        "         -b         ﾓﾉｸﾛｰﾑ変換\n"
        "         -i         ﾊﾟﾗﾒｰﾀ設定値埋め込み\n"
        "         -p数       ﾌﾟﾚﾋﾞｭｰ画像埋め込み(数=0..255 規定値=0)\n"
        "                    *数はﾌﾟﾚﾋﾞｭｰ画像の横幅基準値を指定(0=auto)\n"
        "         -na        生成ﾌｧｲﾙ名の自動大文字化を抑制\n"
        "\n"
        "..RZP Plug-in の検索を行っています\r"
        "                                  \r"
        "  実行中断 [ESC]\n"
        "\n");
    EXPECT_EQ(r.out, expected);
}

}  // namespace
