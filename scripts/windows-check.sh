#!/usr/bin/env bash
# Windows compile check: every source file of src/ through Debian's mingw-w64 with -fsyntax-only,
# the project's compile definitions, UNICODE and the Qt headers, so the Q_OS_WIN branches are
# type-checked. It is a type check, not a build: nothing is linked or run.
# Usage: scripts/windows-check.sh [BUILD_DIR]   (run after the build: generated headers live there)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cxx=x86_64-w64-mingw32-g++-posix
qt=/usr/include/x86_64-linux-gnu/qt6

# Only nlohmann from the host's /usr/include: adding all of it would shadow mingw's own headers.
shim=$(mktemp -d)
trap 'rm -rf "$shim"' EXIT
ln -s /usr/include/nlohmann "$shim/nlohmann"
# zlib and protobuf are header-only here as far as a type check goes.
ln -s /usr/include/zlib.h /usr/include/zconf.h /usr/include/google "$shim/"
# libqrencode's one header is plain C with no system includes of its own.
ln -s /usr/include/qrencode.h "$shim/qrencode.h"

includes=(-I"$shim" -I"$qt" -I"$qt/QtCore" -I"$qt/QtGui" -I"$qt/QtWidgets" -I"$qt/QtNetwork")
for extra in QtWebSockets QtHttpServer; do
  [ -d "$qt/$extra" ] && includes+=(-I"$qt/$extra")
done
while IFS= read -r dir; do includes+=(-I"$dir"); done < <(find src -type d)
# The screenshot tool borrows the tests' clip helpers.
includes+=(-Itests/support)
# Generated headers (moc, protobuf) of the host build.
if [ -d "$build" ]; then
  while IFS= read -r dir; do includes+=(-I"$dir"); done < <(
    find "$build" \( -name '*.pb.h' -o -name '*.moc' -o -name 'moc_*.cpp' \) -printf '%h\n' | sort -u)
  while IFS= read -r dir; do includes+=(-I"$dir"); done < <(find "$build" -type d -path '*_autogen/include')
fi

# Qt's headers redeclare a few exports without dllimport; that is theirs, not ours.
flags=(-std=c++20 -fsyntax-only -Wall -Wextra -Wno-attributes -DQT_NO_KEYWORDS -DQT_NO_CONTEXTLESS_CONNECT
  -DQT_NO_NARROWING_CONVERSIONS_IN_CONNECT -DUNICODE -D_UNICODE -DQT_CORE_LIB -DQT_GUI_LIB -DQT_WIDGETS_LIB
  -DQT_NETWORK_LIB)

export cxx
# Arrays do not cross into the workers: pass them as one quoted text.
export WINDOWS_CHECK_ARGS
WINDOWS_CHECK_ARGS=$(printf '%q ' "${flags[@]}" "${includes[@]}")
find ${WINDOWS_CHECK_ONLY:-src} -name "*.cpp" -print0 | sort -z |
  xargs -0 -n1 -P "$(nproc)" bash -c 'eval "args=($WINDOWS_CHECK_ARGS)"; "$cxx" "${args[@]}" "$0" ||
    { echo "windows-check: $0 does not compile for Windows" >&2; exit 255; }'
echo "windows-check: every source file of src/ type-checks for Windows"
