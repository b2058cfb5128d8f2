#!/usr/bin/env bash
# Builds the Windows SHA-256 unit and its test with mingw and runs them under wine.
# Usage: run_windows_sha256_test.sh SOURCE_DIR WORK_DIR
set -euo pipefail
src="$1"
work="$2"
mkdir -p "$work"
x86_64-w64-mingw32-g++-posix -std=c++20 -O1 -Wall -Wextra -static -DUNICODE -D_UNICODE \
  -I "$src/src/core" "$src/src/core/sha256.cpp" "$src/tests/core/sha256_test.cpp" \
  -lbcrypt -o "$work/sha256_test.exe"
prefix=$(mktemp -d)
trap 'WINEPREFIX="$prefix" /usr/lib/wine/wineserver -k 2>/dev/null || true; rm -rf "$prefix"' EXIT
WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
  /usr/lib/wine/wine64 "$work/sha256_test.exe"
