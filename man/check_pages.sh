#!/bin/sh
# Renders tk.1 and tk-converters.1 with groff (warnings on) and checks them with mandoc's
# linter; any line either prints fails the check.
#   check_pages.sh MAN_FOLDER
set -u
dir=$1
for tool in groff mandoc; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool is not installed (Debian: groff-base, mandoc; scripts/install-deps.sh installs them)"
    exit 77
  fi
done
status=0
for page in "$dir/tk.1" "$dir/tk-converters.1"; do
  # -k: the pages are UTF-8 (Japanese messages); preconv reads them as man does.
  out=$(LC_ALL=C.UTF-8 groff -k -t -man -Tutf8 -ww -z "$page" 2>&1)
  if [ -n "$out" ]; then
    printf 'groff warns about %s:\n%s\n' "$page" "$out"
    status=1
  fi
  out=$(mandoc -T lint -W warning "$page" 2>&1)
  if [ $? -ne 0 ] || [ -n "$out" ]; then
    printf 'mandoc warns about %s:\n%s\n' "$page" "$out"
    status=1
  fi
done
exit $status
