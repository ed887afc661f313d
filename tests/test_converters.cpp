// The converter plug-in call: which extensions start which program with which
// arguments, the private temporary directory and its removal, the failures, and the
// PATH search behind the usage screen's list of installed converters.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "app/console.h"
#include "input/converters.h"
#include "base/messages.h"
#include "app/run_state.h"
#include "test_util.h"

namespace {

using testutil::TempDir;

// Sets (or with nullopt removes) an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) setenv(name, value->c_str(), 1);
        else unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_) setenv(name_, old_->c_str(), 1);
        else unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

class ScopedCwd {
public:
    explicit ScopedCwd(const std::string& dir) : old_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~ScopedCwd() { std::filesystem::current_path(old_); }

private:
    std::filesystem::path old_;
};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Links the stand-in converter under the given program names into `dir`.
void install_fake(const TempDir& dir, std::initializer_list<const char*> programs) {
    for (const char* p : programs)
        std::filesystem::create_symlink(testutil::bin_dir() + "/tk-fake-converter", dir.file(p));
}

// A PATH holding the stand-in converters, a TMP of its own and a record of the call.
class ConverterCall : public ::testing::Test {
protected:
    void SetUp() override {
        install_fake(bin_, {"TIFCONV.EXE", "P2CONV.EXE", "BMPCONV.EXE"});
        reset_run_state();
        console_set_utf8(false);
    }
    void TearDown() override { converted_.reset(); }

    std::vector<std::string> recorded() const {
        if (!testutil::file_exists(record_)) return {};
        return lines_of(testutil::read_file(record_));
    }

    TempDir bin_, tmp_, work_;
    std::string record_ = work_.file("record");
    ScopedEnv path_{"PATH", bin_.path() + ":/usr/bin:/bin"};
    ScopedEnv tmp_env_{"TMP", tmp_.path()};
    ScopedEnv record_env_{"TK_FAKE_RECORD", record_};
    ScopedEnv mode_env_{"TK_FAKE_MODE", std::nullopt};
    std::unique_ptr<ConvertedInput> converted_ = std::make_unique<ConvertedInput>();
};

struct ExtensionCase {
    const char* name;
    const char* program;  // nullptr: read directly
    const char* extra;    // nullptr: no fifth argument
};

constexpr ExtensionCase kExtensionCases[] = {
    {"photo.tiff", "TIFCONV.EXE", "L"},
    {"photo.TIF", "TIFCONV.EXE", "L"},
    {"photo.tif", "TIFCONV.EXE", "L"},
    {"photo.p2", "P2CONV.EXE", "-H"},
    {"photo.P2X", nullptr, nullptr},
    {"photo.Bmp", "BMPCONV.EXE", nullptr},
    {"photo.rgb", nullptr, nullptr},
    {"photo.q0", nullptr, nullptr},
    {"photo.rzp", nullptr, nullptr},
    {"photo.raw", nullptr, nullptr},
    {"dir.tif/photo.rgb", nullptr, nullptr},
    {"../a.b/photo.bmp", "BMPCONV.EXE", nullptr},
    {"my photo;$(touch pwned)`touch pwned2`.bmp", "BMPCONV.EXE", nullptr},
};

TEST_F(ConverterCall, ExtensionSelectsConverterAndArguments) {
    ScopedCwd cwd(work_.path());
    for (const ExtensionCase& c : kExtensionCases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(record_);
        const std::string result = converted_->convert(c.name, testutil::console());
        const std::string temp_name = converted_->file();
        if (c.program == nullptr) {
            EXPECT_EQ(result, c.name);
            EXPECT_TRUE(temp_name.empty());
            EXPECT_TRUE(recorded().empty());
            continue;
        }
        EXPECT_EQ(result, temp_name);
        std::vector<std::string> expected = {c.program, "LV887SP", c.name, temp_name};
        if (c.extra != nullptr) expected.push_back(c.extra);
        EXPECT_EQ(recorded(), expected);
        // The file lies in a private directory of its own under TMP.
        const std::filesystem::path file(temp_name), dir = file.parent_path();
        EXPECT_EQ(file.filename(), "TKENCIMG.RZP");
        EXPECT_EQ(dir.parent_path(), tmp_.path());
        EXPECT_EQ(dir.string(), converted_->folder());
        EXPECT_EQ((std::filesystem::status(dir).permissions() & std::filesystem::perms::all),
                  std::filesystem::perms::owner_all);
        EXPECT_EQ(testutil::read_file(temp_name).substr(0, 6), "RZ505J");
        converted_->remove();
        EXPECT_TRUE(converted_->file().empty());
        EXPECT_TRUE(tmp_.entries().empty());
    }
    // No shell ever saw the name.
    EXPECT_FALSE(testutil::file_exists(work_.file("pwned")));
    EXPECT_FALSE(testutil::file_exists(work_.file("pwned2")));
}

TEST_F(ConverterCall, WithoutTmpTheDirectoryIsMadeInTheCurrentDirectory) {
    ScopedEnv no_tmp("TMP", std::nullopt);
    ScopedCwd cwd(work_.path());
    converted_->convert("photo.bmp", testutil::console());
    const std::string temp_name = converted_->file();
    EXPECT_EQ(std::filesystem::path(temp_name).filename(), "TKENCIMG.RZP");
    EXPECT_TRUE(std::filesystem::exists(work_.path() + "/" + temp_name));
    EXPECT_EQ(std::filesystem::path(temp_name).parent_path().parent_path(), "");
    converted_->remove();
    EXPECT_EQ(work_.entries(), std::vector<std::string>{"record"});
}

TEST_F(ConverterCall, TmpWithTrailingSlashAddsNoSecondSeparator) {
    ScopedEnv slash_tmp("TMP", tmp_.path() + "/");
    converted_->convert("photo.bmp", testutil::console());
    const std::string temp_name = converted_->file();
    EXPECT_EQ(temp_name.find("//"), std::string::npos) << temp_name;
    EXPECT_EQ(temp_name.rfind(tmp_.path() + "/tk.", 0), 0u) << temp_name;
}

// Runs `body` in a child process with its standard output in `out`, and expects it to
// end with `code` and to leave nothing in TMP.
template <typename Body>
void expect_run_ends(ConverterCall* t, const TempDir& tmp, const TempDir& work, int code, const std::string& stdout_text,
                     Body body) {
    (void)t;
    const std::string out = work.file("stdout");
    EXPECT_EXIT(
        {
            const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 1);
            run_or_end(body);
            std::_Exit(99);
        },
        ::testing::ExitedWithCode(code), "");
    EXPECT_EQ(testutil::read_file(out), stdout_text);
    EXPECT_TRUE(tmp.entries().empty());
}

struct FailureCase {
    const char* what;
    const char* mode;
    bool remove_program;
};

constexpr FailureCase kFailures[] = {
    {"exits with status 2, leaving files", "fail", false},
    {"ends by a signal", "crash", false},
    {"is not on PATH", "rzp", true},
};

TEST_F(ConverterCall, FailingConverterEndsTheRunAndLeavesNothing) {
    const std::string message = std::string(kMsgConverterFailed) + "\n";
    for (const FailureCase& c : kFailures) {
        SCOPED_TRACE(c.what);
        ScopedEnv mode("TK_FAKE_MODE", c.mode);
        if (c.remove_program) std::filesystem::remove(bin_.file("BMPCONV.EXE"));
        expect_run_ends(this, tmp_, work_, 1, message, [] { ConvertedInput().convert("photo.bmp", testutil::console()); });
    }
}

TEST_F(ConverterCall, ConverterWithoutOutputLeavesNothingAfterTheEncodeFails) {
    ScopedEnv mode("TK_FAKE_MODE", "empty");
    // The encoder finds no image in the converter's output and refuses it; the converted
    // input goes as the failure leaves the encode.
    expect_run_ends(this, tmp_, work_, 1, std::string(kErrorPrefix) + kMsgNotEncodable + "\n", [] {
        ConvertedInput converted;
        const std::string name = converted.convert("photo.tif", testutil::console());
        if (!testutil::file_exists(name)) throw_refusal(kMsgNotEncodable);
    });
}

TEST_F(ConverterCall, SuccessfulRunRemovesTheFileWhenTheInputIsDone) {
    expect_run_ends(this, tmp_, work_, 0, "", [] {
        { ConvertedInput().convert("photo.p2", testutil::console()); }
        exit_program(0);
    });
}

TEST_F(ConverterCall, TmpProblemsAreRefusedBeforeAnyConverterRuns) {
    {
        ScopedEnv long_tmp("TMP", "/" + std::string(5000, 'a'));
        expect_run_ends(this, tmp_, work_, 1, std::string(kErrorPrefix) + kMsgTmpTooLong + "\n",
                        [] { ConvertedInput().convert("photo.bmp", testutil::console()); });
    }
    {
        ScopedEnv missing_tmp("TMP", tmp_.file("missing"));
        EXPECT_EXIT(run_or_end([] { ConvertedInput().convert("photo.bmp", testutil::console()); }), ::testing::ExitedWithCode(1), "No such file or directory");
    }
    EXPECT_TRUE(recorded().empty());
}

// ---- PATH search ----

class PathSearch : public ::testing::Test {
protected:
    // Puts an executable file named PROG holding `tag` into `dir` (made as needed).
    static void put(const std::string& dir, const std::string& tag, std::filesystem::perms perms =
                                                                        std::filesystem::perms::owner_all) {
        std::filesystem::create_directories(dir);
        testutil::write_file(dir + "/PROG", tag);
        std::filesystem::permissions(dir + "/PROG", perms);
    }
    static std::string found(const std::optional<std::string>& list) {
        const std::string path = find_on_path(list ? list->c_str() : nullptr, "PROG");
        return path.empty() ? "" : testutil::read_file(path);
    }
    TempDir root_;
};

// The same rules as the program start's own search: ':' alone separates, an empty
// element is the current directory, only executable regular files count, and no
// element is too long to be looked at.
TEST_F(PathSearch, ElementsAsTheProgramStartSearchesThem) {
    const std::string a = root_.file("a"), b = root_.file("b"), empty = root_.file("empty");
    put(b, "b");
    put(root_.file("cwd"), "cwd");
    put(root_.file("x"), "x");                  // a one-letter folder, not a drive
    put(root_.file("plain"), "plain", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    put(root_.file("a;b"), "semicolon");        // ';' is an ordinary character
    std::filesystem::create_directories(empty);
    std::filesystem::create_directories(root_.file("dir/PROG"));
    ScopedCwd cwd(root_.file("cwd"));
    const std::string long_element = "/" + std::string(300, 'x');
    struct Case {
        std::optional<std::string> list;
        std::string expected;
    } cases[] = {
        {a + ":" + b, "b"},
        {a + ";b:" + b, "semicolon"},
        {empty + "::" + b, "cwd"},            // the empty element comes first
        {":" + b, "cwd"},
        {b + ":", "b"},
        {empty + ":", "cwd"},                  // a trailing ':' is an empty element too
        {empty, ""},
        {"", "cwd"},
        {"../x:" + b, "x"},
        {"x:" + b, "b"},                       // relative to the current folder
        {root_.file("plain") + ":" + b, "b"},  // not executable
        {root_.file("dir") + ":" + b, "b"},    // a directory named PROG is no program
        {long_element + ":" + b, "b"},
    };
    for (const Case& c : cases) EXPECT_EQ(found(c.list), c.expected) << c.list.value_or("(unset)");
}

TEST(InstalledConverters, ListsTheConvertersFoundOnPath) {
    TempDir all, bmp_only, none;
    install_fake(all, {"TIFCONV.EXE", "P2CONV.EXE", "BMPCONV.EXE"});
    install_fake(bmp_only, {"BMPCONV.EXE"});
    struct Case {
        std::optional<std::string> path;
        const char* expected;
    } cases[] = {
        {none.path() + ":" + all.path(), "TIF/P2/BMP"},
        {bmp_only.path(), "BMP"},
        {none.path() + "::" + bmp_only.path(), "BMP"},
        {none.path(), ""},
        {std::nullopt, ""},
    };
    for (const Case& c : cases) {
        ScopedEnv path("PATH", c.path);
        EXPECT_EQ(list_installed_converters(), c.expected) << c.path.value_or("(unset)");
    }
}

}  // namespace
