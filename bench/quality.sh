#!/bin/bash
# The quality chart: tk and cjpeg at qualities 10 to 100 in every mode on real
# photographs, bits per pixel against PSNR and SSIM (bench/quality.py says how).
#
# Installs what the chart needs from Debian when it is missing (the photographs of
# python3-skimage, PIL, matplotlib; not part of scripts/install-deps.sh, so the test
# command never pulls them in), builds tk in Release in build-compare/, prints the table
# and writes the chart.
#
# Usage: bench/quality.sh [PNG]   (default docs/quality.png; environment: WORK=folder)
set -euo pipefail

SRC=$(cd "$(dirname "$0")/.." && pwd)
PNG=${1:-$SRC/docs/quality.png}
BUILD=$SRC/build-compare
WORK=${WORK:-$(mktemp -d /tmp/tk-quality.XXXXXX)}

packages=(python3 python3-numpy python3-pil python3-skimage python3-matplotlib libjpeg-turbo-progs)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}" >&2
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

echo "Building tk (Release) in $BUILD ..." >&2
cmake -S "$SRC" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DTK_BUILD_TESTS=OFF -DTK_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD" -j2 --target tk >/dev/null

mkdir -p "$(dirname "$PNG")"
# Debian's interpreter, which sees the Debian packages above.
/usr/bin/python3 "$SRC/bench/quality.py" "$BUILD/bin/tk" "$WORK" "$PNG"
