// Fuzz target: the image-size descriptors. The first byte chooses which of the ".FAL",
// ".IPR" and ".RZP" files exist and in which letter case their extension is written
// (the readers fall back to a name differing only in case); the rest of the bytes is
// the content of each. Every reader runs, then load_image_info, which must pick the
// first reader that gives a size, in that order, or end the run.
#include <cstdint>
#include <string>
#include <vector>

#include "base/failure.h"
#include "fuzz_support.h"
#include "input/image_info.h"

namespace {

struct Descriptor {
    const char* upper;
    const char* lower;
    int (*read)(const std::string&, int&, int&, std::vector<std::string>*, RunEvents&);
};

const Descriptor kDescriptors[] = {
    {"img.FAL", "img.fal", read_fal_descriptor},
    {"img.IPR", "img.ipr", read_ipr_descriptor},
    {"img.RZP", "img.rzp", read_rzp_header},
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Bytes in(data, size);
    const uint8_t choice = in.byte();
    fuzz::clear_scratch();
    for (int i = 0; i < 3; ++i) {
        if ((choice >> i & 1) == 0) continue;
        const bool lower = (choice >> (i + 3) & 1) != 0;
        fuzz::write_file(fuzz::scratch_file(lower ? kDescriptors[i].lower : kDescriptors[i].upper), in.rest(),
                         in.rest_size());
    }
    const std::string input = fuzz::scratch_file("img.RGB");

    int first = -1;
    int first_width = 0;
    int first_height = 0;
    for (int i = 0; i < 3; ++i) {
        int width = -7;
        int height = -7;
        const int r = kDescriptors[i].read(input, width, height, nullptr, quiet_events());
        fuzz::check(r == 0 || r == -1, "a reader returns 0 or -1");
        if ((choice >> i & 1) == 0) fuzz::check(r == -1, "no size without a file");
        if (r != 0) continue;
        fuzz::check(width >= 1 && width <= kMaxImageSide && height >= 1 && height <= kMaxImageSide,
                    "sizes in 1..32767");
        if (first < 0) {
            first = i;
            first_width = width;
            first_height = height;
        }
    }

    try {
        const ImageInfo image_info = load_image_info(input, quiet_events());
        fuzz::check(first >= 0, "a size only from a descriptor that gives one");
        fuzz::check(image_info.width == first_width && image_info.height == first_height,
                    "the size of the first descriptor that gives one");
        fuzz::check(image_info.header_length == (first == 2 ? kRzpHeaderLength : 0), "the header length");
    } catch (const EncodeFailure& e) {
        fuzz::check(first < 0 && e.kind == EncodeFailure::Kind::Refusal, "not encodable only without a size");
    }
    return 0;
}
