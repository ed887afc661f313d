// The image decoders of the converter programs. Each takes a file (or the same bytes in
// memory, for fuzzing) and delivers a top-down 8-bit RGB picture to a RowSink band by
// band, or returns false with a one-line reason. None of them ends the process or
// prints anything, and none holds more than a few bands of rows (for TIFF files, a strip
// or a tile row) at a time.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "converter_common.h"

// BMP: headers of 12, 16, 40, 52, 56, 64, 108 and 124 bytes; 1-, 4- and 8-bit palettes;
// 16-, 24- and 32-bit pixels with the default masks or bit fields; RLE4 and RLE8;
// bottom-up and top-down rows. An alpha channel (bit fields with an alpha mask that is
// not zero everywhere) is composited onto white.
bool read_bmp(const uint8_t* data, size_t size, RowSink& sink, std::string& error);
bool read_bmp_file(const char* path, RowSink& sink, std::string& error);

// TIFF through libtiff: strips and tiles, chunky and planar; every photometry its RGBA
// interface converts, and CMYK of 16 bits besides; the first image of the file, turned
// to top-left orientation; alpha composited onto white.
bool read_tiff(const uint8_t* data, size_t size, RowSink& sink, std::string& error);
bool read_tiff_file(const char* path, RowSink& sink, std::string& error);

// Netpbm (PBM, PGM, PPM, PAM; plain or raw; any maxval) through libnetpbm: the first
// image of the file; a PAM alpha plane composited onto white.
bool read_pnm(const uint8_t* data, size_t size, RowSink& sink, std::string& error);
bool read_pnm_file(const char* path, RowSink& sink, std::string& error);
