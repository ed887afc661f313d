// Netpbm decoding through libnetpbm: plain and raw PBM, PGM and PPM, and PAM, with any
// maxval. Samples are scaled to 8 bits with rounding; a PAM opacity plane is composited
// onto white. Only the first image of a file is read, one row at a time.
//
// libnetpbm reports a malformed file by calling its error routine, which would end the
// process; it is made to jump back here instead. The functions the jump crosses hold no
// C++ objects, only plain values, so nothing is skipped that needs destroying.
#include <netpbm/pam.h>

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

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

// Samples of 0..maxval scaled to 8 bits with rounding, looked up: a division for every
// sample would make the conversion the slow step.
class Scale {
public:
    explicit Scale(sample maxval) : maxval_(maxval) {
        if (maxval > kLargestTable) return;
        table_.resize(maxval + 1);
        for (sample v = 0; v <= maxval; ++v) table_[v] = compute(v);
    }
    uint8_t operator()(sample v) const {
        if (v > maxval_) v = maxval_;
        return table_.empty() ? compute(v) : table_[v];
    }

private:
    static constexpr sample kLargestTable = 65535;
    uint8_t compute(sample v) const {
        return static_cast<uint8_t>((static_cast<uint64_t>(v) * 255 + maxval_ / 2) / maxval_);
    }
    sample maxval_;
    std::vector<uint8_t> table_;
};

// Converts one row of tuples into R, G, B bytes.
void convert_row(const struct pam* pam, const Scale& scale, tuple* row, uint8_t* out) {
    const bool colour = pam->depth >= 3;
    const bool opacity = pam->have_opacity != 0 && pam->opacity_plane < pam->depth;
    for (int x = 0; x < pam->width; ++x, out += 3) {
        const tuple t = row[x];
        const uint8_t grey = scale(t[0]);
        out[0] = grey;
        out[1] = colour ? scale(t[1]) : grey;
        out[2] = colour ? scale(t[2]) : grey;
        if (!opacity) continue;
        const unsigned alpha = scale(t[pam->opacity_plane]);
        if (alpha != 255)
            for (int c = 0; c < 3; ++c) out[c] = over_white(out[c], alpha);
    }
}

// Reads the rows one by one and hands them on in bands. False when libnetpbm refused
// the file (`last_message` says why) or the sink refused the rows (`sink_failed`).
bool read_rows(const struct pam* pam, const Scale& scale, RowBand& band, bool& sink_failed) {
    tuple* volatile row = pnm_allocpamrow(pam);
    jmp_buf jump;
    jmp_buf* saved = nullptr;
    pm_setjmpbufsave(&jump, &saved);
    if (setjmp(jump) != 0) {
        pm_setjmpbuf(saved);
        pnm_freepamrow(row);
        return false;
    }
    bool ok = true;
    for (int y = 0; y < pam->height && ok; ++y) {
        pnm_readpamrow(pam, row);
        uint8_t* out = band.next();
        ok = out != nullptr;
        if (ok) {
            convert_row(pam, scale, row, out);
            ok = band.commit();
        }
    }
    pm_setjmpbuf(saved);
    pnm_freepamrow(row);
    sink_failed = !ok;
    return ok;
}

bool read_stream(FILE* f, RowSink& sink, std::string& error) {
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
    error = check_image_size(pam.width, pam.height);
    if (!error.empty()) return false;
    if (!sink.start(pam.width, pam.height)) {
        error = kSinkFailed;
        return false;
    }
    const Scale scale(pam.maxval);
    RowBand band(sink, pam.width, pam.height, false);
    bool sink_failed = false;
    if (!read_rows(&pam, scale, band, sink_failed)) {
        error = sink_failed ? kSinkFailed : last_message[0] != '\0' ? last_message : "cannot read the image rows";
        return false;
    }
    return true;
}

}  // namespace

bool read_pnm(const uint8_t* data, size_t size, RowSink& sink, std::string& error) {
    if (size == 0) {
        error = "empty file";
        return false;
    }
    FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (f == nullptr) {
        error = std::strerror(errno);
        return false;
    }
    const bool ok = read_stream(f, sink, error);
    std::fclose(f);
    return ok;
}

bool read_pnm_file(const char* path, RowSink& sink, std::string& error) {
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) {
        error = std::strerror(errno);
        return false;
    }
    const bool ok = read_stream(f, sink, error);
    std::fclose(f);
    return ok;
}
