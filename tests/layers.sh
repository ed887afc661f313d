#!/bin/bash
# The folders of the encoder are layers: a source of one sees the headers of its own
# folder and of the folders below it, never one above. For every layer, a header of its
# own folder compiles with the layer's view, and a header of the next folder up (or of
# the console program, for the top layer) does not.
# Usage: layers.sh <compiler> <build folder> <source folder> <layer>...
set -u
compiler=$1 build=$2 source=$3
shift 3
layers=("$@")
build=$(cd "$build" && pwd)
failed=0
# Compiled from an empty folder: a quoted include of standard input is also looked for
# in the current one.
empty=$(mktemp -d)
trap 'rmdir "$empty"' EXIT
compiles() {  # <layer> <header>
    echo "#include \"$2\"" | (cd "$empty" && "$compiler" -std=c++20 -fsyntax-only -x c++ -I "$build/layers/$1" - 2>/dev/null)
}
for i in "${!layers[@]}"; do
    layer=${layers[$i]}
    own=$(cd "$source" && ls "$layer"/*.h | head -1)
    if ! compiles "$layer" "$own"; then
        echo "FAIL: $layer does not see its own header $own"
        failed=1
    fi
    above=${layers[$((i + 1))]:-app}
    header=$(cd "$source" && ls "$above"/*.h | head -1)
    if compiles "$layer" "$header"; then
        echo "FAIL: $layer sees $header of the folder above it"
        failed=1
    else
        echo "ok: $layer sees $own, not $header"
    fi
done
exit $failed
