#!/usr/bin/env bash
# Builds tk, its converters and the image maker (no tests: scripts/test.sh builds the
# rest), makes the 640 x 480 sample image and encodes it into sample/SAMPLE.JPG.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh sample
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target tk tifconv p2conv bmpconv tk-make-image
mkdir -p sample
build/bin/tk-make-image 640 480 sample/SAMPLE
cd sample && ../build/bin/tk SAMPLE.RGB
