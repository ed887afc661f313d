// Fuzz target: a whole encode of a small raw image through the library's interface, its
// options taken from the bytes. Layout of the bytes:
//   0  width - 1 (mod 64)          1  height - 1 (mod 64)
//   2  bits 0-1: 1x1, 2x1, 2x2 or monochrome; bit 2: -2; bit 3: -r; bit 4: -i;
//      bit 5: -p; bit 6: -p with a width; bit 7: -c
//   3  quality - 1 (mod 100)       4  thumbnail width (0 taken as 1)
//   5  bits 0-1: size from ".FAL", ".IPR" or an ".RZP" header (3: ".FAL");
//      bit 2: the pixel bytes are the rest as given (possibly short or long) instead of
//      the rest repeated to the exact size; bits 3-4: spare bytes after each row of the
//      image in memory
//   6  comment length (taken from the front of the rest)
//   then the comment, then the pixel bytes.
// The file is encoded with tk_encode_file. A finished run must leave exactly the output
// file next to the inputs, and a decoder must read it without complaint at the right
// size; a run that ends early must come back with a disk error or a refusal and leave
// no output and no temporary file. An input file of exactly 48 bytes counts as absent.
// When the file holds exactly the image's pixels, tk_encode_to_memory of the same
// pixels must end the same way and give the same bytes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "jpeg_check.h"
#include "tk/tk.h"

namespace {

constexpr int kMaxSide = 64;
constexpr char kTrailer[] = "kel/pum/DOS";
// A file of this size is taken for a missing one (the name is completed to ".Q0").
constexpr size_t kAbsentFileSize = 48;

tk_encoder* encoder = nullptr;

std::string pixel_bytes(const uint8_t* rest, size_t size, size_t wanted, bool as_given) {
    if (as_given) return std::string(reinterpret_cast<const char*>(rest), size);
    std::string pixels(wanted, '\0');
    if (size > 0)
        for (size_t i = 0; i < wanted; ++i) pixels[i] = static_cast<char>(rest[i % size]);
    return pixels;
}

std::string le16(int v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF)}; }

// The pixels as an image in memory, `spare` bytes of filler after each row.
std::vector<unsigned char> memory_rows(const std::string& pixels, int width, int height, size_t spare) {
    const size_t row = static_cast<size_t>(width) * 3;
    std::vector<unsigned char> rows((row + spare) * height, 0xA5);
    for (int y = 0; y < height; ++y) std::copy_n(pixels.data() + y * row, row, rows.data() + y * (row + spare));
    return rows;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::init();
    encoder = tk_encoder_create();
    fuzz::check(encoder != nullptr, "an encoder is made");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Bytes in(data, size);
    const int width = in.byte() % kMaxSide + 1;
    const int height = in.byte() % kMaxSide + 1;
    const uint8_t flags = in.byte();
    const int quality = in.byte() % 100 + 1;
    const int thumbnail_width = in.byte();
    const uint8_t source = in.byte();
    const size_t comment_length = in.byte();

    tk_options options;
    tk_options_init(&options);
    const bool monochrome = (flags & 3) == 3;
    options.monochrome = monochrome;
    options.sampling = (flags & 3) == 0 ? 1 : (flags & 3) == 2 ? 4 : 2;
    options.two_pass = (flags & 4) != 0;
    options.restart = (flags & 8) != 0;
    options.option_record = (flags & 16) != 0;
    if ((flags & 32) != 0) options.thumbnail = (flags & 64) == 0 ? TK_THUMBNAIL_AUTO : std::max(thumbnail_width, 1);
    options.quality = quality;
    options.keep_name_case = 1;

    fuzz::clear_scratch();
    const bool rzp = (source & 3) == 2;
    const std::string input = fuzz::scratch_file(rzp ? "img.RZP" : "img.RGB");
    const std::string output = fuzz::scratch_file("out.jpg");
    const std::string comment(reinterpret_cast<const char*>(in.rest()), std::min(comment_length, in.rest_size()));
    const size_t wanted = static_cast<size_t>(width) * height * 3;
    const std::string pixels = pixel_bytes(in.rest() + comment.size(), in.rest_size() - comment.size(), wanted,
                                           (source & 4) != 0);
    const std::string size_text = std::to_string(width) + " " + std::to_string(height) + " 0 0\n";
    const std::string file = rzp ? "RZ505J" + le16(width) + le16(height) + le16(24) + pixels : pixels;
    fuzz::write_file(input, file);
    if ((source & 3) == 1)
        fuzz::write_file(fuzz::scratch_file("img.IPR"), size_text);
    else if (!rzp)
        fuzz::write_file(fuzz::scratch_file("img.FAL"), "F_ALL(V1.00)\n" + size_text);
    if ((flags & 128) != 0) {
        options.comment = comment.data();
        options.comment_length = comment.size();
    }
    const std::string inputs_before = fuzz::list_scratch();

    const tk_status status = tk_encode_file(encoder, &options, input.c_str(), output.c_str());
    fuzz::check(tk_encoder_status(encoder) == status, "the encoder keeps the status it returned");
    const bool absent = file.size() == kAbsentFileSize;
    if (status != TK_OK) {
        fuzz::check(status == TK_IO_ERROR || status == TK_REFUSED || status == TK_INVALID_ARGUMENT ||
                        (status == TK_FILE_NOT_FOUND && absent),
                    "an early end is a disk error or a refusal");
        fuzz::check(*tk_encoder_message(encoder) != '\0', "a failure comes with a message");
        fuzz::check(status != TK_IO_ERROR || tk_encoder_errno(encoder) != 0, "a disk error comes with its errno");
        fuzz::check(fuzz::list_scratch() == inputs_before, "a failed run leaves no output and no temporary file");
        if (status == TK_FILE_NOT_FOUND) return 0;
    } else {
        fuzz::check(!absent, "a file of 48 bytes counts as absent");
        fuzz::check(fuzz::list_scratch() == inputs_before + "out.jpg ", "a finished run leaves exactly its output");
    }
    if (status == TK_OK) {
        const std::string jpeg = fuzz::read_file(output);
        fuzz::check(jpeg.size() > 2 + sizeof kTrailer && jpeg.compare(0, 2, "\xFF\xD8") == 0,
                    "the file starts with SOI");
        fuzz::check(jpeg.compare(jpeg.size() - (sizeof kTrailer - 1), std::string::npos, kTrailer) == 0,
                    "the file ends with the trailer");
        const jpegcheck::Layout layout = jpegcheck::parse(jpeg);
        fuzz::check(layout.ok, "the segments parse");
        const jpegcheck::Decoded decoded = jpegcheck::decode(jpeg);
        fuzz::check(decoded.ok && decoded.warnings == 0, "a decoder reads the file without complaint");
        fuzz::check(decoded.width == width && decoded.height == height, "the decoded size is the image size");
        fuzz::check(decoded.components == (monochrome ? 1 : 3), "the decoded component count");
    }

    // The same pixels from memory.
    if (pixels.size() != wanted) return 0;
    const size_t spare = source >> 3 & 3;
    const std::vector<unsigned char> rows = memory_rows(pixels, width, height, spare);
    const tk_image image{rows.data(), static_cast<size_t>(width) * 3 + spare, width, height};
    unsigned char* bytes = nullptr;
    size_t length = 0;
    const tk_status memory_status = tk_encode_to_memory(encoder, &options, &image, &bytes, &length);
    fuzz::check(memory_status == status, "the memory encode ends as the file encode");
    if (status == TK_OK)
        fuzz::check(std::string(reinterpret_cast<const char*>(bytes), length) == fuzz::read_file(output),
                    "the memory encode gives the file's bytes");
    else
        fuzz::check(bytes == nullptr && length == 0, "a failed memory encode gives no bytes");
    tk_free(bytes);
    return 0;
}
