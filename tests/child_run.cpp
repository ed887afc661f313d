// Forks, captures the child's standard output and standard error through pipes.
#include "child_run.h"

#include "app/run_state.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace testutil {

// The parent drains both pipes with poll until each reaches end of file, so a child writing a lot
// to one stream never blocks on a full pipe while the other is being read. A poll that times out
// after 60000 ms, or fails, ends the reading early, and waitpid still waits for the child.
RunResult run_in_child(const std::function<void()>& body) {
    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // In the child, descriptors 1 and 2 become the pipes' write ends; the read ends are only
        // the parent's.
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        close(out_pipe[0]);
        close(err_pipe[0]);
        // The console's ending of a failure the body throws.
        run_or_end(body);
        // std::_Exit ends the child without running the exit handlers and static destructors
        // inherited from the forked test process.
        std::_Exit(0);
    }
    // The parent must close its copies of the write ends, or read would never see end of file on
    // them.
    close(out_pipe[1]);
    close(err_pipe[1]);
    RunResult result;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_count = 2;
    char buf[4096];
    while (open_count > 0) {
        if (poll(fds, 2, 60000) <= 0) break;
        for (auto& fd : fds) {
            if (fd.fd < 0 || fd.revents == 0) continue;
            const ssize_t n = read(fd.fd, buf, sizeof buf);
            // End of file (0) or a read error (-1) retires that stream; the loop ends once both
            // are retired.
            if (n <= 0) {
                close(fd.fd);
                fd.fd = -1;
                --open_count;
            } else {
                (fd.fd == out_pipe[0] ? result.out : result.err).append(buf, static_cast<size_t>(n));
            }
        }
    }
    for (auto& fd : fds)
        if (fd.fd >= 0) close(fd.fd);
    int status = 0;
    waitpid(pid, &status, 0);
    // Example: a child ended by SIGKILL (9) gives exit_code 137.
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) result.exit_code = 128 + WTERMSIG(status);
    return result;
}

}  // namespace testutil
