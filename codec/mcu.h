// Colour conversion, the samples of one MCU and the component description.
#pragma once
#include <cstdint>

inline constexpr int kBlockSetBlocks = 11;
inline constexpr int kMaxComponents = 4;

// Blocks of one MCU: 64 signed 16-bit values each, natural order (8 * row + column).
using McuSamples = int16_t[kBlockSetBlocks][64];

struct ComponentSpec {
    uint8_t id = 0;             // 1 = Y, 2 = Cb, 3 = Cr
    int16_t h = 0;              // horizontal sampling factor
    int16_t v = 0;              // vertical sampling factor
    int16_t quant_selector = 0; // 0 luminance table, 1 chrominance table
    int16_t dc_selector = 0;    // DC Huffman class-and-id: 0 or 1
    int16_t ac_selector = 0;    // AC Huffman class-and-id: 0x10 or 0x11
};

// i << SampleShift for i = 0..255.
extern int16_t SampleTable[256];

// Q15 colour factors.
struct ColourConstants {
    int16_t y_from_r;  // 0.299 -> 9798
    int16_t y_from_g;  // 0.587 -> 19235
    int16_t y_from_b;  // 0.114 -> 3736
    int16_t cb_scale;  // 0.5 / (1 - 0.114) -> 18492
    int16_t cr_scale;  // 0.5 / (1 - 0.299) -> 23372
};
extern ColourConstants colour_constants;

// One pixel converted: level-shifted luminance and centred chrominance.
struct ConvertedPixel {
    int16_t y;
    int16_t cb;
    int16_t cr;
};

// Mean of the chrominance of two horizontal neighbours (2x1 mode) and of a 2x2 group
// (2x2 mode) from their 16-bit sum: floor((s + 1) / 2) and floor((s + 2) / 4).
inline int16_t chroma_average_2(int16_t sum) { return static_cast<int16_t>((sum + 1) >> 1); }
inline int16_t chroma_average_4(int16_t sum) { return static_cast<int16_t>((sum + 2) >> 2); }

void init_colour_conversion();
// Of the pixel at `rgb` (R, G, B).
ConvertedPixel convert_pixel(const uint8_t* rgb);
int16_t convert_pixel_luma(const uint8_t* rgb);  // its luminance alone

class RowSource;
// The MCU at (column, row) into `blocks`, its pixels fetched one by one from `source`.
void assemble_mcu_mono(RowSource& source, McuSamples& blocks, int16_t column, int16_t row);
void assemble_mcu_h1v1(RowSource& source, McuSamples& blocks, int16_t column, int16_t row);
void assemble_mcu_h2v1(RowSource& source, McuSamples& blocks, int16_t column, int16_t row);
void assemble_mcu_h2v2(RowSource& source, McuSamples& blocks, int16_t column, int16_t row);

// The component list of a mode: one component for monochrome, else Y with the sampling
// factors of `sampling` (1: 1x1, 2: 2x1, 4: 2x2) and Cb, Cr at 1x1. Returns the count.
int component_list(bool monochrome, int sampling, ComponentSpec (&components)[kMaxComponents]);
