#!/usr/bin/env bash
# Builds the Debian package from the optimised build (`build`, made by scripts/test.sh),
# lists it, unpacks it into a temporary folder, encodes a raw sample and a BMP with the
# unpacked tk and converter only, and builds and runs the library's example against it.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
build=${1:-build}
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls -t "$build"/tk-jpeg_*.deb | head -1)
echo "== $deb"
dpkg-deb -I "$deb" | grep -E "Package|Version|Depends"
dpkg-deb -c "$deb"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$deb" "$work/root"
# The pictures come from the build's developer tools; the encoding only from the package.
"$build"/bin/tk-make-image 640 480 "$work/SAMPLE"
"$build"/bin/tk-make-scan bmp 320 200 "$work/SCAN.bmp"
cd "$work"
env -i PATH="$work/root/usr/bin:/usr/bin:/bin" HOME="$work" "$work/root/usr/bin/tk" SAMPLE.RGB >/dev/null
env -i PATH="$work/root/usr/bin:/usr/bin:/bin" HOME="$work" TMP="$work" "$work/root/usr/bin/tk" SCAN.bmp >/dev/null
for f in SAMPLE.JPG SCAN.JPG; do
  [ "$(head -c 2 "$f" | od -An -tx1 | tr -d ' ')" = ffd8 ] || { echo "$f is not a JPEG" >&2; exit 1; }
done
MANPATH="$work/root/usr/share/man" man -w tk >/dev/null
# The library as a user builds against it: pkg-config from the unpacked package.
pc_dir=$(dirname "$(find "$work/root" -name tk.pc | head -1)")
cc -o gradient "$source_dir/examples/gradient.c" $(PKG_CONFIG_PATH="$pc_dir" pkg-config --cflags --libs tk)
LD_LIBRARY_PATH="$(dirname "$(find "$work/root" -name 'libtk.so' | head -1)")" ./gradient >/dev/null
[ "$(head -c 2 gradient.jpg | od -An -tx1 | tr -d ' ')" = ffd8 ] || { echo "gradient.jpg is not a JPEG" >&2; exit 1; }
echo "package ok: the unpacked tk encoded SAMPLE.RGB and, through BMPCONV.EXE, SCAN.bmp;"
echo "            the example built against the unpacked library wrote gradient.jpg"
