// Netpbm decoding through libnetpbm: plain and raw PBM, PGM and PPM, and PAM, with any
// maxval. Samples are scaled to 8 bits with rounding; a PAM opacity plane is composited
// onto white. Only the first image of a file is read.
//
// libnetpbm reports a malformed file by calling its error routine, which would end the
// process; it is made to jump back here instead. The functions the jump crosses hold no
// C++ objects, only plain values, so nothing is skipped that needs destroying.
#include <netpbm/pam.h>

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "image_readers.h"

namespace {

char last_message[512];

// How much of struct pam the reader asks libnetpbm to fill: up to and including the
// opacity plane. Computed with offsetof, since the library's own size macro takes a
// member's address through a null pointer, which is undefined behaviour.
constexpr unsigned kPamSize = offsetof(struct pam, opacity_plane) + sizeof(pam::opacity_plane);

void on_error(const char* message) {
    std::snprintf(last_message, sizeof last_message, "%s", message);
    // libnetpbm's messages may end with a line feed; the report is one line.
    const size_t n = std::strlen(last_message);
    if (n > 0 && last_message[n - 1] == '\n') last_message[n - 1] = '\0';
}
void on_message(const char*) {}

void init_netpbm() {
    static bool done = false;
    if (done) return;
    done = true;
    pm_init("P2CONV.EXE", 0);
    pm_setusererrormsgfn(on_error);
    pm_setusermessagefn(on_message);
}

// Reads the header into *pam. False when libnetpbm refused the file.
bool read_header(FILE* f, struct pam* pam) {
    jmp_buf jump;
    jmp_buf* saved = nullptr;
    pm_setjmpbufsave(&jump, &saved);
    if (setjmp(jump) != 0) {
        pm_setjmpbuf(saved);
        return false;
    }
    pnm_readpaminit(f, pam, kPamSize);
    pm_setjmpbuf(saved);
    return true;
}

unsigned scale(sample v, sample maxval) {
    if (v > maxval) v = maxval;
    return static_cast<unsigned>((static_cast<uint64_t>(v) * 255 + maxval / 2) / maxval);
}

// Converts one row of tuples into R, G, B bytes.
void convert_row(const struct pam* pam, tuple* row, uint8_t* out) {
    const bool colour = pam->depth >= 3;
    const bool opacity = pam->have_opacity != 0 && pam->opacity_plane < pam->depth;
    for (int x = 0; x < pam->width; ++x, out += 3) {
        const tuple t = row[x];
        const unsigned grey = scale(t[0], pam->maxval);
        unsigned rgb[3] = {grey, grey, grey};
        if (colour) {
            rgb[1] = scale(t[1], pam->maxval);
            rgb[2] = scale(t[2], pam->maxval);
        }
        const unsigned alpha = opacity ? scale(t[pam->opacity_plane], pam->maxval) : 255;
        for (int c = 0; c < 3; ++c) out[c] = alpha == 255 ? static_cast<uint8_t>(rgb[c]) : over_white(rgb[c], alpha);
    }
}

// Reads every row into `out` (width * height * 3 bytes). False when libnetpbm refused.
bool read_rows(const struct pam* pam, uint8_t* out) {
    tuple* volatile row = pnm_allocpamrow(pam);
    jmp_buf jump;
    jmp_buf* saved = nullptr;
    pm_setjmpbufsave(&jump, &saved);
    if (setjmp(jump) != 0) {
        pm_setjmpbuf(saved);
        pnm_freepamrow(row);
        return false;
    }
    for (int y = 0; y < pam->height; ++y) {
        pnm_readpamrow(pam, row);
        convert_row(pam, row, out + static_cast<size_t>(y) * pam->width * 3);
    }
    pm_setjmpbuf(saved);
    pnm_freepamrow(row);
    return true;
}

bool read_stream(FILE* f, RgbImage& image, std::string& error) {
    init_netpbm();
    last_message[0] = '\0';
    struct pam pam;
    std::memset(&pam, 0, sizeof pam);
    if (!read_header(f, &pam)) {
        error = last_message[0] != '\0' ? last_message : "not a Netpbm image";
        return false;
    }
    if (pam.maxval == 0) {
        error = "invalid maxval 0";
        return false;
    }
    if (pam.depth < 1) {
        error = "image has no channels";
        return false;
    }
    if (!allocate_image(image, pam.width, pam.height, error)) return false;
    if (!read_rows(&pam, image.rgb.data())) {
        error = last_message[0] != '\0' ? last_message : "cannot read the image rows";
        image = RgbImage{};
        return false;
    }
    return true;
}

}  // namespace

bool read_pnm(const uint8_t* data, size_t size, RgbImage& image, std::string& error) {
    if (size == 0) {
        error = "empty file";
        return false;
    }
    FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (f == nullptr) {
        error = std::strerror(errno);
        return false;
    }
    const bool ok = read_stream(f, image, error);
    std::fclose(f);
    return ok;
}

bool read_pnm_file(const char* path, RgbImage& image, std::string& error) {
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) {
        error = std::strerror(errno);
        return false;
    }
    const bool ok = read_stream(f, image, error);
    std::fclose(f);
    return ok;
}
