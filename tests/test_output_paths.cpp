// Whole runs of the built tk on the names of ordinary Linux paths and on outputs that
// are not regular files: a '.' in a folder name ("./", "../", "d.v2/") is never taken
// for an extension, an existing folder as the output receives the default name inside
// it, and a FIFO or a device node given as the output (directly or through a symbolic
// link) receives the stream and stays what it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "test_util.h"

using testutil::RunOptions;
using testutil::RunResult;
using testutil::TempDir;

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 37;
constexpr int kHeight = 21;

// Every path below `root`, relative to it.
std::set<std::string> tree(const std::string& root) {
    std::set<std::string> paths;
    for (const auto& e : fs::recursive_directory_iterator(root)) paths.insert(fs::relative(e.path(), root).string());
    return paths;
}

// The test image as `path` (relative to `root`, folders made), with its ".FAL" beside
// it under the name the program forms from `path`.
void put_image(const std::string& root, const std::string& path, const std::string& rgb) {
    const fs::path image = fs::path(root) / path;
    fs::create_directories(image.parent_path());
    testutil::write_file(image.string(), rgb);
    fs::path fal = image;
    fal.replace_extension(".FAL");
    testutil::write_file(fal.string(), "F_ALL(V1.00) " + std::to_string(kWidth) + " " + std::to_string(kHeight) +
                                           " 0 0\n");
}

// The file a plain run in a folder of its own writes for the test image.
std::string reference_jpeg(const std::vector<std::string>& options = {}) {
    TempDir dir;
    testutil::write_raw_image(dir.path(), "ref", kWidth, kHeight);
    std::vector<std::string> args = options;
    args.push_back("ref.RGB");
    RunOptions o;
    o.cwd = dir.path();
    const RunResult r = testutil::run_tk(args, o);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    return testutil::read_file(dir.file("REF.JPG"));
}

struct NameCase {
    const char* what;
    const char* image;                  // where the image lies, below the test folder
    std::vector<std::string> folders;   // more folders to make first
    const char* cwd;                    // where tk runs, below the test folder
    std::vector<std::string> args;
    const char* written;                // the output, below the test folder
};

const NameCase kNameCases[] = {
    {"./a.rgb", "a.rgb", {}, ".", {"./a.rgb"}, "A.JPG"},
    {"./a", "a.RGB", {}, ".", {"./a"}, "A.JPG"},
    {"../d/a from another folder", "d/a.RGB", {"w"}, "w", {"../d/a"}, "d/A.JPG"},
    {"d.v2/a.rgb", "d.v2/a.rgb", {}, ".", {"d.v2/a.rgb"}, "d.v2/A.JPG"},
    {"d.v2/a", "d.v2/a.RGB", {}, ".", {"d.v2/a"}, "d.v2/A.JPG"},
    {"d.v2/a with its default comment file", "d.v2/a.RGB", {}, ".", {"d.v2/a", "-c"}, "d.v2/A.JPG"},
    {"existing folder as the output", "d.v2/a.RGB", {"out"}, ".", {"d.v2/a", "out"}, "out/A.JPG"},
    {"existing folder with a '/'", "a.rgb", {"out"}, ".", {"./a.rgb", "out/"}, "out/A.JPG"},
    {"existing folder, case kept", "a.RGB", {"o.x"}, ".", {"-na", "a", "o.x"}, "o.x/a.jpg"},
    {"output in a dotted folder", "a.RGB", {"o.x"}, ".", {"a", "o.x/b"}, "o.x/B.JPG"},
};

}  // namespace

// Each run writes the same file as a plain run would, under the expected name, and
// nothing else appears anywhere in the folder.
TEST(OutputPaths, DotsInFolderNamesAndFoldersAsOutputs) {
    const std::string rgb = testutil::make_rgb(kWidth, kHeight);
    const std::string expected = reference_jpeg();
    for (const NameCase& c : kNameCases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        put_image(dir.path(), c.image, rgb);
        for (const std::string& f : c.folders) fs::create_directories(dir.file(f));
        if (std::find(c.args.begin(), c.args.end(), "-c") != c.args.end())
            testutil::write_file(dir.file("d.v2/a.doc"), "note");
        std::set<std::string> before = tree(dir.path());

        RunOptions o;
        o.cwd = dir.file(c.cwd);
        const RunResult r = testutil::run_tk(c.args, o);
        ASSERT_EQ(r.exit_code, 0) << r.out;
        if (std::find(c.args.begin(), c.args.end(), "-c") == c.args.end()) {
            EXPECT_TRUE(testutil::read_file(dir.file(c.written)) == expected) << "output differs";
        }
        before.insert(c.written);
        EXPECT_EQ(tree(dir.path()), before);
    }
}

namespace {

struct TargetRun {
    RunResult tk;
    std::string received;  // what the FIFO's reader got
};

// Runs tk on img.RGB of `dir` with `output` as the output name while a child process
// reads the FIFO `fifo` to its end.
TargetRun run_into_fifo(const TempDir& dir, const std::string& fifo, const std::string& output,
                        std::vector<std::string> options = {}) {
    auto reader = std::async(std::launch::async, [&] {
        return testutil::run_program("/bin/cat", {fifo}).out;
    });
    options.push_back("img.RGB");
    options.push_back(output);
    RunOptions o;
    o.cwd = dir.path();
    TargetRun t;
    t.tk = testutil::run_tk(options, o);
    t.received = reader.get();
    return t;
}

mode_t file_type(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & S_IFMT;
}

}  // namespace

// A FIFO receives exactly the bytes of a regular-file run and is left in place.
TEST(OutputPaths, FifoReceivesTheStream) {
    struct Case {
        const char* what;
        const char* output;
        std::vector<std::string> options;
    };
    const Case cases[] = {
        {"FIFO", "pipe", {}},
        {"FIFO, two passes with restart markers", "pipe", {"-2", "-r"}},
        {"symbolic link to the FIFO", "link", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        testutil::write_raw_image(dir.path(), "img", kWidth, kHeight);
        ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
        ASSERT_EQ(::symlink("pipe", dir.file("link").c_str()), 0);
        const std::set<std::string> before = tree(dir.path());

        const TargetRun t = run_into_fifo(dir, dir.file("pipe"), c.output, c.options);
        EXPECT_EQ(t.tk.exit_code, 0) << t.tk.out;
        EXPECT_NE(t.tk.out.find(std::string("Output File      : ") + c.output + "\n"), std::string::npos) << t.tk.out;
        EXPECT_TRUE(t.received == reference_jpeg(c.options)) << "the FIFO got other bytes";
        EXPECT_EQ(file_type(dir.file("pipe")), static_cast<mode_t>(S_IFIFO));
        EXPECT_EQ(file_type(dir.file("link")), static_cast<mode_t>(S_IFLNK));
        EXPECT_EQ(tree(dir.path()), before);  // no temporary file, nothing removed
    }
}

// A device node of our own, written into on success and on failure, is never replaced
// or removed: the null device takes the stream; the full device fails the run, and a
// run whose input ends inside a row fails after writing began.
TEST(OutputPaths, DeviceNodeIsWrittenIntoAndNeverReplaced) {
    struct Case {
        const char* what;
        const char* output;
        unsigned minor;  // of the memory devices, major 1: 3 null, 7 full
        bool cut_input;
        int exit_code;
    };
    const Case cases[] = {
        {"null device", "dev", 3, false, 0},
        {"symbolic link to the null device", "link", 3, false, 0},
        {"full device", "dev", 7, false, 1},
        {"input cut inside a row", "dev", 3, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        testutil::write_raw_image(dir.path(), "img", kWidth, kHeight);
        if (c.cut_input) {
            ASSERT_EQ(::truncate(dir.file("img.RGB").c_str(), kWidth * 3 * 18 + 7), 0);
        }
        if (::mknod(dir.file("dev").c_str(), S_IFCHR | 0666, makedev(1, c.minor)) != 0) {
            ASSERT_TRUE(errno == EPERM || errno == EACCES) << std::strerror(errno);
            GTEST_SKIP() << "making a device node needs privileges this machine does not give";
        }
        ASSERT_EQ(::symlink("dev", dir.file("link").c_str()), 0);
        const std::set<std::string> before = tree(dir.path());

        RunOptions o;
        o.cwd = dir.path();
        const RunResult r = testutil::run_tk({"img.RGB", c.output}, o);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.out;
        EXPECT_EQ(r.out.find("Delete"), std::string::npos) << r.out;
        EXPECT_EQ(file_type(dir.file("dev")), static_cast<mode_t>(S_IFCHR));
        EXPECT_EQ(file_type(dir.file("link")), static_cast<mode_t>(S_IFLNK));
        EXPECT_EQ(tree(dir.path()), before);
    }
}

// Runs that write the same output name at the same moment: each replaces whatever the
// other left, none fails because the file it meant to replace has gone already, and
// the last to finish leaves its file whole. Many pairs, started together, so that the
// finishing steps of the two overlap in some of them.
TEST(OutputPaths, RunsWritingTheSameNameAtOnceAllSucceed) {
    testutil::TempDir dir;
    testutil::write_raw_image(dir.path(), "P", 256, 256);
    testutil::RunOptions options;
    options.cwd = dir.path();
    ASSERT_EQ(testutil::run_tk({"P.RGB", "ALONE.JPG"}, options).exit_code, 0);
    const std::string expected = testutil::read_file(dir.file("ALONE.JPG"));
    for (int pair = 0; pair < 100; ++pair) {
        auto first = std::async(std::launch::async, [&] { return testutil::run_tk({"P.RGB", "SAME.JPG"}, options); });
        auto second = std::async(std::launch::async, [&] { return testutil::run_tk({"P.RGB", "SAME.JPG"}, options); });
        for (const testutil::RunResult& r : {first.get(), second.get()})
            ASSERT_EQ(r.exit_code, 0) << "pair " << pair << ": " << r.err;
        ASSERT_TRUE(testutil::read_file(dir.file("SAME.JPG")) == expected) << "pair " << pair;
    }
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"ALONE.JPG", "P.FAL", "P.RGB", "SAME.JPG"}));
}
