// The ".RZP" writer, the size checks and the command-line wrapper shared by the
// converter programs.
#include "converter_common.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

std::string check_image_size(int64_t width, int64_t height) {
    if (width < 1 || height < 1)
        return "invalid image size " + std::to_string(width) + " x " + std::to_string(height);
    if (width > kMaxSide || height > kMaxSide)
        return "image of " + std::to_string(width) + " x " + std::to_string(height) +
               " pixels is too large (at most " + std::to_string(kMaxSide) + " per side)";
    if (width * height > kMaxPixels)
        return "image of " + std::to_string(width) + " x " + std::to_string(height) +
               " pixels is too large (at most " + std::to_string(kMaxPixels) + " pixels)";
    return {};
}

bool allocate_image(RgbImage& image, int64_t width, int64_t height, std::string& error) {
    error = check_image_size(width, height);
    if (!error.empty()) return false;
    try {
        image.rgb.assign(static_cast<size_t>(width * height * 3), 0);
    } catch (const std::bad_alloc&) {
        error = "out of memory for " + std::to_string(width) + " x " + std::to_string(height) + " pixels";
        return false;
    }
    image.width = static_cast<int>(width);
    image.height = static_cast<int>(height);
    return true;
}

namespace {

void put_u16(uint8_t* p, unsigned v) {
    p[0] = static_cast<uint8_t>(v & 0xFF);
    p[1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

bool write_rzp(const std::string& path, const RgbImage& image, std::string& error) {
    const std::string size_error = check_image_size(image.width, image.height);
    if (!size_error.empty() || image.rgb.size() != static_cast<size_t>(image.width) * image.height * 3) {
        error = size_error.empty() ? "internal error: pixel buffer does not match the size" : size_error;
        return false;
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        error = std::strerror(errno);
        return false;
    }
    uint8_t header[12] = {'R', 'Z', '5', '0', '5', 'J'};
    put_u16(header + 6, static_cast<unsigned>(image.width));
    put_u16(header + 8, static_cast<unsigned>(image.height));
    put_u16(header + 10, 24);
    bool ok = std::fwrite(header, 1, sizeof header, f) == sizeof header &&
              std::fwrite(image.rgb.data(), 1, image.rgb.size(), f) == image.rgb.size();
    int saved = errno;
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        error = std::string("cannot write: ") + std::strerror(saved);
        std::remove(path.c_str());
    }
    return ok;
}

MappedFile::~MappedFile() {
    if (mapped_) munmap(const_cast<uint8_t*>(data_), size_);
}

bool MappedFile::open(const char* path, std::string& error) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "not a regular file";
        ::close(fd);
        return false;
    }
    size_ = static_cast<size_t>(st.st_size);
    if (size_ > 0) {
        void* p = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
        if (p == MAP_FAILED) {
            error = std::strerror(errno);
            ::close(fd);
            return false;
        }
        data_ = static_cast<const uint8_t*>(p);
        mapped_ = true;
    }
    ::close(fd);
    return true;
}

namespace {

// One line on standard error: "PROGRAM: FILE: REASON", control characters of the file
// name shown as '?' so the message stays on one line.
void report(const char* program, const char* file, const std::string& reason) {
    std::string shown = file;
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    std::fprintf(stderr, "%s: %s: %s\n", program, shown.c_str(), reason.c_str());
}

}  // namespace

int converter_main(int argc, char** argv, const char* program, const char* option, const char* usage_note,
                   ReadImageFn read_image) {
    const bool option_ok = argc == 4 || (argc == 5 && option != nullptr && std::strcmp(argv[4], option) == 0);
    if (argc < 4 || argc > 5 || std::strcmp(argv[1], "LV887SP") != 0 || !option_ok) {
        std::fprintf(stderr, "usage: %s LV887SP INPUT OUTPUT.RZP%s%s%s\n%s\n", program, option ? " [" : "",
                     option ? option : "", option ? "]" : "", usage_note);
        return 2;
    }
    RgbImage image;
    std::string error;
    if (!read_image(argv[2], image, error)) {
        report(program, argv[2], error);
        return 1;
    }
    if (!write_rzp(argv[3], image, error)) {
        report(program, argv[3], error);
        return 1;
    }
    return 0;
}
