// The progress bar's byte stream, and the keyboard poll and interrupt handling in
// process (the keyboard cases run in a child process, since they change signal
// handlers and take a pseudo-terminal as standard input).
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/console.h"
#include "app/progress.h"
#include "jpeg/stream_layout.h"
#include "test_util.h"

namespace {

// Runs `body` with file descriptor 1 sent to a temporary file; returns what was written.
std::string capture_stdout(const std::function<void()>& body) {
    FILE* file = std::tmpfile();
    if (file == nullptr) return "<tmpfile failed>";
    const int saved = dup(1);
    dup2(fileno(file), 1);
    body();
    dup2(saved, 1);
    close(saved);
    std::string bytes;
    std::rewind(file);
    char buf[4096];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, file)) > 0) bytes.append(buf, n);
    std::fclose(file);
    return bytes;
}

// What a terminal line shows after `bytes`: characters overwrite, backspace moves left.
std::string render_line(const std::string& bytes) {
    std::string line;
    size_t column = 0;
    for (char c : bytes) {
        if (c == '\b') {
            if (column > 0) --column;
            continue;
        }
        if (column == line.size()) {
            line.push_back(c);
        } else {
            line[column] = c;
        }
        ++column;
    }
    return line;
}

std::string repeat(const std::string& piece, int times) {
    std::string s;
    for (int i = 0; i < times; ++i) s += piece;
    return s;
}

const std::string kBar = "0% " + std::string(20, '.') + " 100%" + std::string(24, '\b');

struct BarCase {
    const char* name;
    int height;
    int mcu_rows;          // rows per MCU row: 8 or 16
    std::string expected;  // the bytes of progress_start and the ticks of one scan
    std::string shown;     // the line after the scan's closing "\b " (bar mode only)
};

// Sets what the stream layout sets, starts the bar and ticks once per row of the MCU
// grid, as the row reader does during a scan.
std::string draw_scan(int height, int mcu_rows) {
    small_image = (height + 15) / 16 <= 1;
    progress_step = static_cast<int16_t>((height + 19) / 20);
    const int ticks = (height + mcu_rows - 1) / mcu_rows * mcu_rows;
    return capture_stdout([&] {
        testutil::console_report().progress_start((height + 15) / 16);
        for (int i = 0; i < ticks; ++i) testutil::console_report().progress_tick();
    });
}

TEST(ProgressBar, ByteStreamOfOneScan) {
    const BarCase cases[] = {
        {"height 16: one dot, stepped back over, no bar and no marks", 16, 16, ".\b", ""},
        {"height 8 in 8-row MCUs", 8, 8, ".\b", ""},
        {"height 400 in 16-row MCUs: 20 marks", 400, 16, kBar + repeat("\b*>", 20),
         "0% " + std::string(20, '*') + " 100%"},
        {"height 100 in 8-row MCUs: 21 marks, head ends on the digit 1", 100, 8, kBar + repeat("\b*>", 21),
         "0% " + std::string(21, '*') + " 00%"},
        {"height 17 in 8-row MCUs: 24 marks past the bar", 17, 8, kBar + repeat("\b*>", 24),
         "0% " + std::string(24, '*') + " "},
        {"height 17 in 16-row MCUs: 32 marks", 17, 16, kBar + repeat("\b*>", 32),
         "0% " + std::string(32, '*') + " "},
        {"height 21 in 8-row MCUs: step 2, 12 marks", 21, 8, kBar + repeat("\b*>", 12),
         "0% " + std::string(12, '*') + " " + std::string(7, '.') + " 100%"},
    };
    console_set_utf8(false);
    for (const BarCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = draw_scan(c.height, c.mcu_rows);
        EXPECT_EQ(bytes, c.expected);
        if (!small_image) {
            EXPECT_EQ(render_line(bytes + "\b "), c.shown);
        }
    }
    small_image = false;
    progress_step = 0;
}

TEST(ProgressBar, SmallImageDotsPerBand) {
    small_image = true;
    const std::string bytes = capture_stdout([] {
        testutil::console_report().progress_start(3);
        testutil::console_report().progress_tick();
        testutil::console_report().progress_start(0);
        testutil::console_report().progress_tick();
    });
    EXPECT_EQ(bytes, "...\b\b\b");
    small_image = false;
}

// The second pass draws its bar over the first one and starts counting afresh, even
// when the first pass stopped between marks.
TEST(ProgressBar, EachStartResetsTheCount) {
    small_image = false;
    progress_step = 5;
    const std::string bytes = capture_stdout([] {
        testutil::console_report().progress_start(7);
        for (int i = 0; i < 3; ++i) testutil::console_report().progress_tick();
        testutil::console_report().progress_start(7);
        testutil::console_report().progress_tick();
    });
    EXPECT_EQ(bytes, kBar + "\b*>" + kBar + "\b*>");
    progress_step = 0;
}

// --- keyboard and signals, each case in a child process ---

int failure_fd = -1;

[[noreturn]] void child_fail(const std::string& message) {
    ssize_t ignored = write(failure_fd, message.data(), message.size());
    (void)ignored;
    _exit(1);
}

#define CHILD_CHECK(cond, text)                                                             \
    do {                                                                                    \
        if (!(cond)) child_fail(std::string(text) + " (line " + std::to_string(__LINE__) + ")"); \
    } while (0)

struct ChildOutcome {
    int exit_code = -1;  // -1 when ended by a signal
    int signal = 0;
    std::string failure;
    bool modes_restored = false;  // with a pty: its modes after the child ended equal those before
};

bool same_modes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Runs `body` in a child process. With a pty, the child gets a session of its own
// whose controlling terminal is the pty, as standard input; body receives the master
// side (else -1).
ChildOutcome in_child(const std::function<void(int master)>& body, bool with_pty = false) {
    ChildOutcome outcome;
    int master = -1;
    int slave = -1;
    termios before{};
    if (with_pty) {
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return {-1, 0, "openpty failed"};
        tcgetattr(slave, &before);
    }
    int fds[2];
    if (pipe(fds) != 0) return {-1, 0, "pipe failed"};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        failure_fd = fds[1];
        alarm(20);  // never hang the suite
        if (with_pty) {
            CHILD_CHECK(setsid() >= 0, "setsid");
            CHILD_CHECK(ioctl(slave, TIOCSCTTY, 0) == 0, "TIOCSCTTY");
            dup2(slave, 0);
            close(slave);
        }
        body(master);
        _exit(0);
    }
    close(fds[1]);
    char buf[512];
    ssize_t n = 0;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) outcome.failure.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
    if (with_pty) {
        termios after{};
        outcome.modes_restored = tcgetattr(slave, &after) == 0 && same_modes(before, after);
        close(slave);
        close(master);
    }
    return outcome;
}

void expect_child_passes(const ChildOutcome& outcome) {
    EXPECT_EQ(outcome.failure, "");
    EXPECT_EQ(outcome.exit_code, 0) << "signal " << outcome.signal;
}

bool readable(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, timeout_ms) > 0 && (p.revents & POLLIN);
}

// Standard input that is not a terminal is never read, so nothing typed into a pipe
// (or found in /dev/null) can stop the run.
TEST(Keyboard, StdinNotATerminalIsNeverRead) {
    expect_child_passes(in_child([](int) {
        int fds[2];
        CHILD_CHECK(pipe(fds) == 0, "pipe");
        CHILD_CHECK(write(fds[1], "\x1b\x1b", 2) == 2, "write");
        dup2(fds[0], 0);
        keyboard_init();
        for (int i = 0; i < 3; ++i) CHILD_CHECK(poll_key() == 0, "poll_key on a pipe");
        char buf[4];
        CHILD_CHECK(read(0, buf, sizeof buf) == 2, "the pipe's bytes are still there");
        keyboard_restore();
    }));
    expect_child_passes(in_child([](int) {
        const int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, 0);
        keyboard_init();
        CHILD_CHECK(poll_key() == 0, "poll_key on /dev/null");
        keyboard_restore();
    }));
}

struct KeyCase {
    const char* name;
    std::string typed;
    std::vector<int> polls;  // what successive poll_key calls return
};

// Keys typed on a terminal: one key per poll, a lone ESC is ESC, and the sequences of
// arrow and function keys are swallowed whole. No echo while the run has the terminal,
// and the modes come back afterwards.
TEST(Keyboard, KeysFromATerminal) {
    static const KeyCase cases[] = {
        {"plain keys, one per poll", "ab", {'a', 'b', 0}},
        {"lone ESC", "\x1b", {kKeyEscape, 0}},
        {"ESC pressed twice", "\x1b\x1b", {kKeyEscape, 0}},
        {"arrow up", "\x1b[A", {0, 0}},
        {"arrow with a modifier", "\x1b[1;5C", {0, 0}},
        {"F1 (SS3)", "\x1bOP", {0, 0}},
        {"F5", "\x1b[15~", {0, 0}},
        {"F1 on the Linux console", "\x1b[[A", {0, 0}},
        {"Alt+x", "\x1bx", {0, 0}},
        {"Alt+arrow sent as ESC ESC [ A", "\x1b\x1b[A", {0, 0}},
        {"arrow, then ESC", "\x1b[Bq\x1b", {0, 'q', kKeyEscape, 0}},
    };
    const ChildOutcome outcome = in_child(
        [](int master) {
            keyboard_init();
            termios during{};
            tcgetattr(0, &during);
            CHILD_CHECK(!(during.c_lflag & (ICANON | ECHO)), "non-canonical, no echo");
            CHILD_CHECK(during.c_lflag & ISIG, "Ctrl-C still raises SIGINT");
            for (const KeyCase& c : cases) {
                CHILD_CHECK(write(master, c.typed.data(), c.typed.size()) == static_cast<ssize_t>(c.typed.size()),
                            "write to the pty");
                CHILD_CHECK(readable(0, 2000), std::string(c.name) + ": input arrives");
                for (size_t i = 0; i < c.polls.size(); ++i) {
                    const int key = poll_key();
                    CHILD_CHECK(key == c.polls[i], std::string(c.name) + ": poll " + std::to_string(i) +
                                                       " gave " + std::to_string(key));
                }
                CHILD_CHECK(!readable(0, 0), std::string(c.name) + ": nothing left over");
            }
            CHILD_CHECK(!readable(master, 100), "nothing echoed");
            keyboard_restore();
            keyboard_restore();  // a second call changes nothing
        },
        true);
    expect_child_passes(outcome);
    EXPECT_TRUE(outcome.modes_restored);
}

// A termination signal is answered with ESC at the next poll; further signals while the
// exit path runs are tolerated once, then the process ends at once.
TEST(Keyboard, InterruptSignalIsAnsweredAsEscape) {
    const ChildOutcome outcome = in_child([](int) {
        const int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, 0);
        keyboard_init();
        CHILD_CHECK(!interrupt_requested(), "no request at start");
        CHILD_CHECK(poll_key() == 0, "no key at start");
        raise(SIGINT);
        CHILD_CHECK(interrupt_requested(), "request recorded");
        CHILD_CHECK(poll_key() == kKeyEscape, "the poll answers ESC");
        CHILD_CHECK(poll_key() == kKeyEscape, "and keeps answering ESC");
        raise(SIGINT);  // the exit path is under way: tolerated
        raise(SIGINT);  // ends the process
        child_fail("still running after the third SIGINT");
    });
    EXPECT_EQ(outcome.failure, "");
    EXPECT_EQ(outcome.signal, SIGINT);
}

// Before any poll point has taken the request, a second signal ends the process at
// once, with the terminal's modes put back.
TEST(Keyboard, SecondSignalEndsAtOnceWithTerminalRestored) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        const ChildOutcome outcome = in_child(
            [sig](int) {
                keyboard_init();
                raise(sig);
                CHILD_CHECK(interrupt_requested(), "request recorded");
                raise(sig);
                child_fail("still running after the second signal");
            },
            true);
        EXPECT_EQ(outcome.failure, "");
        EXPECT_EQ(outcome.signal, sig);
        EXPECT_TRUE(outcome.modes_restored);
    }
}

// nohup and background jobs start a program with some signals ignored; they stay so.
TEST(Keyboard, SignalIgnoredAtStartStaysIgnored) {
    expect_child_passes(in_child([](int) {
        signal(SIGHUP, SIG_IGN);
        const int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, 0);
        keyboard_init();
        raise(SIGHUP);
        CHILD_CHECK(!interrupt_requested(), "an ignored SIGHUP is no request");
        CHILD_CHECK(poll_key() == 0, "and no ESC");
    }));
}

}  // namespace
