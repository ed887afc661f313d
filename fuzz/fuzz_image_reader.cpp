// Fuzz targets of the converters' image readers, one program per reader: the bytes are
// a whole file. A decoded image must have a size the encoder takes and exactly its
// pixels, and every pixel byte is read once, as the ".RZP" writer would.
// FUZZ_READER names the reader (read_bmp, read_tiff or read_pnm).
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "image_readers.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RgbImage image;
    std::string error;
    if (!FUZZ_READER(data, size, image, error)) {
        fuzz::check(!error.empty(), "a refused file comes with a reason");
        return 0;
    }
    fuzz::check(image.width >= 1 && image.width <= kMaxSide && image.height >= 1 && image.height <= kMaxSide,
                "sides in 1..32767");
    fuzz::check(image.rgb.size() == static_cast<size_t>(image.width) * image.height * 3, "three bytes a pixel");
    unsigned sum = 0;
    for (uint8_t b : image.rgb) sum += b;
    volatile unsigned sink = sum;
    (void)sink;
    return 0;
}
