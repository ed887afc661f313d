// The image decoders of the converter programs. Each takes a file (or the same bytes in
// memory, for fuzzing and tests) and gives a top-down 8-bit RGB image, or false with a
// one-line reason. None of them ends the process or prints anything.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "converter_common.h"

// BMP: headers of 12, 16, 40, 52, 56, 64, 108 and 124 bytes; 1-, 4- and 8-bit palettes;
// 16-, 24- and 32-bit pixels with the default masks or bit fields; RLE4 and RLE8;
// bottom-up and top-down rows. An alpha channel (bit fields with an alpha mask that is
// not zero everywhere) is composited onto white.
bool read_bmp(const uint8_t* data, size_t size, RgbImage& image, std::string& error);
bool read_bmp_file(const char* path, RgbImage& image, std::string& error);

// TIFF through libtiff's RGBA interface: every layout and photometric interpretation it
// supports; the first image of the file; alpha composited onto white.
bool read_tiff(const uint8_t* data, size_t size, RgbImage& image, std::string& error);
bool read_tiff_file(const char* path, RgbImage& image, std::string& error);

// Netpbm (PBM, PGM, PPM, PAM; plain or raw; any maxval) through libnetpbm: the first
// image of the file; a PAM alpha plane composited onto white.
bool read_pnm(const uint8_t* data, size_t size, RgbImage& image, std::string& error);
bool read_pnm_file(const char* path, RgbImage& image, std::string& error);
