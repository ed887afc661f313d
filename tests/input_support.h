// Shared pieces of the image-input tests: capturing the console in-process, resetting
// the input modules' state between tests, and ".RZP" headers.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "input/image_info.h"
#include "input/row_reader.h"
#include "app/run_state.h"
#include "base/settings.h"
#include "jpeg/stream_layout.h"
#include "test_util.h"

namespace inputtest {

// Sends file descriptor `fd` into the file `path` for the life of the object.
class Redirect {
public:
    Redirect(int fd, const std::string& path) : fd_(fd), saved_(::dup(fd)) {
        const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(file, fd);
        ::close(file);
    }
    ~Redirect() {
        ::dup2(saved_, fd_);
        ::close(saved_);
    }
    Redirect(const Redirect&) = delete;
    Redirect& operator=(const Redirect&) = delete;

private:
    int fd_;
    int saved_;
};

// What `action` writes on the standard output.
inline std::string stdout_of(const testutil::TempDir& dir, const std::function<void()>& action) {
    const std::string path = dir.file(".stdout");
    {
        Redirect r(1, path);
        action();
    }
    return testutil::read_file(path);
}

// For death tests: the child's standard output and error stream go to these files, and
// the parent reads them afterwards.
struct DeathOutput {
    explicit DeathOutput(const testutil::TempDir& dir) : out(dir.file(".death.out")), err(dir.file(".death.err")) {}
    void redirect_here() const {
        for (const auto& [fd, path] : {std::pair{1, out}, std::pair{2, err}}) {
            const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(file, fd);
            ::close(file);
        }
    }
    std::string stdout_text() const { return testutil::read_file(out); }
    std::string stderr_text() const { return testutil::read_file(err); }
    std::string out;
    std::string err;
};

inline std::string rzp_header(int width, int height, int depth = 24, const std::string& magic = "RZ505J") {
    std::string h = magic.substr(0, 6);
    for (int v : {width, height, depth}) {
        h.push_back(static_cast<char>(v & 0xFF));
        h.push_back(static_cast<char>((v >> 8) & 0xFF));
    }
    return h;
}

inline std::string fal_text(int width, int height) {
    return "F_ALL(V1.00)\n" + std::to_string(width) + " " + std::to_string(height) + " 0 0\n";
}

// Writes `bytes` to dir/name, creating the folders on the way.
inline void put_file(const testutil::TempDir& dir, const std::string& name, const std::string& bytes) {
    const std::filesystem::path path = dir.file(name);
    std::filesystem::create_directories(path.parent_path());
    testutil::write_file(path, bytes);
}

// Puts the input modules and everything they read back to the start of a run.
inline void reset_input_state() {
    image_info = ImageInfo{};
    settings = EncoderSettings{};
    small_image = false;
    reset_run_state();
}

}  // namespace inputtest
