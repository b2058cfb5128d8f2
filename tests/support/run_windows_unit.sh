#!/usr/bin/env bash
# Builds a Qt-free Windows unit with its test program through mingw and runs the program under wine.
# Usage: run_windows_unit.sh WORK_DIR NAME -- COMPILER_ARGUMENTS...   (sources, -I and -l options)
set -euo pipefail
work="$1"
name="$2"
shift 3
mkdir -p "$work"
x86_64-w64-mingw32-g++-posix -std=c++20 -O1 -Wall -Wextra -static -DUNICODE -D_UNICODE "$@" \
  -o "$work/$name.exe"
prefix=$(mktemp -d)
trap 'WINEPREFIX="$prefix" /usr/lib/wine/wineserver -k 2>/dev/null || true; rm -rf "$prefix"' EXIT
WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" /usr/lib/wine/wine64 "$work/$name.exe"
