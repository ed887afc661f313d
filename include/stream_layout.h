// Stream layout: the order of the marker segments and the segment writers.
#pragma once
#include <cstdint>

extern bool small_image;        // the image is at most 16 rows high
extern int16_t progress_step;   // rows per progress mark: (height + 19) / 20

void encode_stream();
void write_dqt();
void write_sof0();
void write_dri();
void write_sos();
