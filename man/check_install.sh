#!/bin/sh
# Installs the build into a scratch prefix and checks what a user gets: tk and the three
# converters in bin/ (the test-image maker not among them), and the manual pages found
# by man under their names, the converters' names leading to their shared page.
#   check_install.sh BUILD_FOLDER SCRATCH_PREFIX
set -u
build=$1
prefix=$2
if ! command -v man >/dev/null 2>&1; then
  echo "SKIP: man is not installed (Debian: man-db; scripts/install-deps.sh installs it)"
  exit 77
fi
rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null || { echo "cmake --install failed"; exit 1; }
status=0
fail() { echo "$1"; status=1; }
for program in tk TIFCONV.EXE P2CONV.EXE BMPCONV.EXE; do
  [ -x "$prefix/bin/$program" ] || fail "bin/$program is not installed"
done
[ -e "$prefix/bin/tk-make-image" ] && fail "bin/tk-make-image is installed beside tk (a developer's tool)"
# name, a text its page holds
for entry in "tk:kel/pum/DOS" "tk-converters:RZ505J" "TIFCONV.EXE:RZ505J" "P2CONV.EXE:RZ505J" \
             "BMPCONV.EXE:RZ505J"; do
  name=${entry%%:*}
  text=${entry#*:}
  out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -M "$prefix/share/man" -P cat "$name" 2>&1)
  printf '%s' "$out" | grep -q "$text" || fail "man $name does not show the page (got: $(printf '%s' "$out" | head -3))"
done
exit $status
