// tk for the tests, with a hook at the passes of a two-pass run: as pass N begins
// (1: the counting pass, 2: the writing pass), the shell command in the environment
// variable TK_TEST_BEFORE_PASS_N, if set, runs to its end before tk reads on. The
// tests change or replace the input there, at a known moment instead of after a sleep.
// Otherwise this is tk itself.
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "app/driver.h"
#include "jpeg/stream_layout.h"

extern char** environ;

namespace {

void run_command_before_pass(int pass) {
    const std::string variable = "TK_TEST_BEFORE_PASS_" + std::to_string(pass);
    const char* command = std::getenv(variable.c_str());
    if (command == nullptr) return;
    char sh[] = "/bin/sh";
    char dash_c[] = "-c";
    std::string text = command;
    char* argv[] = {sh, dash_c, text.data(), nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, sh, nullptr, nullptr, argv, environ) != 0) std::abort();
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) std::abort();
    }
    // A command that failed would leave the test without its change: stop loudly.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
}

}  // namespace

int main(int argc, char** argv) {
    pass_hook = run_command_before_pass;
    tk_main(argc, argv);
}
