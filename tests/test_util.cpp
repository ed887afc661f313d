/*
 * Implements the test helpers: temporary folders that are deleted on destruction, whole-file reads
 * and writes, a deterministic RGB test pattern with its FAL companion, and a fork/execve program
 * runner. The runner builds the child's environment and argument vectors before forking. It wires
 * three pipes to the child's standard streams and feeds any stdin data first. It then drains
 * stdout and stderr with poll until both close or the deadline kills the child, and finally reaps
 * it with wait4 for its status and peak memory.
 */
#include "test_util.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

#include "app/progress.h"
#include "base/run_events.h"

namespace testutil {

RunEvents& console() { return console_events(); }

RunReport& console_report() {
    // Function-local static: built on the first call and then shared by every later caller, always
    // over console_events().
    static RunReport report(console_events());
    return report;
}

std::string bin_dir() { return TK_BIN_DIR; }
std::string tk_binary() { return bin_dir() + "/tk"; }

TempDir::TempDir() {
    // mkdtemp rewrites the six X's in place, so the pattern must be a writable array rather than a
    // string literal.
    char pattern[] = "/tmp/tktest.XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // The error_code overload keeps the destructor from throwing, for instance when a test already
    // removed the folder.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::vector<std::string> TempDir::entries() const {
    std::vector<std::string> names;
    // directory_iterator gives no defined order, hence the sort.
    for (const auto& e : std::filesystem::directory_iterator(path_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) throw std::runtime_error("cannot write " + path);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool file_exists(const std::string& path) {
    struct stat st;
    // lstat rather than stat, so a dangling symlink still counts as existing.
    return ::lstat(path.c_str(), &st) == 0;
}

std::string make_rgb(int width, int height, unsigned seed) {
    std::string bytes(static_cast<size_t>(width) * height * 3, '\0');
    uint32_t noise = seed * 2654435761u + 12345u;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            noise = noise * 1664525u + 1013904223u;
            const size_t i = (static_cast<size_t>(y) * width + x) * 3;
            // Smooth gradients in different directions per channel, a hard edge, and
            // a little noise.
            int r = (x * 255) / (width > 1 ? width - 1 : 1);
            int g = (y * 255) / (height > 1 ? height - 1 : 1);
            int b = ((x + 2 * y) * 7) & 0xFF;
            // Mirroring red in the lower-right region makes the hard edge.
            if (x > width / 2 && y > height / 3) r = 255 - r;
            // Bits 24..26 of the noise give 0..7, so red moves by -3..+4 before being clamped to
            // 0..255.
            r += static_cast<int>((noise >> 24) & 7) - 3;
            r = r < 0 ? 0 : (r > 255 ? 255 : r);
            bytes[i] = static_cast<char>(r);
            bytes[i + 1] = static_cast<char>(g);
            bytes[i + 2] = static_cast<char>(b);
        }
    }
    return bytes;
}

std::string write_raw_image(const std::string& dir, const std::string& base, int width, int height,
                            unsigned seed) {
    const std::string rgb = dir + "/" + base + ".RGB";
    write_file(rgb, make_rgb(width, height, seed));
    write_file(dir + "/" + base + ".FAL",
               "F_ALL(V1.00)\n" + std::to_string(width) + " " + std::to_string(height) + " 0 0\n");
    return rgb;
}

namespace {

std::vector<std::string> build_environment(const RunOptions& options) {
    // A std::map lets later assignments replace earlier ones and yields the list sorted by name;
    // entries without '=' are dropped.
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const char* eq = std::strchr(*e, '=');
        if (eq == nullptr) continue;
        env[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
    }
    env.erase("TK_USER");
    env.erase("USER");
    env.insert_or_assign("LC_ALL", std::string("C"));  // not operator= on a literal: GCC 12 warns falsely there
    // Order matters: defaults are removed and LC_ALL set first, so options.unset and options.env
    // can still override both.
    for (const auto& name : options.unset) env.erase(name);
    for (const auto& [name, value] : options.env) env[name] = value;
    std::vector<std::string> list;
    for (const auto& [name, value] : env) list.push_back(name + "=" + value);
    return list;
}

}  // namespace

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options) {
    return run_program_with_setup(program, args, options, {});
}

RunResult run_program_with_setup(const std::string& program, const std::vector<std::string>& args,
                                 const RunOptions& options, const std::function<void()>& setup) {
    int out_pipe[2], err_pipe[2], in_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0 || pipe(in_pipe) != 0)
        throw std::runtime_error("pipe failed");
    std::vector<std::string> env = build_environment(options);
    std::vector<char*> argv;
    // The pointers borrow program, args and env, which stay alive through execve in the child.
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Exit 126 for a failed chdir and 127 for a failed execve.
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
        if (options.feed_stdin) {
            dup2(in_pipe[0], 0);
        } else {
            const int null_fd = open("/dev/null", O_RDONLY);
            dup2(null_fd, 0);
        }
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        // Closing the child's copy of in_pipe[1] lets the program's stdin reach EOF once the
        // parent closes its own end.
        close(out_pipe[0]); close(err_pipe[0]); close(in_pipe[1]);
        if (setup) setup();
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    // The parent must drop its write ends, or read never returns 0 and the loop runs until the
    // deadline.
    close(out_pipe[1]);
    close(err_pipe[1]);
    close(in_pipe[0]);
    if (options.feed_stdin && !options.stdin_data.empty()) {
        // Small inputs only: written before reading the output. A program that ended
        // before reading them makes the write fail (EPIPE), not end the test process.
        struct sigaction ignore {}, previous {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGPIPE, &ignore, &previous);
        ssize_t ignored = write(in_pipe[1], options.stdin_data.data(), options.stdin_data.size());
        (void)ignored;
        sigaction(SIGPIPE, &previous, nullptr);
    }
    close(in_pipe[1]);

    RunResult result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_count = 2;
    char buf[65536];
    while (open_count > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            // The child is killed but not reaped here; wait4 below collects it, giving exit_code
            // 128 + 9 = 137.
            kill(pid, SIGKILL);
            break;
        }
        // A failed poll, such as one interrupted by a signal, just retries with the remaining time
        // recomputed.
        if (poll(fds, 2, static_cast<int>(left)) < 0) continue;
        for (auto& fd : fds) {
            if (fd.fd < 0 || fd.revents == 0) continue;
            const ssize_t n = read(fd.fd, buf, sizeof buf);
            // EOF or a read error retires that stream; a hang-up also sets revents, so it ends
            // here too.
            if (n <= 0) {
                close(fd.fd);
                fd.fd = -1;
                --open_count;
            } else {
                (fd.fd == out_pipe[0] ? result.out : result.err).append(buf, static_cast<size_t>(n));
            }
        }
    }
    for (auto& fd : fds) if (fd.fd >= 0) close(fd.fd);
    int status = 0;
    struct rusage usage {};
    // Blocks until the child ends; ru_maxrss is reported in kilobytes on Linux.
    wait4(pid, &status, 0, &usage);
    result.max_rss_kb = usage.ru_maxrss;
    // If the child neither exited nor was signalled, exit_code keeps its default of -1.
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) result.exit_code = 128 + WTERMSIG(status);
    return result;
}

RunResult run_tk(const std::vector<std::string>& args, const RunOptions& options) {
    RunOptions o = options;
    // The converters are found next to tk.
    if (o.env.find("PATH") == o.env.end()) o.env["PATH"] = bin_dir() + ":/usr/bin:/bin";
    return run_program(tk_binary(), args, o);
}

}  // namespace testutil
