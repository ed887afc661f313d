// Test helpers that look inside a JPEG file: its marker segments, and its pixels as a
// real decoder (libjpeg) sees them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace jpegcheck {

struct Segment {
    uint8_t marker = 0;       // the byte after 0xFF
    size_t offset = 0;        // of the 0xFF
    uint16_t length = 0;      // the length field; 0 for markers without one
    std::string payload;      // bytes after the length field
};

struct Layout {
    std::vector<Segment> segments;  // up to and including SOS, then the RSTn seen in
                                    // the scan, then EOI
    size_t scan_begin = 0;          // first entropy-coded byte
    size_t eoi_offset = 0;
    std::string after_eoi;          // bytes after EOI
    bool ok = false;
    std::string error;
};

Layout parse(const std::string& file);

// Markers of the segments before the scan, in file order (e.g. D8 E0 FE DB C0 C4 ...).
std::vector<uint8_t> header_markers(const Layout& layout);
// Restart markers in the scan, in order (0xD0..0xD7).
std::vector<uint8_t> restart_markers(const Layout& layout);

// The payload of a DHT segment (class and id, 16 code counts, the symbols) that carries
// the standard Huffman table of `class_id` (0x00, 0x01, 0x10, 0x11), as libjpeg's encoder
// sets up its defaults.
std::string standard_dht_payload(uint8_t class_id);

struct Decoded {
    bool ok = false;
    std::string error;
    int warnings = 0;
    int width = 0, height = 0, components = 0;
    std::vector<uint8_t> pixels;  // components per pixel, top row first
};

// With `luma_only` the decoder hands back its luminance plane (one byte per pixel)
// whatever the file's components, so chroma subsampling does not blur the comparison.
Decoded decode(const std::string& file, bool luma_only = false);

// The quantized coefficients of a file as libjpeg reads them, without the inverse
// transform: per component its block grid, its quantizer steps and every block's 64
// coefficients, all in natural order (8 * row + column).
struct ComponentCoefficients {
    int width_in_blocks = 0, height_in_blocks = 0;
    int steps[64] = {};
    std::vector<int16_t> blocks;  // 64 per block, blocks row by row
};
struct Coefficients {
    bool ok = false;
    std::string error;
    int warnings = 0;
    int width = 0, height = 0;
    std::vector<ComponentCoefficients> components;
};

Coefficients read_coefficients(const std::string& file);

// PSNR in dB between two byte arrays of equal size (255 peak); 99 when identical.
double psnr(const std::string& a, const std::vector<uint8_t>& b);
// Luma (BT.601) of raw RGB bytes, one byte per pixel, rounded.
std::string luma_of(const std::string& rgb);

}  // namespace jpegcheck
