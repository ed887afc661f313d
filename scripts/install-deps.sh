#!/usr/bin/env bash
# Installs the Debian packages that building and testing tk need, when they are missing.
#   scripts/install-deps.sh          everything the test command, the fuzzing and the
#                                    benchmark script use
#   scripts/install-deps.sh sample   only what configuring and building tk, its converters
#                                    and the image maker need (scripts/run-sample.sh)
set -euo pipefail
packages=(
  g++ cmake make pkg-config
  libgtest-dev libjpeg-dev        # configuring looks for them (tests; the tests decode every output)
  libtiff-dev libnetpbm-dev       # the TIFF and PNM converter programs
)
if [ "${1:-}" != sample ]; then
  packages+=(
    libbenchmark-dev                # benchmarks
    valgrind                        # the memcheck test runs the built programs under it
    graphicsmagick                  # the tests check the BMP reader against another decoder
    libjpeg-turbo-progs time        # the speed and memory comparison of the benchmark script
    clang libclang-rt-dev           # fuzz targets
    python3                         # message tables, fuzz seeds
    groff-base mandoc man-db        # the manual pages are rendered and linted
    dpkg-dev                        # the Debian package: dpkg-shlibdeps finds its dependencies
  )
fi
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
