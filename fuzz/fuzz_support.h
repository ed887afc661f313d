// Shared pieces of the fuzz targets: a private scratch folder, whole-file reads and
// writes, a cursor over the fuzzer's bytes, and the in-process run of code that may end
// the run: the encoding throws its failures, the console program's parser still ends
// through exit_program (the exit hook turns that into an exception), and the clean-up
// the exit path would do is done here instead.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

class OutputStream;

namespace fuzz {

// What exit_program was called with, thrown by the exit hook.
struct ProgramExit {
    int code;
};

// Once per process: the scratch folder (under /dev/shm when there is one), the
// standard output sent to /dev/null (the program echoes a lot), the exit hook set.
void init();

// The scratch folder, without a trailing '/'; removed when the process ends.
const std::string& scratch();
std::string scratch_file(const char* name);

void write_file(const std::string& path, const uint8_t* data, size_t size);
void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);
// Names of the files in the scratch folder, sorted.
std::string list_scratch();
// Removes every file in the scratch folder.
void clear_scratch();

// Puts every module record back to its start state before a run.
void reset_program_state();

// What exit_program does before it ends the process: closes (and so deletes) a failed
// output, removes the converter's file.
void exit_path_cleanup(OutputStream& out);

// Ends the fuzz run with a report when a property does not hold.
void check(bool condition, const char* what);

// Reads the fuzzer's bytes front to back; past the end every read gives 0.
class Bytes {
public:
    Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    const uint8_t* rest() const { return data_ + pos_; }
    size_t rest_size() const { return size_ - pos_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

}  // namespace fuzz
