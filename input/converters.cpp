// Converter plug-ins: the table of external programs that turn ".TIF", ".P2" and ".BMP"
// images into an ".RZP" file, the call of such a program, and the PATH search that tells
// the usage screen which of them are installed.
//
// The converter writes into a private directory made with mkdtemp under TMP (or the
// current directory), so no other user can redirect its output through a planted link
// and two runs at once never share a file. The program is started without a shell, so
// no character of a file name is ever interpreted. Whatever happens, the directory and
// what the converter left in it are removed before the process ends.
#include "input/converters.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "base/run_events.h"
#include "base/stop_signals.h"
#include "input/file_names.h"
#include "base/messages.h"
#include "base/failure.h"

extern char** environ;

const ConverterEntry kConverterTable[] = {
    {".TIF", "TIFCONV.EXE", "L"},
    {".P2", "P2CONV.EXE", "-H"},
    {".BMP", "BMPCONV.EXE", nullptr},
    {"", "", nullptr},
};

namespace {

constexpr char kTempFileName[] = "TKENCIMG.RZP";
constexpr char kTempDirPattern[] = "tk.XXXXXX";
// How long a stopped converter may take to end before it is killed.
constexpr int kConverterGraceMs = 1000;

// Case-insensitive comparison of at most n characters; a shorter text compares its
// terminating zero, so ".P2" against ".P2X" differs at the fourth character.
bool same_prefix_ci(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const int ca = std::toupper(static_cast<unsigned char>(a[i]));
        const int cb = std::toupper(static_cast<unsigned char>(b[i]));
        if (ca != cb) return false;
        if (ca == 0) return true;
    }
    return true;
}

bool read_directly(const char* ext) {
    return same_prefix_ci(ext, ".Q0", 3) || same_prefix_ci(ext, ".RGB", 4) || same_prefix_ci(ext, ".RZP", 4);
}

const ConverterEntry* find_converter(const char* ext) {
    for (const ConverterEntry* e = kConverterTable; e->extension[0] != '\0'; ++e)
        if (same_prefix_ci(ext, e->extension, 4)) return e;
    return nullptr;
}

}  // namespace

void ConvertedInput::remove_private_dir() {
    if (temp_dir_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(temp_dir_, ec);
    temp_dir_.clear();
}

// Makes the private directory under TMP (or the current directory) and sets the name of
// the converter's output file inside it.
void ConvertedInput::make_temp_name() {
    const char* tmp = std::getenv("TMP");
    std::string base = tmp != nullptr ? tmp : "";
    if (!base.empty() && base.back() != '/') base += '/';
    std::string pattern = base + kTempDirPattern;
    // The directory name, the separator and the file name must stay within the
    // platform's path limit.
    if (pattern.size() + 1 + sizeof kTempFileName > PATH_MAX) throw_refusal(kMsgTmpTooLong);
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // A missing, dangling or non-folder TMP is named in the report, with its value.
    if (mkdtemp(buffer.data()) == nullptr) throw_disk_failure(std::string("TMP=") + (tmp != nullptr ? tmp : ""));
    temp_dir_ = buffer.data();
    temp_name_ = temp_dir_ + "/" + kTempFileName;
}

// The converter could not be started or failed: nothing it left may stay behind.
void ConvertedInput::converter_failed() {
    remove_private_dir();
    temp_name_.clear();
    throw_notice(kMsgConverterFailed);
}

namespace {

// A line on the standard error saying why the converter is of no use, after its name.
void report_converter(RunEvents& events, const ConverterEntry& entry, const std::string& why) {
    const std::string line = std::string(entry.program) + ": " + why + "\n";
    events.error_user_text(line.c_str());
}

// Whether the child has ended, without reaping it (its process group stays reserved).
bool has_ended(pid_t pid) {
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        if (errno != EINTR) return true;  // no such child: nothing left to wait for
    }
    return info.si_pid == pid;
}

// The user stopped the run while the converter was working. The converter and whatever
// it started (its process group) are asked to end, given about a second, and then
// killed; a further stop request only hurries that. Then the stop is thrown; the
// caller's clean-up removes the private directory.
[[noreturn]] void stop_converter(RunEvents& events, pid_t pid) {
    kill(-pid, SIGTERM);
    const int requests = events.stop_requests();
    for (int waited_ms = 0; waited_ms < kConverterGraceMs && events.stop_requests() == requests; waited_ms += 10) {
        if (has_ended(pid)) break;
        const timespec pause{0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    kill(-pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    throw_stop();
}

// Starts the program found on PATH (as the usage screen finds it) in a process group of
// its own, so that it and its children can be stopped together, with the signals it
// should see at their defaults.
bool spawn_converter(RunEvents& events, const ConverterEntry& entry, const std::string& input,
                     const std::string& output, pid_t& pid) {
    const std::string program = find_on_path(std::getenv("PATH"), entry.program);
    if (program.empty()) {
        report_converter(events, entry, "not found on PATH");
        return false;
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(entry.program));
    argv.push_back(const_cast<char*>("LV887SP"));
    argv.push_back(const_cast<char*>(input.c_str()));
    argv.push_back(const_cast<char*>(output.c_str()));
    if (entry.extra_argument != nullptr) argv.push_back(const_cast<char*>(entry.extra_argument));
    argv.push_back(nullptr);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults, empty;
    sigemptyset(&defaults);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) sigaddset(&defaults, s);
    sigemptyset(&empty);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &empty);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    // While the library encodes for a caller, the converter does not write to the
    // caller's terminal either.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!events.terminal_shared()) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    }
    const int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) report_converter(events, entry, std::strerror(rc));
    return rc == 0;
}

void on_child_ended(int) {}

// Waits until the converter ends or a stop request comes. Through a descriptor of the
// process, polled with the stop signals let in only during the poll: no process-wide
// signal handler is involved, so encodes on other threads may wait for converters of
// their own at the same time. Where the system has no such descriptors, SIGCHLD wakes
// the wait instead (its handler is the process's for the time of the wait).
void wait_for_end(RunEvents& events, pid_t pid) {
    const int process = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (process >= 0) {
        const StopSignalsBlocked blocked;
        while (!events.stop_requested() && !has_ended(pid)) {
            pollfd ended{process, POLLIN, 0};
            ::ppoll(&ended, 1, nullptr, blocked.waiting());
        }
        ::close(process);
        return;
    }
    struct sigaction child_action {}, previous_child {};
    child_action.sa_handler = on_child_ended;
    sigemptyset(&child_action.sa_mask);
    sigaction(SIGCHLD, &child_action, &previous_child);
    {
        const StopSignalsBlocked blocked(SIGCHLD);
        while (!events.stop_requested() && !has_ended(pid)) sigsuspend(blocked.waiting());
    }
    sigaction(SIGCHLD, &previous_child, nullptr);
}

// Waits for the converter; true only for a normal exit with status 0. A converter
// ended by a signal is reported with that signal (it could not say why itself). The
// stop signals are blocked except inside the wait, so neither a stop request nor the
// converter's end can slip in between a check and the wait.
bool wait_converter(RunEvents& events, const ConverterEntry& entry, pid_t pid) {
    wait_for_end(events, pid);
    if (events.stop_requested()) stop_converter(events, pid);
    int status = 0;
    while (waitpid(pid, &status, 0) != pid) {
        if (errno != EINTR) return false;
    }
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        report_converter(events, entry, "ended by signal " + std::to_string(sig) + " (" + strsignal(sig) + ")");
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

std::string ConvertedInput::convert(const std::string& name, RunEvents& events) {
    const size_t dot = extension_dot(name);
    if (dot == std::string::npos) return name;
    const char* ext = name.c_str() + dot;
    if (read_directly(ext)) return name;
    const ConverterEntry* entry = find_converter(ext);
    if (entry == nullptr) return name;

    make_temp_name();
    // Every stop request while the converter works goes through stop_converter, which
    // ends it within a bounded time; none may end tk before its folder is removed.
    events.hold_stops();
    pid_t pid = 0;
    if (!spawn_converter(events, *entry, name, temp_name_, pid)) converter_failed();
    if (!wait_converter(events, *entry, pid)) converter_failed();
    events.release_stops();
    return temp_name_;
}

std::string find_on_path(const char* list, const char* program) {
    std::string default_list;
    if (list == nullptr) {
        // Without PATH, the system's default search list, as the program start uses.
        default_list.resize(confstr(_CS_PATH, nullptr, 0));
        if (!default_list.empty()) confstr(_CS_PATH, default_list.data(), default_list.size());
        default_list.resize(std::strlen(default_list.c_str()));
        list = default_list.c_str();
    }
    for (const char* p = list;;) {
        const char* end = std::strchr(p, ':');
        if (end == nullptr) end = p + std::strlen(p);
        // An empty element is the current directory.
        std::string path = end == p ? std::string(".") : std::string(p, end);
        path += '/';
        path += program;
        struct stat st;
        if (path.size() < PATH_MAX && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(path.c_str(), X_OK) == 0)
            return path;
        if (*end == '\0') return "";
        p = end + 1;
    }
}

std::string list_installed_converters() {
    const char* path = std::getenv("PATH");
    std::string found;
    for (const ConverterEntry* e = kConverterTable; e->extension[0] != '\0'; ++e) {
        if (find_on_path(path, e->program).empty()) continue;
        if (!found.empty()) found += '/';
        found += e->extension + 1;
    }
    return found;
}

void ConvertedInput::remove() {
    if (!temp_name_.empty()) std::remove(temp_name_.c_str());
    temp_name_.clear();
    remove_private_dir();
}
