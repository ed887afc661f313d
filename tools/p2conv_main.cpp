// P2CONV.EXE: converts a Netpbm image (PBM, PGM, PPM or PAM, plain or raw) into an
// ".RZP" file for tk.
//   P2CONV.EXE LV887SP INPUT.P2 OUTPUT.RZP [-H]
// "-H" is the option tk calls it with: the input's own header gives the format and
// size. It is also the behaviour without it.
#include "image_readers.h"

int main(int argc, char** argv) {
    return converter_main(argc, argv, "P2CONV.EXE", "-H",
                          "Converts a PBM, PGM, PPM or PAM image (plain or raw, any maxval) into an .RZP\n"
                          "file; a PAM alpha plane is composited onto white. -H (what tk passes) takes\n"
                          "the format and size from the input's own header.",
                          read_pnm_file);
}
