// ImageInfo and the image-size descriptors (".FAL", ".IPR" side files, ".RZP" header).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "base/run_events.h"

struct ImageInfo {
    int16_t width = 0;
    int16_t height = 0;
    int header_length = 0;  // bytes before the first pixel: 12 for an ".RZP" header, else 0
    std::vector<std::string> side_files;  // the descriptors read, so the output spares them
};

// Largest width or height a descriptor may give.
inline constexpr int kMaxImageSide = 32767;

// The size of the image in `path` from its descriptor, and the descriptors read; ends
// the console line begun by the row source's open with the descriptor's mark. Refuses
// ("not encodable") when no descriptor gives a size.
class RunEvents;
ImageInfo load_image_info(const std::string& path, RunEvents& events);

// Each returns 0 and sets width/height on success, -1 on any failure (a missing file,
// wrong content, or a size outside 1..32767). The name of a descriptor that was read
// goes into `read`, when given. A stop request `events` tell of while a descriptor's
// bytes are awaited (a FIFO) stops the run.
int read_fal_descriptor(const std::string& path, int& width, int& height, std::vector<std::string>* read = nullptr,
                        RunEvents& events = quiet_events());
int read_ipr_descriptor(const std::string& path, int& width, int& height, std::vector<std::string>* read = nullptr,
                        RunEvents& events = quiet_events());
int read_rzp_header(const std::string& path, int& width, int& height, std::vector<std::string>* read = nullptr,
                    RunEvents& events = quiet_events());

// The ".RZP" header: "RZ505J", width, height, bits per pixel (24), little-endian.
inline constexpr char kRzpMagic[6] = {'R', 'Z', '5', '0', '5', 'J'};
inline constexpr int kRzpHeaderLength = 12;
