// TIFCONV.EXE: converts a TIFF image into an ".RZP" file for tk.
//   TIFCONV.EXE LV887SP INPUT.TIF OUTPUT.RZP [L]
// "L" is the option tk calls it with: load the first image of the file, in top-left
// orientation, alpha composited onto white. It is also the behaviour without it.
#include "image_readers.h"

int main(int argc, char** argv) {
    return converter_main(argc, argv, "TIFCONV.EXE", "L",
                          "Converts the first image of a TIFF file into an .RZP file; an alpha channel\n"
                          "is composited onto white. L (what tk passes) loads the image as it is shown.",
                          read_tiff_file);
}
