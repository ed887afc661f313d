#!/usr/bin/env bash
# Builds tk, makes the sample image and encodes it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
mkdir -p sample
if [ -x build/bin/tk-make-image ]; then
  build/bin/tk-make-image 640 480 sample/SAMPLE
  cd sample && ../build/bin/tk SAMPLE.RGB
else
  build/bin/tk || true
fi
