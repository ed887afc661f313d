// Runs a piece of the program in a forked child with its standard output and standard
// error captured, for the code paths that end the process (exit_program).
#pragma once
#include <functional>

#include "test_util.h"

namespace testutil {

// The child runs `body` and exits with 0 if it returns. exit_code is the child's exit
// status (128 + signal number when a signal ended it).
RunResult run_in_child(const std::function<void()>& body);

}  // namespace testutil
