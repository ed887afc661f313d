#!/bin/bash
# Peak memory and speed of the converter programs on a big scan, beside tk's own.
#
# Builds tk and its converters in Release (in build-compare/, as compare.sh does), makes
# a 12288 x 12288 picture (151 M pixels, over the old 2^27-pixel cap) with tk-make-scan
# in each format, and times RUNS runs of each:
#   - each converter writing the .RZP file (TIFF in strips, in tiles and LZW-compressed;
#     BMP 24-bit bottom-up and RLE8; raw PPM);
#   - tk encoding that .RZP file (the encoder alone, for comparison);
#   - tk encoding each picture end to end (converter, then encoder).
# The table gives the median wall time, the throughput in MB (10^6 bytes) of .RZP file
# per second of it (written by a converter, read by tk), the CPU time (user + system)
# of the median run, and the largest peak resident memory of any run (for tk end to
# end, that of tk or of the converter it waited for, whichever is larger). The targets:
# every converter under 64 MB, and at least as fast as tk.
#
# Usage: bench/converters.sh [RUNS]   (default 3; environment: WORK=folder to use,
#                                      SIDE=side of the square picture, default 12288)
set -euo pipefail

RUNS=${1:-3}
SIDE=${SIDE:-12288}
SRC=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$SRC/build-compare
WORK=${WORK:-$(mktemp -d /tmp/tk-converters.XXXXXX)}
mkdir -p "$WORK/tmp"

[ -x /usr/bin/time ] || { echo "/usr/bin/time not found (Debian: time)" >&2; exit 1; }

echo "Building tk (Release) in $BUILD ..." >&2
cmake -S "$SRC" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DTK_BUILD_TESTS=OFF -DTK_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD" -j2 >/dev/null
BIN=$BUILD/bin

# name  tk-make-scan format  file  converter
PICTURES=(
    "tiff-strips tiff-strips scan-strips.tif TIFCONV.EXE"
    "tiff-tiles tiff-tiles scan-tiles.tif TIFCONV.EXE"
    "tiff-lzw tiff-lzw scan-lzw.tif TIFCONV.EXE"
    "bmp-24 bmp scan-24.bmp BMPCONV.EXE"
    "bmp-rle8 bmp-rle8 scan-rle8.bmp BMPCONV.EXE"
    "ppm ppm scan.p2 P2CONV.EXE"
)
for p in "${PICTURES[@]}"; do
    read -r _ format file _ <<<"$p"
    if [ ! -f "$WORK/$file" ]; then
        echo "Making $file ($SIDE x $SIDE) in $WORK ..." >&2
        "$BIN/tk-make-scan" "$format" "$SIDE" "$SIDE" "$WORK/$file"
    fi
done
RZP_BYTES=$((12 + SIDE * SIDE * 3))

# Runs a command; prints "nanoseconds peak-KB cpu-seconds".
timed() {
    local start end
    start=$(date +%s%N)
    /usr/bin/time -f "%M %U %S" -o "$WORK/time" "$@" </dev/null >/dev/null 2>&1
    end=$(date +%s%N)
    read -r rss user sys <"$WORK/time"
    echo "$((end - start)) $rss $(echo "$user + $sys" | bc -l)"
}

# RUNS runs of a command: one table row with the median run's time and CPU time, and
# the largest peak memory.
measure() {
    local label=$1 program=$2
    shift 2
    local runs="" peak=0 t r c
    for _ in $(seq "$RUNS"); do
        read -r t r c < <(timed "$@")
        runs+="$t $c"$'\n'
        [ "$r" -gt "$peak" ] && peak=$r
    done
    read -r t c < <(printf '%s' "$runs" | sort -n | awk '{ v[NR] = $0 } END { print v[int((NR + 1) / 2)] }')
    printf '%-22s %-12s %7.2f %8.0f %7.2f %9d\n' "$label" "$program" "$(echo "$t / 1000000000" | bc -l)" \
        "$(echo "$RZP_BYTES * 1000 / $t" | bc -l)" "$c" "$peak"
}

echo "Picture: $SIDE x $SIDE, .RZP file of $RZP_BYTES bytes; $RUNS runs each."
printf '%-22s %-12s %7s %8s %7s %9s\n' picture program "s" "MB/s" "cpu s" "peak KB"
for p in "${PICTURES[@]}"; do
    read -r name _ file program <<<"$p"
    measure "$name" "$program" "$BIN/$program" LV887SP "$WORK/$file" "$WORK/out.RZP"
done
measure ".RZP" tk "$BIN/tk" "$WORK/out.RZP" "$WORK/out.jpg"
rm -f "$WORK/out.RZP"
for p in "${PICTURES[@]}"; do
    read -r name _ file program <<<"$p"
    measure "$name" "tk+converter" env TMP="$WORK/tmp" PATH="$BIN:$PATH" "$BIN/tk" "$WORK/$file" "$WORK/out.jpg"
done
rm -f "$WORK"/out.jpg "$WORK"/OUT.JPG
