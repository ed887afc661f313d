#!/usr/bin/env bash
# Installs the Debian packages that building and testing tk need, when they are missing.
set -euo pipefail
packages=(
  g++ cmake make pkg-config
  libgtest-dev libbenchmark-dev   # tests and benchmarks
  libjpeg-dev                     # the tests decode every output with a real decoder
  valgrind                        # the memcheck test runs the built programs under it
  libtiff-dev libnetpbm-dev       # the TIFF and PNM converter programs
  graphicsmagick                  # the tests check the BMP reader against another decoder
  libjpeg-turbo-progs time        # the speed and memory comparison of the benchmark script
  clang libclang-rt-dev           # fuzz targets
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
