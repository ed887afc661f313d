// Files that are not plain files: a size descriptor, a comment file or the input that
// is a FIFO (fed without end, or never written while the user stops the run) and a
// comment file whose size says 0 (/proc). Each is read to its end or to a bound, and a stop
// request while waiting for its bytes ends the run as stopped, with nothing left.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <atomic>
#include <cctype>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "jpeg_check.h"
#include "test_util.h"

extern char** environ;

namespace {

using testutil::TempDir;

enum class Writer {
    None,     // the side file is a plain file
    Endless,  // a FIFO whose writer sends `bytes` and then blanks until nobody reads
    Silent,   // a FIFO whose writer connects, sends nothing, and the user stops tk
};

struct SideFileCase {
    const char* what;
    const char* fifo;  // the side file made a FIFO (with a writer of kind `writer`)
    Writer writer;
    std::string bytes;
    std::vector<std::string> args;
    int exit_code;
    std::string comment_start;  // for exit 0: how the COM segment begins
};

pid_t start_tk(const std::string& cwd, const std::vector<std::string>& args) {
    std::vector<std::string> all = {testutil::tk_binary()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string here = std::filesystem::current_path();
    std::filesystem::current_path(cwd);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    std::filesystem::current_path(here);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// The writer's side of a FIFO: open() returns once tk has opened it for reading.
void feed(const std::string& path, const SideFileCase& c, pid_t tk) {
    const int fd = ::open(path.c_str(), O_WRONLY);
    if (fd < 0) return;
    if (c.writer == Writer::Silent) {
        kill(tk, SIGTERM);
        // Held open until tk has ended, so that its wait is for bytes, not for a writer.
        siginfo_t info{};
        waitid(P_PID, static_cast<id_t>(tk), &info, WEXITED | WNOWAIT);
    } else {
        if (::write(fd, c.bytes.data(), c.bytes.size()) > 0) {
            const std::string blanks(4096, ' ');
            while (::write(fd, blanks.data(), blanks.size()) > 0) {
            }
        }
    }
    ::close(fd);
}

void PrintTo(const SideFileCase& c, std::ostream* os) { *os << c.what; }

class SideFileRun : public ::testing::TestWithParam<SideFileCase> {};

TEST_P(SideFileRun, IsReadToABoundAndAStopEndsTheWait) {
    const SideFileCase& c = GetParam();
    signal(SIGPIPE, SIG_IGN);  // the endless writer learns of the reader's end by EPIPE
    TempDir dir;
    testutil::write_raw_image(dir.path(), "P", 16, 16);
    testutil::write_file(dir.file("note"), "note");
    if (c.fifo != nullptr) {
        std::filesystem::remove(dir.file(c.fifo));
        ASSERT_EQ(mkfifo(dir.file(c.fifo).c_str(), 0600), 0);
    }
    const pid_t tk = start_tk(dir.path(), c.args);
    ASSERT_GT(tk, 0);
    std::thread writer;
    std::atomic<bool> fed{false};
    if (c.fifo != nullptr) {
        writer = std::thread([&] {
            feed(dir.file(c.fifo), c, tk);
            fed = true;
        });
    }
    // Bounded: a run that hangs is killed after a while and fails the case.
    int status = 0;
    for (int waited = 0; waitpid(tk, &status, WNOHANG) == 0; ++waited) {
        if (waited == 3000) kill(tk, SIGKILL);
        usleep(10000);
    }
    if (writer.joinable()) {
        // A writer still waiting for a reader (tk ended before opening the FIFO) is
        // released by a reader that comes and goes at once: its open returns, and its
        // first write fails for want of a reader, so it ends.
        // Repeated until it has ended, in case it had not reached its open yet.
        while (!fed.load()) {
            const int unblock = ::open(dir.file(c.fifo).c_str(), O_RDONLY | O_NONBLOCK);
            if (unblock >= 0) ::close(unblock);
            usleep(10000);
        }
        writer.join();
    }
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), c.exit_code);
    if (c.exit_code != 0) {
        EXPECT_FALSE(testutil::file_exists(dir.file("P.JPG")));
        for (const std::string& name : dir.entries()) EXPECT_EQ(name.find(".tk-"), std::string::npos) << name;
        return;
    }
    const std::string jpeg = testutil::read_file(dir.file("P.JPG"));
    const jpegcheck::Decoded d = jpegcheck::decode(jpeg);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.width, 16);
    const size_t com = jpeg.find("\xFF\xFE");
    ASSERT_NE(com, std::string::npos);
    EXPECT_EQ(jpeg.substr(com + 4, c.comment_start.size()), c.comment_start);
}

const SideFileCase kCases[] = {
    {"descriptor FIFO fed without end", "P.FAL", Writer::Endless, "F_ALL(V1.00) 16 16 0 0\n", {"P.RGB", "-cnote"},
     0, "note"},
    {"descriptor FIFO never written, stopped", "P.FAL", Writer::Silent, "", {"P.RGB"}, 255, ""},
    {"comment FIFO fed without end", "note", Writer::Endless, "note", {"P.RGB", "-cnote"}, 1, ""},
    {"comment FIFO never written, stopped", "note", Writer::Silent, "", {"P.RGB", "-cnote"}, 255, ""},
    {"input FIFO never written, stopped", "P.RGB", Writer::Silent, "", {"P.RGB"}, 255, ""},
    {"comment file whose size says 0", nullptr, Writer::None, "", {"P.RGB", "-c/proc/self/status"}, 0, "Name:"},
};

INSTANTIATE_TEST_SUITE_P(Table, SideFileRun, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SideFileCase>& info) {
                             std::string name;
                             for (const char* p = info.param.what; *p != '\0'; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

}  // namespace
