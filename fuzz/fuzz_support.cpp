// The fuzz targets' shared scratch folder and file helpers.
#include "fuzz_support.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace fuzz {

namespace {

// Empty until init has made the folder; remove_scratch does nothing while it is empty.
std::string scratch_dir;

void remove_scratch() {
    std::error_code ec;
    // The error_code overload keeps a failed removal at exit from throwing.
    if (!scratch_dir.empty()) std::filesystem::remove_all(scratch_dir, ec);
}

}  // namespace

void init() {
    // The static flag makes later calls no-ops, so every target's initializer can call init.
    static bool done = false;
    if (done) return;
    done = true;
    // /dev/shm is used when writable, then TMPDIR, and /tmp when TMPDIR is unset or empty.
    const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : nullptr;
    if (base == nullptr) base = std::getenv("TMPDIR");
    if (base == nullptr || *base == '\0') base = "/tmp";
    std::string pattern = std::string(base) + "/tk-fuzz.XXXXXX";
    // mkdtemp fills in the XXXXXX inside pattern's own buffer, which then names the folder;
    // without a folder no target can run, so failure aborts.
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    scratch_dir = pattern;
    std::atexit(remove_scratch);
}

const std::string& scratch() { return scratch_dir; }

std::string scratch_file(const char* name) { return scratch_dir + "/" + name; }

void write_file(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    // A zero size skips fwrite; a failed open, short write or failed close all abort.
    if (f == nullptr || (size > 0 && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0) {
        std::perror(path.c_str());
        std::abort();
    }
}

void write_file(const std::string& path, const std::string& bytes) {
    write_file(path, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

std::string read_file(const std::string& path) {
    std::string bytes;
    FILE* f = std::fopen(path.c_str(), "rb");
    // A missing file reads as an empty string, the same as an empty file.
    if (f == nullptr) return bytes;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
    std::fclose(f);
    return bytes;
}

std::string list_scratch() {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(scratch_dir.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    std::string joined;
    // Each name is followed by one space, e.g. "img.RGB out.jpg ", so a caller can append "out.jpg
    // " to an earlier listing and compare.
    for (const std::string& n : names) joined += n + " ";
    return joined;
}

void clear_scratch() {
    std::error_code ec;
    // Only the folder's contents go; errors are ignored.
    for (const auto& entry : std::filesystem::directory_iterator(scratch_dir, ec))
        std::filesystem::remove_all(entry.path(), ec);
}

void check(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    // Abort ends the process so the fuzzer keeps the input that broke the property.
    std::abort();
}

}  // namespace fuzz
