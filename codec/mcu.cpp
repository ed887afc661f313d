// Colour conversion, MCU assembly and the component list.
//
// Pixels arrive one at a time from the row source (fetch_pixel hands out each one
// as R, G, B). Each is turned into level-shifted luminance and centred chrominance
// with 4 fraction bits, using Q15 products only. The four assemblies lay one MCU's
// samples out in the caller's McuSamples for the monochrome, 1x1, 2x1 and 2x2 modes;
// in the subsampled modes the chrominance blocks first collect the sums of the pixels
// one chrominance sample covers and are averaged in place when the last pixel of the
// group has been added. The component list fixes the mode for the frame header, the
// scan header and the block coder.
#include "codec/mcu.h"

#include <cstring>

#include "base/fixed_point.h"
#include "input/row_reader.h"

// Process-wide: computed once (prepare_encoding) and only read by every encode after.
int16_t SampleTable[256];
ColourConstants colour_constants;

namespace {

int16_t q15_factor(double value) { return static_cast<int16_t>(round_half_away(value)); }

void clear_block_set(McuSamples& blocks) { std::memset(blocks, 0, sizeof blocks); }

// Y before the level shift: the weighted sum of the three scaled channels.
int16_t luma_unshifted(int16_t r, int16_t g, int16_t b) {
    const ColourConstants& k = colour_constants;
    return add16(add16(mul_q15(b, k.y_from_b), mul_q15(g, k.y_from_g)), mul_q15(r, k.y_from_r));
}

// Adds one pixel's chrominance to the accumulators at `index` of the Cb and Cr blocks.
void accumulate_chroma(McuSamples& blocks, int cb_block, int index, const ConvertedPixel& pixel) {
    int16_t& cb = blocks[cb_block][index];
    int16_t& cr = blocks[cb_block + 1][index];
    cb = add16(cb, pixel.cb);
    cr = add16(cr, pixel.cr);
}

// Replaces the sums at `index` of the Cb and Cr blocks by their mean over `pixels`
// (2 or 4) pixels.
void average_chroma(McuSamples& blocks, int cb_block, int index, int pixels) {
    int16_t& cb = blocks[cb_block][index];
    int16_t& cr = blocks[cb_block + 1][index];
    cb = pixels == 2 ? chroma_average_2(cb) : chroma_average_4(cb);
    cr = pixels == 2 ? chroma_average_2(cr) : chroma_average_4(cr);
}

}  // namespace

void init_colour_conversion() {
    colour_constants.y_from_r = q15_factor(0.299 * 32768.0);
    colour_constants.y_from_g = q15_factor(0.587 * 32768.0);
    colour_constants.y_from_b = q15_factor(0.114 * 32768.0);
    colour_constants.cb_scale = q15_factor(0.5 / (1.0 - 0.114) * 32768.0);
    colour_constants.cr_scale = q15_factor(0.5 / (1.0 - 0.299) * 32768.0);
    for (int i = 0; i < 256; ++i) SampleTable[i] = static_cast<int16_t>(i << SampleShift);
}

ConvertedPixel convert_pixel(const uint8_t* rgb) {
    const int16_t r = SampleTable[rgb[0]];
    const int16_t g = SampleTable[rgb[1]];
    const int16_t b = SampleTable[rgb[2]];
    const int16_t y = luma_unshifted(r, g, b);
    // Chrominance is formed from Y before the level shift.
    return {sub16(y, LevelShift), mul_q15(sub16(b, y), colour_constants.cb_scale),
            mul_q15(sub16(r, y), colour_constants.cr_scale)};
}

int16_t convert_pixel_luma(const uint8_t* rgb) {
    const int16_t r = SampleTable[rgb[0]];
    const int16_t g = SampleTable[rgb[1]];
    const int16_t b = SampleTable[rgb[2]];
    return sub16(luma_unshifted(r, g, b), LevelShift);
}

void assemble_mcu_mono(RowSource& source, McuSamples& blocks, int16_t column, int16_t row) {
    clear_block_set(blocks);
    const int x0 = column * 8, y0 = row * 8;
    int n = 0;
    for (int y = y0; y < y0 + 8; ++y) {
        for (int x = x0; x < x0 + 8; ++x) {
            blocks[0][n++] = convert_pixel_luma(source.fetch_pixel(static_cast<int16_t>(x), static_cast<int16_t>(y)));
        }
    }
}

void assemble_mcu_h1v1(RowSource& source, McuSamples& blocks, int16_t column, int16_t row) {
    clear_block_set(blocks);
    const int x0 = column * 8, y0 = row * 8;
    int n = 0;
    for (int y = y0; y < y0 + 8; ++y) {
        for (int x = x0; x < x0 + 8; ++x) {
            const ConvertedPixel pixel =
                convert_pixel(source.fetch_pixel(static_cast<int16_t>(x), static_cast<int16_t>(y)));
            blocks[0][n] = pixel.y;
            blocks[1][n] = pixel.cb;
            blocks[2][n] = pixel.cr;
            ++n;
        }
    }
}

// Two 8x8 luminance blocks side by side; chrominance sample c of a row covers the
// pixels x0 + 2c and x0 + 2c + 1.
void assemble_mcu_h2v1(RowSource& source, McuSamples& blocks, int16_t column, int16_t row) {
    clear_block_set(blocks);
    const int x0 = column * 16, y0 = row * 8;
    for (int half = 0; half < 2; ++half) {
        const int first_x = x0 + 8 * half;
        int n = 0;
        for (int y = y0; y < y0 + 8; ++y) {
            for (int x = first_x; x < first_x + 8; ++x) {
                const ConvertedPixel pixel =
                    convert_pixel(source.fetch_pixel(static_cast<int16_t>(x), static_cast<int16_t>(y)));
                blocks[half][n++] = pixel.y;
                const int index = 8 * (y - y0) + (x - x0) / 2;
                accumulate_chroma(blocks, 2, index, pixel);
                if (x & 1) average_chroma(blocks, 2, index, 2);
            }
        }
    }
}

// Four 8x8 luminance blocks (top left, top right, bottom left, bottom right);
// chrominance sample (r, c) covers the 2x2 pixels from (x0 + 2c, y0 + 2r).
void assemble_mcu_h2v2(RowSource& source, McuSamples& blocks, int16_t column, int16_t row) {
    clear_block_set(blocks);
    const int x0 = column * 16, y0 = row * 16;
    for (int quarter = 0; quarter < 4; ++quarter) {
        const int first_x = x0 + 8 * (quarter & 1);
        const int first_y = y0 + 8 * (quarter >> 1);
        int n = 0;
        for (int y = first_y; y < first_y + 8; ++y) {
            for (int x = first_x; x < first_x + 8; ++x) {
                const ConvertedPixel pixel =
                    convert_pixel(source.fetch_pixel(static_cast<int16_t>(x), static_cast<int16_t>(y)));
                blocks[quarter][n++] = pixel.y;
                const int index = 8 * ((y - y0) / 2) + (x - x0) / 2;
                accumulate_chroma(blocks, 4, index, pixel);
                if ((x & 1) && (y & 1)) average_chroma(blocks, 4, index, 4);
            }
        }
    }
}

int component_list(bool monochrome, int sampling, ComponentSpec (&components)[kMaxComponents]) {
    for (ComponentSpec& c : components) c = ComponentSpec{};
    if (monochrome) {
        components[0] = ComponentSpec{1, 1, 1, 0, 0, 0x10};
        return 1;
    }
    const int16_t h = sampling == 1 ? 1 : 2;
    const int16_t v = sampling > 2 ? 2 : 1;
    components[0] = ComponentSpec{1, h, v, 0, 0, 0x10};
    components[1] = ComponentSpec{2, 1, 1, 1, 1, 0x11};
    components[2] = ComponentSpec{3, 1, 1, 1, 1, 0x11};
    return 3;
}
