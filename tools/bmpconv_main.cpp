// BMPCONV.EXE: converts a BMP image into an ".RZP" file for tk.
//   BMPCONV.EXE LV887SP INPUT.BMP OUTPUT.RZP
#include "image_readers.h"

int main(int argc, char** argv) {
    return converter_main(argc, argv, "BMPCONV.EXE", nullptr,
                          "Converts a BMP image (any header, palette, bit fields or RLE) into an .RZP file.",
                          read_bmp_file);
}
