#!/usr/bin/env bash
# Installs the build into a temporary prefix and builds the example against it as a
# user would: with pkg-config (shared library) and with find_package (static library).
# Each gradient.jpg must decode at the example's size.
# Usage: installed_example.sh BUILD_DIR EXAMPLES_DIR [EXTRA_COMPILER_FLAGS]
set -euo pipefail
build=$1
examples=$2
extra=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
pc=$(find "$work/prefix" -name tk.pc)
test -n "$pc" || { echo "no tk.pc installed"; exit 1; }
libdir=$(dirname "$(dirname "$pc")")
for file in include/tk/tk.h bin/tk; do
  test -e "$work/prefix/$file" || { echo "not installed: $file"; exit 1; }
done
for file in libtk.a libtk.so cmake/tk/tkConfig.cmake; do
  test -e "$libdir/$file" || { echo "not installed: $file"; exit 1; }
done

check_jpeg() {
  local size
  djpeg -pnm -outfile "$1.pnm" "$1"
  size=$(sed -n 2p "$1.pnm")
  test "$size" = "256 192" || { echo "$1 decodes to '$size'"; exit 1; }
}

# pkg-config, the shared library.
mkdir "$work/pc"
export PKG_CONFIG_PATH=$libdir/pkgconfig
# shellcheck disable=SC2046,SC2086
cc -Wall -Wextra -Werror $extra "$examples/gradient.c" $(pkg-config --cflags --libs tk) -o "$work/pc/gradient"
(cd "$work/pc" && LD_LIBRARY_PATH=$libdir ./gradient)
check_jpeg "$work/pc/gradient.jpg"

# find_package, the static library.
cmake -S "$examples" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$work/prefix" -DCMAKE_C_FLAGS="$extra" \
  -DCMAKE_EXE_LINKER_FLAGS="$extra" >/dev/null
cmake --build "$work/cmake" >/dev/null
(cd "$work/cmake" && ./gradient)
check_jpeg "$work/cmake/gradient.jpg"
