/*
 * Splits a JPEG's bytes into its marker segments and decodes files through libjpeg, with libjpeg's
 * errors captured instead of ending the process. parse reads the length-prefixed segments up to
 * SOS, then walks the entropy-coded data for restart markers and EOI; header_markers and
 * restart_markers pick from the resulting list. decode and read_coefficients share
 * read_with_libjpeg, whose error manager jumps back with the formatted message.
 * standard_dht_payload reads libjpeg's default Huffman tables, and psnr and luma_of compare pixel
 * data.
 */
#include "jpeg_check.h"

#include <csetjmp>
#include <cmath>
#include <cstdio>

#include <jpeglib.h>

namespace jpegcheck {

// Each header segment is 0xFF, a marker byte and a two-byte length that counts itself, so a
// segment spans 2 + length bytes. Example: FF DB 00 43 is a 67-byte length, so the payload is 65
// bytes and i advances by 69.
Layout parse(const std::string& f) {
    Layout l;
    auto byte = [&](size_t i) { return static_cast<uint8_t>(f[i]); };
    size_t i = 0;
    if (f.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8) {
        l.error = "no SOI";
        return l;
    }
    // SOI has no length field; it is recorded with length 0 and an empty payload.
    l.segments.push_back({0xD8, 0, 0, {}});
    i = 2;
    while (true) {
        if (i + 4 > f.size() || byte(i) != 0xFF) {
            l.error = "bad marker at " + std::to_string(i);
            return l;
        }
        Segment s;
        s.marker = byte(i + 1);
        s.offset = i;
        s.length = static_cast<uint16_t>(byte(i + 2) << 8 | byte(i + 3));
        // A length below 2 would make a negative payload size; a length past the end of the file
        // is refused before substr reads it.
        if (s.length < 2 || i + 2 + s.length > f.size()) {
            l.error = "bad length at " + std::to_string(i);
            return l;
        }
        s.payload = f.substr(i + 4, s.length - 2u);
        l.segments.push_back(s);
        i += 2 + s.length;
        // SOS ends the header loop; its own header is taken as a segment, and what follows it is
        // entropy-coded data.
        if (s.marker == 0xDA) break;
    }
    l.scan_begin = i;
    // In the scan, FF 00 is a stuffed data byte and FF D0..D7 are restart markers, recorded with
    // length 0; FF D9 ends the parse successfully, and any other marker is an error. Data that
    // ends without FF D9 gives "no EOI".
    while (i + 1 < f.size()) {
        if (byte(i) == 0xFF) {
            const uint8_t m = byte(i + 1);
            if (m == 0x00) {
                i += 2;
                continue;
            }
            if (m >= 0xD0 && m <= 0xD7) {
                l.segments.push_back({m, i, 0, {}});
                i += 2;
                continue;
            }
            if (m == 0xD9) {
                l.segments.push_back({m, i, 0, {}});
                l.eoi_offset = i;
                // Whatever follows EOI is kept so a test can check that the file ends there.
                l.after_eoi = f.substr(i + 2);
                l.ok = true;
                return l;
            }
            l.error = "unexpected marker in scan at " + std::to_string(i);
            return l;
        }
        ++i;
    }
    l.error = "no EOI";
    return l;
}

// Stops at the first SOS, so the restart markers and EOI that parse appends after it are left out.
std::vector<uint8_t> header_markers(const Layout& layout) {
    std::vector<uint8_t> m;
    for (const auto& s : layout.segments) {
        m.push_back(s.marker);
        if (s.marker == 0xDA) break;
    }
    return m;
}

std::vector<uint8_t> restart_markers(const Layout& layout) {
    std::vector<uint8_t> m;
    for (const auto& s : layout.segments)
        if (s.marker >= 0xD0 && s.marker <= 0xD7) m.push_back(s.marker);
    return m;
}

namespace {

// pub must stay the first member: libjpeg hands back cinfo->err, which points at pub, and on_error
// casts it to the whole struct to reach jump and message.
struct ErrorManager {
    jpeg_error_mgr pub;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Replaces libjpeg's default error_exit, which would end the process: the message is formatted
// into the struct, then control jumps back to the setjmp in read_with_libjpeg.
void on_error(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    longjmp(err->jump, 1);
}

// Levels 0 and above are trace messages and are dropped without counting.
void on_message(j_common_ptr cinfo, int level) {
    // Count warnings (level -1) without printing them.
    if (level < 0) cinfo->err->num_warnings++;
}

}  // namespace

// A compressor is created only so jpeg_set_defaults installs its standard tables; nothing is
// compressed. Bit 0x10 of class_id selects AC over DC and the low nibble the table, e.g. 0x11
// reads ac_huff_tbl_ptrs[1]. bits[1..16] count the codes of each length, and their sum is how many
// symbols are copied from huffval.
std::string standard_dht_payload(uint8_t class_id) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    cinfo.in_color_space = JCS_RGB;
    cinfo.input_components = 3;
    jpeg_set_defaults(&cinfo);
    const JHUFF_TBL* table = (class_id & 0x10) ? cinfo.ac_huff_tbl_ptrs[class_id & 0x0F]
                                               : cinfo.dc_huff_tbl_ptrs[class_id & 0x0F];
    std::string payload(1, static_cast<char>(class_id));
    int symbols = 0;
    for (int l = 1; l <= 16; ++l) {
        payload += static_cast<char>(table->bits[l]);
        symbols += table->bits[l];
    }
    payload.append(reinterpret_cast<const char*>(table->huffval), static_cast<size_t>(symbols));
    jpeg_destroy_compress(&cinfo);
    return payload;
}

// Runs `read` on a decompressor that has read the file's header: libjpeg's error ends
// up in result.error, its warnings are counted in result.warnings.
template <class Result, class Read>
Result read_with_libjpeg(const std::string& file, Read read) {
    Result result;
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = on_error;
    err.pub.emit_message = on_message;
    // setjmp returns nonzero only when on_error jumps back; the decompressor is destroyed there to
    // release its memory, and ok stays false.
    if (setjmp(err.jump)) {
        result.error = err.message;
        jpeg_destroy_decompress(&cinfo);
        return result;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(file.data()),
                 static_cast<unsigned long>(file.size()));
    // With TRUE a file holding only tables, and no image, is an error.
    jpeg_read_header(&cinfo, TRUE);
    read(cinfo, result);
    jpeg_finish_decompress(&cinfo);
    // Read after jpeg_finish_decompress, so warnings met at the end of the data are counted too.
    result.warnings = static_cast<int>(err.pub.num_warnings);
    jpeg_destroy_decompress(&cinfo);
    result.ok = true;
    return result;
}

Decoded decode(const std::string& file, bool luma_only) {
    return read_with_libjpeg<Decoded>(file, [luma_only](jpeg_decompress_struct& cinfo, Decoded& d) {
        // Asking for grayscale output makes libjpeg hand back only the luminance plane, so
        // components becomes 1.
        if (luma_only) cinfo.out_color_space = JCS_GRAYSCALE;
        jpeg_start_decompress(&cinfo);
        d.width = static_cast<int>(cinfo.output_width);
        d.height = static_cast<int>(cinfo.output_height);
        d.components = cinfo.output_components;
        d.pixels.resize(static_cast<size_t>(d.width) * d.height * d.components);
        // One scanline per call, written straight into its place in pixels; output_scanline
        // advances with each call.
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW row = d.pixels.data() + static_cast<size_t>(cinfo.output_scanline) * d.width * d.components;
            jpeg_read_scanlines(&cinfo, &row, 1);
        }
    });
}

Coefficients read_coefficients(const std::string& file) {
    return read_with_libjpeg<Coefficients>(file, [](jpeg_decompress_struct& cinfo, Coefficients& c) {
        // jpeg_read_coefficients takes the place of start_decompress and returns one virtual block
        // array per component.
        jvirt_barray_ptr* arrays = jpeg_read_coefficients(&cinfo);
        c.width = static_cast<int>(cinfo.image_width);
        c.height = static_cast<int>(cinfo.image_height);
        for (int ci = 0; ci < cinfo.num_components; ++ci) {
            const jpeg_component_info& info = cinfo.comp_info[ci];
            ComponentCoefficients& out = c.components.emplace_back();
            out.width_in_blocks = static_cast<int>(info.width_in_blocks);
            out.height_in_blocks = static_cast<int>(info.height_in_blocks);
            for (int k = 0; k < 64; ++k) out.steps[k] = info.quant_table->quantval[k];
            out.blocks.reserve(static_cast<size_t>(out.width_in_blocks) * out.height_in_blocks * 64);
            for (JDIMENSION row = 0; row < info.height_in_blocks; ++row) {
                // One block row at a time, read-only (FALSE); each block's 64 coefficients are
                // appended, so blocks lie row by row.
                JBLOCKARRAY blocks = (*cinfo.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&cinfo),
                                                                      arrays[ci], row, 1, FALSE);
                for (JDIMENSION col = 0; col < info.width_in_blocks; ++col)
                    out.blocks.insert(out.blocks.end(), blocks[0][col], blocks[0][col] + 64);
            }
        }
    });
}

double psnr(const std::string& a, const std::vector<uint8_t>& b) {
    // Unequal sizes or empty input give -1, and identical data gives 99, since a zero error has no
    // finite ratio. Example: a mean squared error of 1 gives 10 * log10(65025), about 48.13 dB.
    if (a.size() != b.size() || a.empty()) return -1;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double e = static_cast<double>(static_cast<uint8_t>(a[i])) - b[i];
        sum += e * e;
    }
    if (sum == 0) return 99;
    const double mse = sum / static_cast<double>(a.size());
    return 10 * std::log10(255.0 * 255.0 / mse);
}

std::string luma_of(const std::string& rgb) {
    // Bytes past the last multiple of three are ignored. Example: pure red (255, 0, 0) gives 0.299
    // * 255 = 76.245, rounded to 76.
    std::string y(rgb.size() / 3, '\0');
    for (size_t i = 0; i < y.size(); ++i) {
        const double v = 0.299 * static_cast<uint8_t>(rgb[3 * i]) + 0.587 * static_cast<uint8_t>(rgb[3 * i + 1]) +
                         0.114 * static_cast<uint8_t>(rgb[3 * i + 2]);
        y[i] = static_cast<char>(static_cast<int>(std::lround(v)));
    }
    return y;
}

}  // namespace jpegcheck
