// The picture tk-make-scan writes, shared with the tests that check what the converters
// make of it. Cheap enough per pixel to write pictures of hundreds of megapixels in
// seconds; smooth gradients with a little grain, like a scan, and different in every
// channel and at every pixel, so that a swapped channel, a mirrored or a misplaced row
// shows.
#pragma once
#include <cstdint>

namespace scan_pattern {

// Four bits of grain at pixel (x, y), salted per channel.
inline unsigned grain(uint32_t x, uint32_t y, uint32_t salt) {
    return ((x * 0x9E3779B1u) ^ (y * 0x85EBCA77u) ^ (salt * 0xC2B2AE3Du)) >> 28;
}

// Pixel (x, y) of the full-colour picture as R, G, B.
inline void pixel(uint32_t x, uint32_t y, uint8_t* rgb) {
    rgb[0] = static_cast<uint8_t>(x / 8 + y / 16 + grain(x, y, 1));
    rgb[1] = static_cast<uint8_t>((y / 8) ^ (x / 64) ^ grain(x, y, 2));
    rgb[2] = static_cast<uint8_t>(200 - x / 32 - y / 4 + grain(x, y, 3));
}

// The palette picture (the run-length BMP): the index of pixel (x, y), in runs of 16
// pixels with a stretch of grain at the start of every 256.
inline uint8_t index(uint32_t x, uint32_t y) {
    if (x % 256 < 8) return static_cast<uint8_t>(grain(x, y, 4) * 16 + grain(x, y, 5));
    return static_cast<uint8_t>(x / 16 + y / 4);
}

// Colour `i` of that picture's palette as R, G, B.
inline void palette(unsigned i, uint8_t* rgb) {
    rgb[0] = static_cast<uint8_t>(i);
    rgb[1] = static_cast<uint8_t>(i * 3 + 17);
    rgb[2] = static_cast<uint8_t>(255 - i);
}

}  // namespace scan_pattern
