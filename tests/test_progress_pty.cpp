// Stopping a run of the built program from its terminal: ESC, Ctrl-C and termination
// signals part-way through the scan or the thumbnail of a large image end it with code
// 255, leave no file behind, keep an older file of the output name and give the
// terminal back as it was; other keys do not stop it. A kill -9 can leave only a hidden
// temporary file of ours, never a partial file under the output name.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>
#include <algorithm>

#include <gtest/gtest.h>

#include "test_util.h"

namespace {

using Clock = std::chrono::steady_clock;

// Seconds a whole run may take before the test gives up on it (sanitizer builds are slow).
constexpr int kRunTimeoutSeconds = 120;
constexpr int kImageWidth = 4000;
constexpr int kImageHeight = 3000;

// What is done once `trigger` has appeared on the terminal: bytes typed, or a signal
// sent. The program is held (SIGSTOP) while that happens and let go afterwards, so the
// action lands at that point of the run however fast the run is.
struct PtyAction {
    std::string typed;
    int signal = 0;
    std::string trigger = "0% ";
};

struct PtyRun {
    int exit_code = -1;          // exit status, or 128 + signal number
    std::string output;          // everything the terminal received
    bool acted = false;          // the action happened while the program was running
    bool timed_out = false;
    bool modes_restored = false;
};

bool same_modes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Reads what the terminal has received, waiting up to `timeout_ms` for the first bytes.
// Returns false when nothing came.
bool read_once(int master, std::string& output, int timeout_ms) {
    char buf[4096];
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0 || !(p.revents & POLLIN)) return false;
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) return false;
    output.append(buf, static_cast<size_t>(n));
    return true;
}

void drain(int master, std::string& output, int timeout_ms) {
    char buf[4096];
    pollfd p{master, POLLIN, 0};
    while (poll(&p, 1, timeout_ms) > 0 && (p.revents & POLLIN)) {
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;
        output.append(buf, static_cast<size_t>(n));
    }
}

// Runs tk in `cwd` with a pty as its controlling terminal (standard input, output and
// error), performs `action` as soon as its trigger has appeared, and waits for the end.
PtyRun run_tk_in_pty(const std::string& cwd, const std::vector<std::string>& args, const PtyAction& action) {
    PtyRun run;
    int master = -1;
    int slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return run;
    termios before{};
    tcgetattr(slave, &before);

    const std::string program = testutil::tk_binary();
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(slave, 2);
        close(slave);
        close(master);
        if (chdir(cwd.c_str()) != 0) _exit(126);
        setenv("LC_ALL", "C", 1);
        unsetenv("TK_USER");
        unsetenv("USER");
        execv(program.c_str(), argv.data());
        _exit(127);
    }

    const auto deadline = Clock::now() + std::chrono::seconds(kRunTimeoutSeconds);
    int status = 0;
    bool ended = false;
    while (!ended) {
        // One read at a time, so the trigger is seen as soon as it arrives even while
        // the program keeps writing.
        read_once(master, run.output, 20);
        if (!run.acted && run.output.find(action.trigger) != std::string::npos) {
            // Still running? Then act; a run that already ended leaves `acted` false.
            kill(pid, SIGSTOP);
            if (waitpid(pid, &status, WUNTRACED) == pid && !WIFSTOPPED(status)) {
                ended = true;
                break;
            }
            if (!action.typed.empty()) {
                const ssize_t n = write(master, action.typed.data(), action.typed.size());
                (void)n;
            }
            if (action.signal != 0) kill(pid, action.signal);
            kill(pid, SIGCONT);
            run.acted = true;
        }
        if (waitpid(pid, &status, WNOHANG) == pid) ended = true;
        if (!ended && Clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            run.timed_out = true;
            ended = true;
        }
    }
    drain(master, run.output, 50);
    if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.exit_code = 128 + WTERMSIG(status);
    termios after{};
    run.modes_restored = tcgetattr(slave, &after) == 0 && same_modes(before, after);
    close(slave);
    close(master);
    return run;
}

// Where the run is when the action comes: in the scan (the bar of a run without a
// thumbnail starts with "0% ") or in the thumbnail (its own bar; the scan's bar would
// start after a carriage return).
const char kDuringScan[] = "0% ";
const char kDuringThumbnail[] = "Make Thumbnail 0% ";
const char kScanBarStart[] = "\r0% ";

struct StopCase {
    const char* name;
    PtyAction action;
    int expected_exit;
    bool thumbnail = false;  // the run makes a thumbnail (-p) and the action comes during it
    std::vector<std::string> options = {};  // before the input name
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StopFromTerminal : public ::testing::TestWithParam<StopCase> {
protected:
    static void SetUpTestSuite() {
        image_dir_ = std::make_unique<testutil::TempDir>();
        testutil::write_raw_image(image_dir_->path(), "BIG", kImageWidth, kImageHeight);
    }
    static void TearDownTestSuite() { image_dir_.reset(); }

    static std::unique_ptr<testutil::TempDir> image_dir_;
};

std::unique_ptr<testutil::TempDir> StopFromTerminal::image_dir_;

const char kOlderPicture[] = "an older picture";

TEST_P(StopFromTerminal, PartWayThroughALargeImage) {
    const StopCase& c = GetParam();
    testutil::TempDir dir;
    for (const char* name : {"BIG.RGB", "BIG.FAL"}) {
        ASSERT_EQ(symlink(image_dir_->file(name).c_str(), dir.file(name).c_str()), 0);
    }
    testutil::write_file(dir.file("BIG.JPG"), kOlderPicture);
    const std::vector<std::string> before = dir.entries();

    std::vector<std::string> args = c.options;
    args.push_back("BIG.RGB");
    if (c.thumbnail) args.push_back("-p");
    const PtyRun run = run_tk_in_pty(dir.path(), args, c.action);

    ASSERT_FALSE(run.timed_out) << "no end within " << kRunTimeoutSeconds << " s; output:\n" << run.output;
    ASSERT_TRUE(run.acted) << "the run ended before the progress bar was seen, so nothing was sent "
                              "(exit code " << run.exit_code << "); output:\n" << run.output;
    EXPECT_EQ(run.exit_code, c.expected_exit) << run.output;
    const std::string output_file = testutil::read_file(dir.file("BIG.JPG"));
    if (c.action.signal == SIGKILL) {
        // Nothing can tidy up after kill -9: a hidden temporary file of ours may stay,
        // but the output name keeps the older file.
        std::vector<std::string> left = dir.entries();
        std::erase_if(left, [](const std::string& name) { return name.rfind(".tk-", 0) == 0; });
        EXPECT_EQ(left, before) << "a file other than our hidden temporary one was left";
        EXPECT_LE(dir.entries().size(), before.size() + 1);
        EXPECT_EQ(output_file, kOlderPicture);
        return;
    }
    EXPECT_TRUE(run.modes_restored) << "terminal modes differ after the run";
    EXPECT_EQ(run.output.find('\a'), std::string::npos) << "bell in the output";
    EXPECT_EQ(dir.entries(), before) << "a file was left behind or taken";
    if (c.expected_exit == 255) {
        EXPECT_EQ(output_file, kOlderPicture) << "the older file of the output name was touched";
        if (c.thumbnail) {
            EXPECT_EQ(run.output.find(kScanBarStart), std::string::npos) << "the scan began:\n" << run.output;
        }
    } else {
        EXPECT_EQ(output_file.substr(0, 2), "\xFF\xD8") << "the output did not replace the older file";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, StopFromTerminal,
    ::testing::Values(StopCase{"Escape", {"\x1b", 0, kDuringScan}, 255},
                      StopCase{"CtrlC", {"\x03", 0, kDuringScan}, 255},
                      StopCase{"Sigint", {"", SIGINT, kDuringScan}, 255},
                      StopCase{"Sigterm", {"", SIGTERM, kDuringScan}, 255},
                      StopCase{"Sighup", {"", SIGHUP, kDuringScan}, 255},
                      StopCase{"ArrowKeyDoesNotStop", {"\x1b[A", 0, kDuringScan}, 0},
                      StopCase{"FunctionKeyAndLettersDoNotStop", {"\x1b[15~xq\x1bOP", 0, kDuringScan}, 0},
                      StopCase{"EscapeDuringThumbnail", {"\x1b", 0, kDuringThumbnail}, 255, true},
                      StopCase{"CtrlCDuringThumbnail", {"\x03", 0, kDuringThumbnail}, 255, true},
                      StopCase{"SigintDuringThumbnail", {"", SIGINT, kDuringThumbnail}, 255, true},
                      StopCase{"SigtermDuringThumbnail", {"", SIGTERM, kDuringThumbnail}, 255, true},
                      StopCase{"ArrowKeyDuringThumbnailDoesNotStop", {"\x1b[B", 0, kDuringThumbnail}, 0, true},
                      // Two-pass: the counting pass runs beside a helper process then.
                      StopCase{"EscapeWhileCounting", {"\x1b", 0, kDuringScan}, 255, false, {"-2"}},
                      StopCase{"SigtermWhileCounting", {"", SIGTERM, kDuringScan}, 255, false, {"-2"}},
                      StopCase{"CtrlCWhileCounting", {"\x03", 0, kDuringScan}, 255, false, {"-2"}},
                      StopCase{"KillDuringScan", {"", SIGKILL, kDuringScan}, 128 + SIGKILL},
                      StopCase{"KillDuringThumbnail", {"", SIGKILL, kDuringThumbnail}, 128 + SIGKILL, true}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

// ESC bytes arriving on standard input that is not a terminal never stop the run.
TEST(StopFromPipe, EscapeOnAPipeIsIgnored) {
    testutil::TempDir dir;
    testutil::write_raw_image(dir.path(), "IMG", 64, 64);
    testutil::RunOptions options;
    options.cwd = dir.path();
    options.feed_stdin = true;
    options.stdin_data = "\x1b\x1b\x1b";
    const testutil::RunResult result = testutil::run_tk({"IMG.RGB"}, options);
    EXPECT_EQ(result.exit_code, 0) << result.out;
    EXPECT_EQ(dir.entries().size(), 3u);
}

}  // namespace
