// Fuzz targets of the converters' image readers, one program per reader: the bytes are
// a whole file. A decoded picture must have a size the encoder takes, and its blocks
// must lie inside it and cover every pixel exactly once; every pixel byte is read once,
// as the ".RZP" writer would.
// FUZZ_READER names the reader (read_bmp, read_tiff or read_pnm).
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "image_readers.h"

namespace {

class CheckingSink : public RowSink {
public:
    bool start(int width, int height) override {
        fuzz::check(!started_, "one start");
        fuzz::check(width >= 1 && width <= kMaxSide && height >= 1 && height <= kMaxSide, "sides in 1..32767");
        started_ = true;
        width_ = width;
        covered_.assign(static_cast<size_t>(height), 0);
        return true;
    }
    bool put(int y, int rows, int x, int count, const uint8_t* rgb, size_t stride) override {
        fuzz::check(started_, "pixels after the start");
        fuzz::check(y >= 0 && rows >= 1 && static_cast<size_t>(y) + rows <= covered_.size(), "rows inside");
        fuzz::check(x >= 0 && count >= 1 && x + count <= width_, "columns inside");
        fuzz::check(stride >= static_cast<size_t>(count) * 3, "rows do not overlap");
        unsigned sum = 0;
        for (int r = 0; r < rows; ++r) {
            covered_[static_cast<size_t>(y + r)] += count;
            for (size_t i = 0; i < static_cast<size_t>(count) * 3; ++i) sum += rgb[r * stride + i];
        }
        volatile unsigned sink = sum;
        (void)sink;
        return true;
    }
    void check_complete() const {
        fuzz::check(started_, "a decoded picture was started");
        for (int64_t c : covered_) fuzz::check(c == width_, "every pixel exactly once");
    }

private:
    bool started_ = false;
    int width_ = 0;
    std::vector<int64_t> covered_;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CheckingSink sink;
    std::string error;
    if (!FUZZ_READER(data, size, sink, error)) {
        fuzz::check(!error.empty(), "a refused file comes with a reason");
        return 0;
    }
    sink.check_complete();
    return 0;
}
