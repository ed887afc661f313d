#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target: valid inputs of every variant, and a
few near misses, small enough that the fuzzer runs them fast.

    fuzz/make_seeds.py OUTDIR    (one folder per target: OUTDIR/options, ...)

The TIFF seeds are made by graphicsmagick (gm) when it is installed; everything else
is built here byte by byte.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

W, H = 7, 5  # small, odd sides: rows need padding and MCUs reach past the edges


def picture(w=W, h=H):
    """Gradients and a hard edge, R G B per pixel, top row first."""
    out = bytearray()
    for y in range(h):
        for x in range(w):
            out += bytes(((x * 37) & 255, (y * 51) & 255, 255 if x > w // 2 else 16))
    return bytes(out)


def write(folder, name, data):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# --- command lines: arguments joined by NUL -------------------------------------------

def options_seeds(out):
    vectors = [
        [], ["img"], ["img.rgb", "out.jpg"], ["a", "b", "c"],
        ["-s1", "img"], ["-s2", "img"], ["-s4", "img"], ["-s3", "img"], ["-s", "img"], ["-S44", "img"],
        ["-q1", "img"], ["-q100", "img"], ["-q0", "img"], ["-q101", "img"], ["-q75abc", "img"], ["-q", "img"],
        ["-q99999999999999999999", "img"],
        ["-2", "img"], ["-22", "img"], ["-r", "img"], ["-R", "img"], ["-b", "img"], ["-i", "img"],
        ["-c", "img"], ["-cnote.txt", "img"], ["-C", "img.x.rgb"],
        ["-p", "img"], ["-p1", "img"], ["-p255", "img"], ["-p256", "img"], ["-p0", "img"], ["-p12345", "img"],
        ["-na", "img"], ["-NA", "img"], ["-nb", "img"], ["-n", "img"],
        ["-", "img"], ["-x", "img"], ["-s4", "-q90", "-2", "-r", "-b", "-i", "-c", "-p40", "-na", "dir/img.rgb", "o"],
        ["img", "-q10", "out", "-s1"], ["", "img"], ["img", ""], ["x" * 5000], ["img", "d/" + "y" * 4093],
        ["-c" + "z" * 4100, "img"], ["\x82\xa0.rgb"], ["dir.v/img"],
    ]
    for i, v in enumerate(vectors):
        write(out, "argv%02d" % i, b"\0".join(a.encode("latin-1") for a in v))


# --- descriptors: a choice byte (which files, lower-case extension), then the content --

def le16(*values):
    return b"".join(struct.pack("<H", v & 0xFFFF) for v in values)


def descriptor_seeds(out):
    fal, ipr, rzp = 1, 2, 4
    lower = lambda bits: bits << 3
    seeds = [
        (fal, b"F_ALL(V1.00)\n640 480 0 0\n"),
        (fal | lower(fal), b"F_ALL(V1.00) 1 1 0 0"),
        (fal, b"F_ALL(V1.00)X\n32767 32767 -1 +2\n"),
        (fal | ipr, b"F_ALL(V1.00)\n0 480 0 0\n"),
        (fal, b"F_ALL(V1.00)\n640 480 0\n"),
        (fal, b"F_ALL(V2.00)\n640 480 0 0\n"),
        (fal, b"F_ALL(V1.00)\n32768 5 0 0\n"),
        (fal, b"F_ALL(V1.00)\n99999999999999999999 5 0 0\n"),
        (ipr, b"640 480 0 0\n"),
        (ipr | lower(ipr), b"  7\t5\r\n1 1"),
        (ipr, b"7 5 x 9 9"),
        (ipr, b"-7 5 0 0"),
        (ipr, b"7 5"),
        (rzp, b"RZ505J" + le16(640, 480, 24) + b"\0" * 9),
        (rzp | lower(rzp), b"RZ505J" + le16(1, 1, 24)),
        (rzp, b"RZ505J" + le16(32767, 32767, 24)),
        (rzp, b"RZ505J" + le16(0, 480, 24)),
        (rzp, b"RZ505J" + le16(640, 480, 32)),
        (rzp, b"RZ505J" + le16(640, 480)),
        (rzp, b"RZ505K" + le16(640, 480, 24)),
        (fal | ipr | rzp, b"F_ALL(V1.00)\n3 4 0 0\n"),
        (fal | ipr | rzp, b"3 4 5 6"),
        (fal | ipr | rzp, b"RZ505J" + le16(3, 4, 24)),
        (0, b""),
    ]
    for i, (choice, content) in enumerate(seeds):
        write(out, "desc%02d" % i, bytes([choice]) + content)


# --- whole encodes: the header of fuzz_encode.cpp, then comment and pixels -----------

def encode_seeds(out):
    pixels = picture(9, 6)
    i = 0
    for mode in range(4):  # 1x1, 2x1, 2x2, monochrome
        for extra in (0, 4 | 8, 16 | 32, 32 | 64 | 128, 4 | 8 | 16 | 32 | 64 | 128):
            for source in (0, 1, 2):
                header = bytes([9 - 1, 6 - 1, mode | extra, 74, 3, source, 5])
                write(out, "enc%03d" % i, header + b"note\x1a" + pixels)
                i += 1
    # Sizes at the cap, one pixel, a file cut inside a row and one cut at a row end.
    write(out, "enc-big", bytes([63, 63, 1, 49, 0, 0, 0]) + picture(64, 64))
    write(out, "enc-one", bytes([0, 0, 2, 99, 0, 2, 0]) + b"\x80\x40\x20")
    write(out, "enc-cut-row", bytes([8, 5, 1, 49, 0, 4, 0]) + pixels[: 9 * 3 * 3 + 5])
    write(out, "enc-cut-end", bytes([8, 5, 1 | 4 | 32, 49, 0, 4 | 2, 0]) + pixels[: 9 * 3 * 3])


# --- comment segment ---------------------------------------------------------------------

def comment_seeds(out):
    seeds = [
        (1, b"a comment\r\n"), (1, b"ends in EOF\x1a"), (1, b""), (1 | 2, b"\x82\xa0\x82\xa2"),
        (1, b"x" * 2050), (1, b"x" * 2051), (1 | 2, b"y" * 2030), (1, b"z" * 32768),
        (4, b"alice"), (8, b"bob"), (4 | 8, b"carol\0dave"), (4 | 2, b""), (2, b""), (0, b""),
        (2 | 16 | 32 | 64 | 128, b""), (8 | 2, b"u" * 2040),
    ]
    for i, (flags, rest) in enumerate(seeds):
        write(out, "com%02d" % i, bytes([flags, 49, 40 if i % 2 else 0, i % 3]) + rest)


# --- BMP --------------------------------------------------------------------------------

def bmp_file(header_size, bits, rows, palette=b"", compression=0, masks=None, top_down=False, w=W, h=H,
             colours_used=0):
    """A BMP with an info header of header_size bytes; `rows` is the pixel data as stored."""
    if header_size == 12:
        info = struct.pack("<IHHHH", 12, w, h, 1, bits)
    else:
        info = struct.pack("<IiiHHIIiiII", header_size, w, -h if top_down else h, 1, bits, compression,
                           len(rows), 2835, 2835, colours_used, 0)
        extra = b""
        if masks is not None and header_size >= 52:
            extra = struct.pack("<4I", *(list(masks) + [0] * (4 - len(masks))))
        info = (info + extra).ljust(header_size, b"\0")
        if header_size == 16:
            info = struct.pack("<IiiHH", 16, w, h, 1, bits)
    bitfields = b""
    if masks is not None and header_size == 40:
        bitfields = struct.pack("<%dI" % len(masks), *masks)
    offset = 14 + len(info) + len(bitfields) + len(palette)
    body = info + bitfields + palette + rows
    return b"BM" + struct.pack("<IHHI", 14 + len(body), 0, 0, offset) + body


def pad4(row):
    return row + b"\0" * (-len(row) % 4)


def bmp_rows(w, h, pixel_row):
    """Bottom-up rows made by pixel_row(y) (bytes of one row), each padded to 4 bytes."""
    return b"".join(pad4(pixel_row(y)) for y in reversed(range(h)))


def pack_bits(indices, bits):
    out, acc, n = bytearray(), 0, 0
    for v in indices:
        acc = (acc << bits) | v
        n += bits
        if n == 8:
            out.append(acc)
            acc, n = 0, 0
    if n:
        out.append(acc << (8 - n))
    return bytes(out)


def bmp_seeds(out):
    pic = picture()

    def px(x, y):
        i = (y * W + x) * 3
        return pic[i], pic[i + 1], pic[i + 2]

    def palette(n, quad=True):
        entries = [(k * 255 // max(n - 1, 1), (k * 97) & 255, 255 - k * 255 // max(n - 1, 1)) for k in range(n)]
        return b"".join(bytes((b, g, r)) + (b"\0" if quad else b"") for r, g, b in entries)

    def index_row(bits, colours=None):
        colours = colours or 1 << bits
        return lambda y: pack_bits([(x + y) % colours for x in range(W)], bits)

    row24 = lambda y: b"".join(bytes((b, g, r)) for r, g, b in (px(x, y) for x in range(W)))
    row32 = lambda y: b"".join(bytes((b, g, r, 0x80)) for r, g, b in (px(x, y) for x in range(W)))
    row555 = lambda y: b"".join(struct.pack("<H", (r >> 3) << 10 | (g >> 3) << 5 | b >> 3)
                                for r, g, b in (px(x, y) for x in range(W)))
    row565 = lambda y: b"".join(struct.pack("<H", (r >> 3) << 11 | (g >> 2) << 5 | b >> 3)
                                for r, g, b in (px(x, y) for x in range(W)))
    seeds = {}
    for hs in (12, 16, 40, 52, 56, 64, 108, 124):
        seeds["rgb24_h%d" % hs] = bmp_file(hs, 24, bmp_rows(W, H, row24))
    for bits in (1, 4, 8):
        seeds["pal%d" % bits] = bmp_file(40, bits, bmp_rows(W, H, index_row(bits)), palette(1 << bits))
        seeds["pal%d_core" % bits] = bmp_file(12, bits, bmp_rows(W, H, index_row(bits)), palette(1 << bits, False))
    seeds["pal8_short_palette"] = bmp_file(40, 8, bmp_rows(W, H, index_row(8, 8)), palette(8), colours_used=8)
    seeds["rgb16_555"] = bmp_file(40, 16, bmp_rows(W, H, row555))
    seeds["rgb16_565_bitfields"] = bmp_file(40, 16, bmp_rows(W, H, row565), compression=3,
                                            masks=(0xF800, 0x07E0, 0x001F))
    seeds["rgb16_565_v4"] = bmp_file(108, 16, bmp_rows(W, H, row565), compression=3, masks=(0xF800, 0x07E0, 0x001F))
    seeds["rgb32"] = bmp_file(40, 32, bmp_rows(W, H, row32))
    seeds["rgb32_bitfields"] = bmp_file(40, 32, bmp_rows(W, H, row32), compression=3,
                                        masks=(0x00FF0000, 0x0000FF00, 0x000000FF))
    seeds["rgba32_v5"] = bmp_file(124, 32, bmp_rows(W, H, row32), compression=3,
                                  masks=(0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000))
    seeds["rgba32_alphabitfields"] = bmp_file(56, 32, bmp_rows(W, H, row32), compression=6,
                                              masks=(0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000))
    seeds["rgb24_top_down"] = bmp_file(40, 24, b"".join(pad4(row24(y)) for y in range(H)), top_down=True)
    # Run-length: encoded runs, an absolute run, a delta, end of line, end of bitmap.
    # Rows alternate between one encoded run and a run plus an absolute run of three.
    rle8 = b"".join((bytes((W, y)) if y % 2 == 0 else bytes((4, y, 0, 3, 1, 2, 3, 0))) + b"\0\0" for y in range(H))
    rle8_delta = bytes((2, 5, 0, 2, 1, 1, 3, 6, 0, 0)) + b"\0\1"
    seeds["rle8"] = bmp_file(40, 8, rle8 + b"\0\1", palette(256), compression=1)
    seeds["rle8_delta"] = bmp_file(40, 8, rle8_delta, palette(256), compression=1)
    rle4 = b"".join(bytes((W, 0x12 + y)) + b"\0\0" for y in range(H - 1)) + bytes((0, 4, 0x12, 0x34, 2, 0x56)) + b"\0\1"
    seeds["rle4"] = bmp_file(40, 4, rle4, palette(16), compression=2)
    seeds["truncated"] = seeds["rgb24_h40"][:-9]
    seeds["jpeg_inside"] = bmp_file(40, 24, b"\xff\xd8", compression=4)
    for name, data in seeds.items():
        write(out, name + ".bmp", data)


# --- Netpbm -----------------------------------------------------------------------------

def pnm_seeds(out):
    pic = picture()
    grey = bytes(pic[i] for i in range(0, len(pic), 3))
    bits = [1 if g > 128 else 0 for g in grey]
    header = lambda magic, maxval=None: (("%s\n# a comment\n%d %d\n" % (magic, W, H))
                                         + ("%d\n" % maxval if maxval is not None else "")).encode()
    plain = lambda values: (" ".join(str(v) for v in values) + "\n").encode()
    wide = lambda values: b"".join(struct.pack(">H", v * 257) for v in values)
    seeds = {
        "p1": header("P1") + plain(bits),
        "p4": header("P4") + b"".join(pack_bits(bits[y * W:(y + 1) * W], 1) for y in range(H)),
        "p2": header("P2", 255) + plain(grey),
        "p2_maxval_7": header("P2", 7) + plain(g * 7 // 255 for g in grey),
        "p5": header("P5", 255) + grey,
        "p5_16bit": header("P5", 65535) + wide(grey),
        "p3": header("P3", 255) + plain(pic),
        "p6": header("P6", 255) + pic,
        "p6_16bit": header("P6", 65535) + wide(pic),
        "p6_maxval_1000": header("P6", 1000) + b"".join(struct.pack(">H", v * 1000 // 255) for v in pic),
        "p6_two_images": header("P6", 255) + pic + header("P6", 255) + pic,
        "p6_truncated": header("P6", 255) + pic[:-4],
    }
    pam = lambda depth, maxval, tupltype, data: ("P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL %d\nTUPLTYPE %s\nENDHDR\n"
                                                 % (W, H, depth, maxval, tupltype)).encode() + data
    rgba = b"".join(pic[i:i + 3] + bytes((i * 5 & 255,)) for i in range(0, len(pic), 3))
    ga = b"".join(bytes((g, 255 - g)) for g in grey)
    seeds["pam_rgb"] = pam(3, 255, "RGB", pic)
    seeds["pam_rgb_alpha"] = pam(4, 255, "RGB_ALPHA", rgba)
    seeds["pam_grey"] = pam(1, 255, "GRAYSCALE", grey)
    seeds["pam_grey_alpha"] = pam(2, 255, "GRAYSCALE_ALPHA", ga)
    seeds["pam_bw"] = pam(1, 1, "BLACKANDWHITE", bytes(bits))
    seeds["pam_16bit"] = pam(3, 65535, "RGB", wide(pic))
    for name, data in seeds.items():
        write(out, name + ".pnm", data)


# --- TIFF, by graphicsmagick ----------------------------------------------------------------

TIFF_LAYOUTS = {
    "rgb_strips": ["-compress", "None"],
    "rgb_lzw": ["-compress", "LZW"],
    "rgb_zip": ["-compress", "Zip"],
    "rgb_packbits": ["-compress", "RLE"],
    "rgb_tiles": ["-define", "tiff:tile-geometry=16x16"],
    "rgb_planar": ["-interlace", "Plane"],
    "rgb_16bit": ["-depth", "16"],
    "rgb_msb": ["-endian", "MSB"],
    "grey_8bit": ["-type", "Grayscale"],
    "grey_4bit": ["-type", "Grayscale", "-depth", "4"],
    "grey_16bit": ["-type", "Grayscale", "-depth", "16"],
    "palette": ["-type", "Palette", "-colors", "12"],
    "bilevel": ["-type", "Bilevel"],
    "bilevel_group3": ["-type", "Bilevel", "-compress", "Group3"],
    "bilevel_group4": ["-type", "Bilevel", "-compress", "Group4"],
    "cmyk": ["-colorspace", "CMYK"],
    "ycbcr_jpeg": ["-compress", "JPEG", "-quality", "90"],
    "alpha_unassociated": ["-matte", "-operator", "Opacity", "Assign", "40%", "-define", "tiff:alpha=unassociated"],
    "alpha_associated": ["-matte", "-operator", "Opacity", "Assign", "40%", "-define", "tiff:alpha=associated"],
    "bottom_left": ["-orient", "BottomLeft"],
}


def tiff_seeds(out):
    if shutil.which("gm") is None:
        print("make_seeds: gm not found, no TIFF seeds", file=sys.stderr)
        return
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "src.rgb")
        with open(src, "wb") as f:
            f.write(picture(19, 11))
        os.makedirs(out, exist_ok=True)
        for name, options in TIFF_LAYOUTS.items():
            for prefix in ("TIFF", "BIGTIFF") if name == "rgb_strips" else ("TIFF",):
                target = os.path.join(out, "%s_%s.tif" % (prefix.lower(), name))
                subprocess.run(["gm", "convert", "-size", "19x11", "-depth", "8", "rgb:" + src] + options
                               + ["%s:%s" % (prefix, target)], check=True)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    root = sys.argv[1]
    options_seeds(os.path.join(root, "options"))
    descriptor_seeds(os.path.join(root, "descriptors"))
    encode_seeds(os.path.join(root, "encode"))
    comment_seeds(os.path.join(root, "comment"))
    bmp_seeds(os.path.join(root, "bmp"))
    pnm_seeds(os.path.join(root, "pnm"))
    tiff_seeds(os.path.join(root, "tiff"))


if __name__ == "__main__":
    main()
