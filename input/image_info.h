// ImageInfo and the image-size descriptors (".FAL", ".IPR" side files, ".RZP" header).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct ImageInfo {
    int16_t width = 0;
    int16_t height = 0;
    int header_length = 0;  // bytes before the first pixel: 12 for an ".RZP" header, else 0
    std::vector<std::string> side_files;  // the descriptors read, so the output spares them
};

extern ImageInfo image_info;

// Largest width or height a descriptor may give.
inline constexpr int kMaxImageSide = 32767;

// Fills image_info for `path` and ends the console line begun by open_input with the
// descriptor's mark. Ends the run with "not encodable" when no descriptor gives a size.
void load_image_info(const std::string& path);

// Each returns 0 and sets width/height on success, -1 on any failure (a missing file,
// wrong content, or a size outside 1..32767).
int read_fal_descriptor(const std::string& path, int& width, int& height);
int read_ipr_descriptor(const std::string& path, int& width, int& height);
int read_rzp_header(const std::string& path, int& width, int& height);

// The ".RZP" header: "RZ505J", width, height, bits per pixel (24), little-endian.
inline constexpr char kRzpMagic[6] = {'R', 'Z', '5', '0', '5', 'J'};
inline constexpr int kRzpHeaderLength = 12;
