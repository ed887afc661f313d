// Shared pieces of the fuzz targets: a private scratch folder, whole-file reads and
// writes, a cursor over the fuzzer's bytes, and the report of a property that does not
// hold. Nothing here knows the encoder: the targets call it themselves and get its
// failures back.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

// Once per process: the scratch folder (under /dev/shm when there is one).
void init();

// The scratch folder, without a trailing '/'; removed when the process ends.
const std::string& scratch();
std::string scratch_file(const char* name);

void write_file(const std::string& path, const uint8_t* data, size_t size);
void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);
// Names of the files in the scratch folder, sorted.
std::string list_scratch();
// Removes every file in the scratch folder.
void clear_scratch();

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
