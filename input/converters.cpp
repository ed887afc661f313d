// Converter plug-ins: the table of external programs that turn ".TIF", ".P2" and ".BMP"
// images into an ".RZP" file, the call of such a program, and the PATH search that tells
// the usage screen which of them are installed.
//
// The converter writes into a private directory made with mkdtemp under TMP (or the
// current directory), so no other user can redirect its output through a planted link
// and two runs at once never share a file. The program is started without a shell, so
// no character of a file name is ever interpreted. Whatever happens, the directory and
// what the converter left in it are removed before the process ends.
#include "converters.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "console.h"
#include "file_names.h"
#include "messages.h"
#include "progress.h"
#include "run_state.h"

extern char** environ;

const ConverterEntry kConverterTable[] = {
    {".TIF", "TIFCONV.EXE", "L"},
    {".P2", "P2CONV.EXE", "-H"},
    {".BMP", "BMPCONV.EXE", nullptr},
    {"", "", nullptr},
};

std::string temp_name;
std::string temp_dir;

namespace {

constexpr char kTempFileName[] = "TKENCIMG.RZP";
constexpr char kTempDirPattern[] = "tk.XXXXXX";
// An element of PATH plus the file name must fit this buffer (terminator included).
constexpr size_t kPathElementBuffer = 256;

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

void remove_private_dir() {
    if (temp_dir.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(temp_dir, ec);
    temp_dir.clear();
}

// Makes the private directory under TMP (or the current directory) and sets temp_name
// to the converter's output file inside it.
void make_temp_name() {
    const char* tmp = std::getenv("TMP");
    std::string base = tmp != nullptr ? tmp : "";
    if (!base.empty() && base.back() != '/') base += '/';
    std::string pattern = base + kTempDirPattern;
    // The directory name, the separator and the file name must stay within the
    // platform's path limit.
    if (pattern.size() + 1 + sizeof kTempFileName > PATH_MAX) fatal_error(kMsgTmpTooLong);
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) disk_error();
    temp_dir = buffer.data();
    temp_name = temp_dir + "/" + kTempFileName;
}

// The converter could not be started or failed: nothing it left may stay behind.
[[noreturn]] void converter_failed() {
    remove_private_dir();
    temp_name.clear();
    keyboard_restore();
    con_line(kMsgConverterFailed);
    std::_Exit(1);
}

// The user stopped the run while the converter was working: stop it too, then leave
// quietly through the exit path, which removes the private directory.
[[noreturn]] void stop_converter(pid_t pid) {
    kill(pid, SIGTERM);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run_state.abort_status = 255;
    exit_program(255);
}

// Starts the program through PATH with the signals it should see at their defaults.
bool spawn_converter(const ConverterEntry& entry, const std::string& input, pid_t& pid) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(entry.program));
    argv.push_back(const_cast<char*>("LV887SP"));
    argv.push_back(const_cast<char*>(input.c_str()));
    argv.push_back(const_cast<char*>(temp_name.c_str()));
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
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    const int rc = posix_spawnp(&pid, entry.program, nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    return rc == 0;
}

// Waits for the converter; true only for a normal exit with status 0.
bool wait_converter(pid_t pid) {
    int status = 0;
    for (;;) {
        if (waitpid(pid, &status, 0) == pid) break;
        if (errno != EINTR) return false;
        if (interrupt_requested()) stop_converter(pid);
    }
    if (interrupt_requested()) {
        run_state.abort_status = 255;
        exit_program(255);
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool is_regular_file(FILE* f) {
    struct stat st;
    return fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode);
}

// Tries one element of the search list: the element, the separator when it does not end
// with it, the file name, every separator unified.
FILE* try_element(const std::string& element, const char* file_name, char separator) {
    std::string path = element;
    if (path.back() != separator) path += separator;
    path += file_name;
    for (char& c : path)
        if (c == '/' || c == '\\') c = separator;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f != nullptr && !is_regular_file(f)) {
        std::fclose(f);
        f = nullptr;
    }
    return f;
}

}  // namespace

std::string convert_input(const std::string& name) {
    const size_t dot = extension_dot(name);
    if (dot == std::string::npos) return name;
    const char* ext = name.c_str() + dot;
    if (read_directly(ext)) return name;
    const ConverterEntry* entry = find_converter(ext);
    if (entry == nullptr) return name;

    make_temp_name();
    pid_t pid = 0;
    if (!spawn_converter(*entry, name, pid)) converter_failed();
    if (!wait_converter(pid)) converter_failed();
    return temp_name;
}

FILE* search_path_open(const char* list, const char* file_name) {
    if (list == nullptr) return nullptr;
    const size_t name_length = std::strlen(file_name);
    char separator = '/';
    std::string element;
    for (const char* p = list;; ++p) {
        const char c = *p;
        if (c == '/' || c == '\\') separator = c;
        bool ends = c == ';' || c == '\0';
        if (c == ':') {
            const bool drive = element.size() == 1 && std::isalpha(static_cast<unsigned char>(element[0]));
            if (drive) element += c;
            else ends = true;
        } else if (!ends) {
            element += c;
            if (element.size() + name_length + 2 > kPathElementBuffer - 1) return nullptr;
        }
        if (!ends) continue;
        if (!element.empty()) {
            if (FILE* f = try_element(element, file_name, separator)) return f;
        }
        if (c == '\0') return nullptr;
        element.clear();
    }
}

std::string list_installed_converters() {
    const char* path = std::getenv("PATH");
    std::string found;
    for (const ConverterEntry* e = kConverterTable; e->extension[0] != '\0'; ++e) {
        FILE* f = search_path_open(path, e->program);
        if (f == nullptr) continue;
        std::fclose(f);
        if (!found.empty()) found += '/';
        found += e->extension + 1;
    }
    return found;
}

void remove_temp_file() {
    if (!temp_name.empty()) std::remove(temp_name.c_str());
    temp_name.clear();
    remove_private_dir();
}
