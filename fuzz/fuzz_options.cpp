// Fuzz target: the command line. The bytes, split at each NUL, are the arguments after
// the program name; parse_command_line runs in-process up to where the run would go on
// to look at files. The parser belongs to the console program, which ends a run (usage
// screen, a third name, a name too long) through its exit path; the exit hook turns
// that ending into an exception here, before the path does anything (the parser holds
// no file to clean up). What a successful parse leaves must be in range.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "input/file_names.h"
#include "fuzz_support.h"
#include "app/options.h"
#include "app/run_state.h"
#include "base/settings.h"

namespace {

constexpr size_t kMaxArguments = 64;

// What exit_program was called with, thrown by the exit hook.
struct ProgramExit {
    int code;
};

[[noreturn]] void throw_exit(int code) { throw ProgramExit{code}; }

void check_settings() {
    using fuzz::check;
    check(settings.sampling == 1 || settings.sampling == 2 || settings.sampling == 4, "sampling 1, 2 or 4");
    check(settings.quality >= 1 && settings.quality <= 100, "quality 1..100");
    if (settings.preview) check(settings.preview_width >= 1 && settings.preview_width <= 255, "preview width 1..255");
    if (settings.preview_width_given) check(settings.preview, "a preview width only with -p");
    check(name_fits(settings.input_name) && name_fits(settings.output_name) && name_fits(settings.comment_file),
          "names that fit");
    if (settings.comment) check(!settings.comment_file.empty(), "a comment file name");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::init();
    // The parser echoes every option on the console.
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) {
        ::dup2(null, 1);
        ::close(null);
    }
    exit_hook = throw_exit;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Each argument gets storage of its own, so a read past its end is caught.
    std::vector<std::vector<char>> storage;
    storage.push_back({'t', 'k', '\0'});
    size_t start = 0;
    for (size_t i = 0; i <= size && storage.size() <= kMaxArguments; ++i) {
        if (i == size || data[i] == 0) {
            if (i == size && start == size && size != 0) break;  // a final NUL ends the list
            std::vector<char> arg(data + start, data + i);
            arg.push_back('\0');
            storage.push_back(std::move(arg));
            start = i + 1;
        }
    }
    if (size == 0) storage.resize(1);  // no bytes: no arguments (the usage screen)
    std::vector<char*> argv;
    for (auto& a : storage) argv.push_back(a.data());
    argv.push_back(nullptr);

    reset_settings();
    reset_run_state();
    try {
        if (parse_command_line(static_cast<int>(argv.size() - 1), argv.data())) check_settings();
    } catch (const ProgramExit& e) {
        fuzz::check(e.code == 1, "the parser ends runs with code 1");
        fuzz::check(argv.size() == 2 || run_state.error_recorded, "a message for every ending but the usage screen");
    }
    return 0;
}
