// Fuzz target: a whole encode of a small raw image, in-process, with the options taken
// from the bytes. Layout of the bytes:
//   0  width - 1 (mod 64)          1  height - 1 (mod 64)
//   2  bits 0-1: 1x1, 2x1, 2x2 or monochrome; bit 2: -2; bit 3: -r; bit 4: -i;
//      bit 5: -p; bit 6: -p with a width; bit 7: -c
//   3  quality - 1 (mod 100)       4  thumbnail width (0 taken as 1)
//   5  bits 0-1: size from ".FAL", ".IPR" or an ".RZP" header (3: ".FAL");
//      bit 2: the pixel bytes are the rest as given (possibly short or long) instead of
//      the rest repeated to the exact size
//   6  comment file length (taken from the front of the rest)
//   then the comment file, then the pixel bytes.
// A finished run must leave exactly the output file next to the inputs, and a decoder
// must read it without complaint at the right size; a run that ends early must leave no
// output and no temporary file.
#include <algorithm>
#include <cstdint>
#include <string>

#include "codec/dct.h"
#include "fuzz_support.h"
#include "input/image_info.h"
#include "jpeg_check.h"
#include "codec/mcu.h"
#include "output/output_stream.h"
#include "input/row_reader.h"
#include "app/run_state.h"
#include "app/options.h"
#include "base/run_events.h"
#include "base/settings.h"
#include "encode/file_run.h"
#include "jpeg/stream_layout.h"

namespace {

constexpr int kMaxSide = 64;
constexpr char kTrailer[] = "kel/pum/DOS";

std::string pixel_bytes(const uint8_t* rest, size_t size, size_t wanted, bool as_given) {
    if (as_given) return std::string(reinterpret_cast<const char*>(rest), size);
    std::string pixels(wanted, '\0');
    if (size > 0)
        for (size_t i = 0; i < wanted; ++i) pixels[i] = static_cast<char>(rest[i % size]);
    return pixels;
}

std::string le16(int v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF)}; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::init();
    init_dct_constants();
    init_colour_conversion();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Bytes in(data, size);
    const int width = in.byte() % kMaxSide + 1;
    const int height = in.byte() % kMaxSide + 1;
    const uint8_t flags = in.byte();
    const int quality = in.byte() % 100 + 1;
    const int preview_width = in.byte();
    const uint8_t source = in.byte();
    const size_t comment_length = in.byte();

    fuzz::reset_program_state();
    settings.monochrome = (flags & 3) == 3;
    settings.sampling = static_cast<uint8_t>((flags & 3) == 0 ? 1 : (flags & 3) == 2 ? 4 : 2);
    settings.two_pass = (flags & 4) != 0;
    settings.restart = (flags & 8) != 0;
    settings.parameter_record = (flags & 16) != 0;
    settings.preview = (flags & 32) != 0;
    settings.preview_width_given = settings.preview && (flags & 64) != 0;
    settings.preview_width = static_cast<int16_t>(!settings.preview              ? 0
                                                  : !settings.preview_width_given ? 50
                                                  : preview_width == 0            ? 1
                                                                                  : preview_width);
    settings.comment = (flags & 128) != 0;
    settings.quality = static_cast<uint8_t>(quality);
    settings.auto_upper = false;

    fuzz::clear_scratch();
    const bool rzp = (source & 3) == 2;
    const std::string input = fuzz::scratch_file(rzp ? "img.RZP" : "img.RGB");
    const std::string output = fuzz::scratch_file("out.jpg");
    const std::string comment(reinterpret_cast<const char*>(in.rest()), std::min(comment_length, in.rest_size()));
    const std::string pixels = pixel_bytes(in.rest() + comment.size(), in.rest_size() - comment.size(),
                                           static_cast<size_t>(width) * height * 3, (source & 4) != 0);
    const std::string size_text = std::to_string(width) + " " + std::to_string(height) + " 0 0\n";
    if (rzp)
        fuzz::write_file(input, "RZ505J" + le16(width) + le16(height) + le16(24) + pixels);
    else
        fuzz::write_file(input, pixels);
    if ((source & 3) == 1)
        fuzz::write_file(fuzz::scratch_file("img.IPR"), size_text);
    else if (!rzp)
        fuzz::write_file(fuzz::scratch_file("img.FAL"), "F_ALL(V1.00)\n" + size_text);
    if (settings.comment) {
        settings.comment_file = fuzz::scratch_file("img.doc");
        fuzz::write_file(settings.comment_file, comment);
    }
    const std::string inputs_before = fuzz::list_scratch();
    settings.input_name = input;
    settings.output_name = output;

    bool finished = false;
    OutputStream out;
    try {
        encode_file(out, settings, quiet_events());
        finished = true;
    } catch (const EncodeFailure& e) {
        fuzz::check(e.kind == EncodeFailure::Kind::Disk || e.kind == EncodeFailure::Kind::Refusal,
                    "an early end is a disk error or a refusal");
        run_state.error_recorded = true;
        try {
            fuzz::exit_path_cleanup(out);
        } catch (const EncodeFailure&) {
            fuzz::check(false, "the clean-up lets a failure out");
        }
    }

    if (!finished) {
        fuzz::check(fuzz::list_scratch() == inputs_before, "a failed run leaves no output and no temporary file");
        return 0;
    }
    fuzz::check(fuzz::list_scratch() == inputs_before + "out.jpg ", "a finished run leaves exactly its output");
    const std::string jpeg = fuzz::read_file(output);
    fuzz::check(jpeg.size() > 2 + sizeof kTrailer && jpeg.compare(0, 2, "\xFF\xD8") == 0, "the file starts with SOI");
    fuzz::check(jpeg.compare(jpeg.size() - (sizeof kTrailer - 1), std::string::npos, kTrailer) == 0,
                "the file ends with the trailer");
    const jpegcheck::Layout layout = jpegcheck::parse(jpeg);
    fuzz::check(layout.ok, "the segments parse");
    const jpegcheck::Decoded decoded = jpegcheck::decode(jpeg);
    fuzz::check(decoded.ok && decoded.warnings == 0, "a decoder reads the file without complaint");
    fuzz::check(decoded.width == width && decoded.height == height, "the decoded size is the image size");
    fuzz::check(decoded.components == (settings.monochrome ? 1 : 3), "the decoded component count");
    return 0;
}
