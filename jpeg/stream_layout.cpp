// Placeholder until the stream layout lands.
#include "stream_layout.h"

bool small_image = false;
int16_t progress_step = 0;
void encode_stream() {}
