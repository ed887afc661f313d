// Helpers for the tests: temporary folders, files, and running the built programs.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

class RunEvents;
class RunReport;

namespace testutil {

// The console program's events, and a report over them, for in-process tests of the
// encoder's pieces: texts on the console, the bar, the keyboard poll, as tk has them.
RunEvents& console();
RunReport& console_report();

// Folder of the built programs (tk and its converters).
std::string bin_dir();
std::string tk_binary();

// A fresh folder under /tmp, removed with everything in it at the end of its scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // Names of the entries of the folder, sorted.
    std::vector<std::string> entries() const;

private:
    std::string path_;
};

void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);

// Raw RGB bytes of a width x height image with a pattern that differs in every channel
// and every pixel, so a swapped channel or a transposed block shows.
std::string make_rgb(int width, int height, unsigned seed = 1);
// Writes NAME.RGB and NAME.FAL into `dir` and returns the ".RGB" path.
std::string write_raw_image(const std::string& dir, const std::string& base, int width, int height,
                            unsigned seed = 1);

struct RunResult {
    int exit_code = -1;     // exit status, or 128 + signal number
    std::string out;        // standard output
    std::string err;        // standard error
    long max_rss_kb = 0;    // peak resident memory in KB: the program's, or a waited-for child's if larger
};

struct RunOptions {
    std::string cwd;                              // empty: the current folder
    std::map<std::string, std::string> env;       // set (added to a clean base environment)
    std::vector<std::string> unset;               // removed from the environment
    std::string stdin_data;                       // fed on standard input (otherwise /dev/null)
    bool feed_stdin = false;
    int timeout_seconds = 120;
};

// Runs a program without a shell. The base environment is this process's one with
// LC_ALL=C, and TK_USER / USER removed unless set in `options.env`.
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options = {});
RunResult run_tk(const std::vector<std::string>& args, const RunOptions& options = {});
// As run_program, with `setup` called in the child just before the program starts (to
// set a resource limit or a signal disposition, say).
RunResult run_program_with_setup(const std::string& program, const std::vector<std::string>& args,
                                 const RunOptions& options, const std::function<void()>& setup);

}  // namespace testutil
