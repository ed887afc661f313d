// Shared pieces of the converter programs: the decoded image, the size limits, the
// ".RZP" writer and the command-line wrapper every converter's main delegates to.
//
// A converter is called as PROGRAM LV887SP INPUT OUTPUT.RZP [OPTION]. It decodes INPUT
// into 8-bit RGB, writes OUTPUT.RZP ("RZ505J", width, height, 24 as little-endian 16-bit
// values, then top-down R, G, B rows) and exits 0. On failure it prints one line on
// standard error naming the file and the reason, leaves no output file, and exits 1
// (2 for a wrong command line).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Top-down rows of width R, G, B bytes.
struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
};

// The encoder takes sides up to 32767 pixels.
inline constexpr int64_t kMaxSide = 32767;
// Largest pixel count a converter allocates (128 Mi pixels, 384 MiB of RGB).
inline constexpr int64_t kMaxPixels = int64_t{1} << 27;

// Empty when an image of this size may be decoded; otherwise the reason.
std::string check_image_size(int64_t width, int64_t height);

// Checks the size and allocates the pixel rows (filled with 0). False with the reason.
bool allocate_image(RgbImage& image, int64_t width, int64_t height, std::string& error);

// Writes the ".RZP" file; on any failure removes what it wrote and gives the reason.
bool write_rzp(const std::string& path, const RgbImage& image, std::string& error);

// A whole file in memory (mapped read-only).
class MappedFile {
public:
    MappedFile() = default;
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    bool open(const char* path, std::string& error);
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

private:
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    bool mapped_ = false;
};

// Composites a colour channel with coverage `alpha` (0..255) onto white.
inline uint8_t over_white(unsigned value, unsigned alpha) {
    return static_cast<uint8_t>((value * alpha + 255u * (255u - alpha) + 127u) / 255u);
}

using ReadImageFn = bool (*)(const char* path, RgbImage& image, std::string& error);

// The whole program: checks the arguments (the optional last one must be `option`,
// nullptr when the program takes none), reads, writes, reports. Returns the exit status.
int converter_main(int argc, char** argv, const char* program, const char* option, const char* usage_note,
                   ReadImageFn read_image);
