#!/bin/bash
# Side-by-side speed and memory of tk and cjpeg (libjpeg-turbo-progs), mode by mode, at
# the sizes and qualities of the speed target.
#
# Builds tk in Release in its own build folder, makes the test photos, and gives cjpeg
# the very quantization tables tk writes (read back from tk's DQT segment), the same
# sampling, grayscale for -b, a restart marker every MCU row for -r, and -optimize for
# -2, so that both write files of nearly the same size. Each mode runs both programs
# in turn RUNS times; the table shows the median wall time of each, the ratio
# (cjpeg time / tk time: above 1 means tk is faster), the ratio the target asks for,
# the peak resident memory of each (from one more run of each under /usr/bin/time) and
# the output sizes. The sets:
#   4000 x 3000 at qualities 50, 75, 90 and 95: every mode, with and without -r, and -2
#     (target 2.0, and 3.0 for -2);
#   1920 x 1080, 640 x 480 and 16 x 16 at quality 75: every mode (targets 1.5, 1.2, 1.0).
# The last line counts the rows that reach their target.
#
# Usage: bench/compare.sh [RUNS] [SIZES]
#   RUNS   runs of each program per row (default 7)
#   SIZES  which sets, e.g. "4000x3000 640x480" (default: all four)
#   environment: WORK=folder to use
set -euo pipefail

RUNS=${1:-7}
SIZES=${2:-"4000x3000 1920x1080 640x480 16x16"}
SRC=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$SRC/build-compare
WORK=${WORK:-$(mktemp -d /tmp/tk-compare.XXXXXX)}
mkdir -p "$WORK"

command -v cjpeg >/dev/null || { echo "cjpeg not found (Debian: libjpeg-turbo-progs)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time not found (Debian: time)" >&2; exit 1; }

echo "Building tk (Release) in $BUILD ..." >&2
cmake -S "$SRC" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DTK_BUILD_TESTS=OFF -DTK_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD" -j2 >/dev/null
TK=$BUILD/bin/tk

# The test photo of a size ("WxH") as photo-WxH.RGB (with its .FAL) and photo-WxH.ppm.
make_photo() {
    local size=$1 width=${1%x*} height=${1#*x}
    if [ ! -f "$WORK/photo-$size.RGB" ]; then
        echo "Making the $width x $height test photo in $WORK ..." >&2
        "$BUILD/bin/tk-make-image" "$width" "$height" "$WORK/photo-$size" photo >/dev/null
    fi
    if [ ! -f "$WORK/photo-$size.ppm" ]; then
        { printf 'P6\n%d %d\n255\n' "$width" "$height"; cat "$WORK/photo-$size.RGB"; } >"$WORK/photo-$size.ppm"
    fi
}

# The quantization tables of a tk output as a cjpeg -qtables file: each table's 64
# steps in natural (row by row) order; the file carries them in zigzag order.
write_qtables() {
    python3 - "$1" "$2" <<'EOF'
import sys
data = open(sys.argv[1], 'rb').read()
zigzag = [0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5,
          12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6, 7, 14, 21, 28,
          35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
          58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63]
tables = {}
i = 2
while i + 4 <= len(data) and data[i] == 0xFF:
    marker, length = data[i + 1], int.from_bytes(data[i + 2:i + 4], 'big')
    if marker == 0xDA:
        break
    if marker == 0xDB:
        j = i + 4
        while j < i + 2 + length:
            slot = data[j] & 0x0F
            natural = [0] * 64
            for k in range(64):
                natural[zigzag[k]] = data[j + 1 + k]
            tables[slot] = natural
            j += 65
    i += 2 + length
with open(sys.argv[2], 'w') as out:
    for slot in sorted(tables):
        for r in range(8):
            out.write(' '.join('%3d' % v for v in tables[slot][8 * r:8 * r + 8]) + '\n')
        out.write('\n')
EOF
}

# Runs a command and prints its wall time in nanoseconds. It is started directly, not
# under /usr/bin/time, and the clock is bash's own (EPOCHREALTIME, microseconds): a
# `date` process before and after, or the start of /usr/bin/time, would add one to two
# milliseconds to both programs.
timed() {
    local start end
    start=$EPOCHREALTIME
    "$@" </dev/null >/dev/null 2>&1
    end=$EPOCHREALTIME
    echo "$(( (${end/[.,]/} - ${start/[.,]/}) * 1000 ))"
}

# Runs a command once under /usr/bin/time and prints its peak resident memory in KB.
peak_kb() {
    /usr/bin/time -f %M -o "$WORK/rss" "$@" </dev/null >/dev/null 2>&1
    tail -n 1 "$WORK/rss"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

printf '%-10s %-16s %10s %10s %7s %7s %9s %9s %10s %10s\n' size mode "tk s" "cjpeg s" ratio target \
    "tk KB" "cjpeg KB" "tk bytes" "cjpeg bytes"
rows=0
met=0

compare() {
    local size=$1 label=$2 tk_options=$3 cjpeg_options=$4 target=$5
    local photo=$WORK/photo-$size
    # shellcheck disable=SC2086
    "$TK" $tk_options "$photo.RGB" "$WORK/tk-out.jpg" </dev/null >/dev/null
    local tk_file
    tk_file=$(ls "$WORK"/TK-OUT.JPG 2>/dev/null || echo "$WORK/tk-out.jpg")
    write_qtables "$tk_file" "$WORK/qtables.txt"
    local slots="0,1,1"
    case $cjpeg_options in *-grayscale*) slots="0" ;; esac
    local tk_times="" cj_times=""
    # shellcheck disable=SC2086
    local -a tk_command=("$TK" $tk_options "$photo.RGB" "$WORK/tk-out.jpg")
    # shellcheck disable=SC2206
    local -a cj_command=(cjpeg -quality 50 -qtables "$WORK/qtables.txt" -qslots $slots $cjpeg_options
                         -outfile "$WORK/cjpeg-out.jpg" "$photo.ppm")
    for _ in $(seq "$RUNS"); do
        tk_times+="$(timed "${tk_command[@]}")"$'\n'
        cj_times+="$(timed "${cj_command[@]}")"$'\n'
    done
    local tk_rss cj_rss
    tk_rss=$(peak_kb "${tk_command[@]}")
    cj_rss=$(peak_kb "${cj_command[@]}")
    local tk_med cj_med
    tk_med=$(printf '%s' "$tk_times" | median)
    cj_med=$(printf '%s' "$cj_times" | median)
    local ratio
    ratio=$(echo "$cj_med / $tk_med" | bc -l)
    printf '%-10s %-16s %10.4f %10.4f %7.2f %7.1f %9d %9d %10d %10d\n' "$size" "$label" \
        "$(echo "$tk_med / 1000000000" | bc -l)" "$(echo "$cj_med / 1000000000" | bc -l)" \
        "$ratio" "$target" "$tk_rss" "$cj_rss" \
        "$(stat -c %s "$tk_file")" "$(stat -c %s "$WORK/cjpeg-out.jpg")"
    rows=$((rows + 1))
    if [ "$(echo "$ratio >= $target" | bc -l)" = 1 ]; then met=$((met + 1)); fi
}

# Every mode of one size and quality: plain, with -r, and -2.
compare_modes() {
    local size=$1 quality=$2 target=$3 target_two_pass=$4 mode tk_mode cj_mode
    for mode in s2 s4 s1 b; do
        case $mode in
            s2) tk_mode="-s2"; cj_mode="-sample 2x1" ;;
            s4) tk_mode="-s4"; cj_mode="-sample 2x2" ;;
            s1) tk_mode="-s1"; cj_mode="-sample 1x1" ;;
            b) tk_mode="-b"; cj_mode="-grayscale" ;;
        esac
        compare "$size" "-$mode -q$quality" "$tk_mode -q$quality" "$cj_mode" "$target"
        compare "$size" "-$mode -q$quality -r" "$tk_mode -q$quality -r" "$cj_mode -restart 1" "$target"
        compare "$size" "-$mode -q$quality -2" "$tk_mode -q$quality -2" "$cj_mode -optimize" "$target_two_pass"
    done
}

for size in $SIZES; do
    make_photo "$size"
    case $size in
        4000x3000) for quality in 50 75 90 95; do compare_modes "$size" "$quality" 2.0 3.0; done ;;
        1920x1080) compare_modes "$size" 75 1.5 1.5 ;;
        640x480) compare_modes "$size" 75 1.2 1.2 ;;
        16x16) compare_modes "$size" 75 1.0 1.0 ;;
        *) compare_modes "$size" 75 1.0 1.0 ;;
    esac
done
echo "$met of $rows rows reach their target"
