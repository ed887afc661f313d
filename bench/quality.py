#!/usr/bin/python3
"""Quality against size on real photographs: tk and cjpeg, every mode, decoded by djpeg.

Usage: bench/quality.py TK WORK [PNG]   (bench/quality.sh builds tk and installs what
                                         this needs, then calls it)

The photographs are the colour camera photos that Debian's python3-skimage ships as PNG
files. Each is encoded by tk at qualities 10 to 100 in every mode (-s1, -s2, -s4, -b)
and by cjpeg with its standard tables at -quality 10 to 100 and the same sampling
(-sample 1x1, 2x1, 2x2, -grayscale); every file is decoded with djpeg and compared with
the original: bits per pixel (and kilobytes per million pixels) against PSNR over all
samples and the mean SSIM of skimage. For -b the original is its luminance
(0.299 R + 0.587 G + 0.114 B). The table printed holds the means over the photos; the
chart plots them.

At quality 100 both encoders are also given all-ones quantization tables (tk's own at
-q100), which leaves only the arithmetic of each to tell the files apart.
"""
import os
import subprocess
import sys

import numpy as np
from PIL import Image
import skimage
from skimage.metrics import structural_similarity

PHOTOS = ["astronaut.png", "chelsea.png", "coffee.png", "motorcycle_left.png"]
QUALITIES = [10, 20, 30, 40, 50, 60, 70, 80, 90, 95, 100]
MODES = [  # tk option, cjpeg options, label
    ("-s1", ["-sample", "1x1"], "-s1 (4:4:4)"),
    ("-s2", ["-sample", "2x1"], "-s2 (4:2:2, default)"),
    ("-s4", ["-sample", "2x2"], "-s4 (4:2:0)"),
    ("-b", ["-grayscale"], "-b (grey)"),
]


def run(args, **kw):
    return subprocess.run(args, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)


def decode(jpeg):
    """The file as djpeg (libjpeg) decodes it, as an array of 8-bit samples."""
    ppm = jpeg + ".pnm"
    run(["djpeg", "-pnm", "-outfile", ppm, jpeg])
    return np.asarray(Image.open(ppm)).astype(np.float64)


def measure(jpeg, reference):
    decoded = decode(jpeg)
    pixels = reference.shape[0] * reference.shape[1]
    mse = np.mean((decoded - reference) ** 2)
    psnr = float("inf") if mse == 0 else 10 * np.log10(255.0 ** 2 / mse)
    ssim = structural_similarity(reference, decoded, data_range=255,
                                 channel_axis=2 if reference.ndim == 3 else None)
    return os.path.getsize(jpeg) * 8 / pixels, psnr, ssim


def prepare(work, name):
    """Writes the photo as raw RGB with its .FAL side file and as a PPM; returns the
    colour and the luminance reference."""
    rgb = np.asarray(Image.open(os.path.join(skimage.data_dir, name)).convert("RGB"))
    base = os.path.join(work, os.path.splitext(name)[0])
    h, w = rgb.shape[:2]
    with open(base + ".RGB", "wb") as f:
        f.write(rgb.tobytes())
    with open(base + ".FAL", "w") as f:
        f.write(f"F_ALL(V1.00) {w} {h} 0 0\n")
    Image.fromarray(rgb).save(base + ".ppm")
    grey = np.round(rgb.astype(np.float64) @ np.array([0.299, 0.587, 0.114]))
    return base, rgb.astype(np.float64), grey


def ones_tables(work):
    path = os.path.join(work, "ones.txt")
    with open(path, "w") as f:
        f.write(("1 " * 64 + "\n") * 2)
    return path


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    tk, work = os.path.abspath(sys.argv[1]), sys.argv[2]
    png = sys.argv[3] if len(sys.argv) == 4 else None
    os.makedirs(work, exist_ok=True)
    env = dict(os.environ, TK_USER="")  # no user name in the files: sizes alike for everyone
    results = {}  # (encoder, mode, q) -> list of (bpp, psnr, ssim)
    q100 = []     # (photo, tk psnr, cjpeg islow psnr, cjpeg float psnr) with all-ones tables
    ones = ones_tables(work)
    for photo in PHOTOS:
        base, rgb, grey = prepare(work, photo)
        for tk_opt, cjpeg_opts, _ in MODES:
            reference = grey if tk_opt == "-b" else rgb
            for q in QUALITIES:
                out = f"{base}-tk{tk_opt}-q{q}.jpg"
                run([tk, "-na", tk_opt, f"-q{q}", base + ".RGB", out], env=env, stdin=subprocess.DEVNULL)
                results.setdefault(("tk", tk_opt, q), []).append(measure(out, reference))
                out = f"{base}-cjpeg{tk_opt}-q{q}.jpg"
                run(["cjpeg", "-quality", str(q), *cjpeg_opts, "-outfile", out, base + ".ppm"])
                results.setdefault(("cjpeg", tk_opt, q), []).append(measure(out, reference))
        # Quality 100 with all-ones tables on both sides, grey and 4:4:4.
        row = [photo]
        for tk_opt, cjpeg_opts, reference in (("-b", ["-grayscale"], grey), ("-s1", ["-sample", "1x1"], rgb)):
            row.append(measure(f"{base}-tk{tk_opt}-q100.jpg", reference)[1])
            for dct in ("int", "float"):
                out = f"{base}-ones{tk_opt}-{dct}.jpg"
                run(["cjpeg", "-quality", "100", "-qtables", ones, *cjpeg_opts, "-dct", dct,
                     "-outfile", out, base + ".ppm"])
                row.append(measure(out, reference)[1])
        q100.append(row)

    print(f"Means over {len(PHOTOS)} photos ({', '.join(PHOTOS)}), decoded by djpeg:")
    print(f"{'mode':<5} {'q':>4}  {'tk bpp':>7} {'KB/Mpx':>7} {'PSNR':>6} {'SSIM':>6}   "
          f"{'cjpeg bpp':>9} {'PSNR':>6} {'SSIM':>6}")
    for tk_opt, _, _ in MODES:
        for q in QUALITIES:
            t = np.mean(results[("tk", tk_opt, q)], axis=0)
            c = np.mean(results[("cjpeg", tk_opt, q)], axis=0)
            print(f"{tk_opt:<5} {q:>4}  {t[0]:7.3f} {t[0] * 125:7.0f} {t[1]:6.2f} {t[2]:6.4f}   "
                  f"{c[0]:9.3f} {c[1]:6.2f} {c[2]:6.4f}")
    print()
    print("Quality 100, all-ones quantization tables on both sides, PSNR in dB "
          "(cjpeg with its integer and its floating-point DCT):")
    print(f"{'':<22} {'grey (-b, -grayscale)':^32}   {'colour 4:4:4 (-s1, -sample 1x1)':^32}")
    print(f"{'photo':<22} {'tk':>8} {'cjpeg int':>10} {'cjpeg float':>12}   {'tk':>8} {'cjpeg int':>10} "
          f"{'cjpeg float':>12}")
    for photo, *v in q100:
        print(f"{photo:<22} {v[0]:8.2f} {v[1]:10.2f} {v[2]:12.2f}   {v[3]:8.2f} {v[4]:10.2f} {v[5]:12.2f}")

    if png:
        plot(results, png)
        print(f"\nwrote {png}")


def plot(results, png):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, axes = plt.subplots(2, len(MODES), figsize=(16, 8), sharex="col")
    for col, (tk_opt, _, label) in enumerate(MODES):
        for encoder, style in (("tk", "o-"), ("cjpeg", "s--")):
            means = np.array([np.mean(results[(encoder, tk_opt, q)], axis=0) for q in QUALITIES])
            for row, metric in ((0, 1), (1, 2)):
                ax = axes[row][col]
                ax.plot(means[:, 0], means[:, metric], style, markersize=4, label=encoder)
                if encoder == "tk":
                    for q, x, y in zip(QUALITIES, means[:, 0], means[:, metric]):
                        if q in (10, 50, 90, 100):
                            ax.annotate(f"q{q}", (x, y), textcoords="offset points", xytext=(4, -10),
                                        fontsize=8)
        axes[0][col].set_title(label)
        axes[1][col].set_xlabel("bits per pixel")
        for row in (0, 1):
            axes[row][col].grid(True, alpha=0.3)
            axes[row][col].legend(loc="lower right")
    axes[0][0].set_ylabel("PSNR (dB)")
    axes[1][0].set_ylabel("SSIM")
    fig.suptitle(f"tk -q10..100 and cjpeg -quality 10..100 on {len(PHOTOS)} photographs "
                 "(means), decoded by djpeg")
    fig.tight_layout()
    fig.savefig(png, dpi=80)


if __name__ == "__main__":
    main()
