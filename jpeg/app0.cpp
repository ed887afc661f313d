// JFIF APP0 segment. (The preview thumbnail arrives with its own change.)
#include "app0.h"

#include "output_stream.h"

void write_app0() {
    put_word(0xFFE0);
    put_word(16);  // length: itself, identifier (5), version (2), units, densities (4), tw, th
    for (uint8_t b : {0x4A, 0x46, 0x49, 0x46, 0x00}) put_byte(b);  // "JFIF\0"
    put_word(0x0101);  // version 1.01
    put_byte(0);       // no units: the densities give the aspect ratio
    put_word(1);
    put_word(1);
    put_word(0);       // no thumbnail
}
