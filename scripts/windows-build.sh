#!/usr/bin/env bash
# Cross-builds Tovalo Pro for 64-bit Windows with the project's Windows SDK, then makes
# dist/TovaloPro-<version>-win64.zip (a portable folder) and dist/TovaloPro-<version>-win64-setup.exe,
# and checks that every DLL the shipped executables import is shipped or part of Windows.
#   scripts/windows-build.sh          the app and its packages
#   scripts/windows-build.sh --tests  also the Windows test groups (in the same build), for windows-test.sh
# The SDK is $TOVALO_WINDOWS_SDK (a tarball or an unpacked tree) or ../shared/windows-sdk/tovalo-windows-sdk.tar.xz;
# a tarball is unpacked once into the build tree. Without one the script says how to make one and exits 0.
# $TOVALO_WINDOWS_TOOLS: a folder with a release's yt-dlp.exe, ffmpeg.exe and ffprobe.exe to ship (ffmpeg and
# ffprobe otherwise come from the npm packages pinned in packaging/windows/tools); $TOVALO_SIGN_CERT: sign the
# programs and the installer (packaging/windows/sign.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${TOVALO_WINDOWS_BUILD:-build-windows}
tests=OFF
[ "${1:-}" = --tests ] && tests=ON

default_sdk=$root/../shared/windows-sdk/tovalo-windows-sdk.tar.xz
source=""
if [ -n "${TOVALO_WINDOWS_SDK:-}" ] && [ -e "$TOVALO_WINDOWS_SDK" ]; then
  source=$(realpath "$TOVALO_WINDOWS_SDK")
elif [ -e "$default_sdk" ]; then
  source=$(realpath "$default_sdk")
fi
if [ -z "$source" ]; then
  echo "windows-build: SKIPPED: no Windows SDK (neither \$TOVALO_WINDOWS_SDK${TOVALO_WINDOWS_SDK:+=$TOVALO_WINDOWS_SDK}" \
    "nor $default_sdk exists). Make one with 'bash ../shared/windows-sdk/build.sh SRC_DIR OUT_DIR'" \
    "(about an hour on two cores) and set TOVALO_WINDOWS_SDK to the tarball or tree it makes." >&2
  exit 0
fi

mkdir -p "$build"
if [ -d "$source" ]; then
  sdk=$source
else
  sdk=$root/$build/sdk
  stamp="$source $(stat -c '%s %Y' "$source")"
  if [ "$(cat "$sdk/.tovalo-sdk-source" 2>/dev/null)" != "$stamp" ]; then
    echo "windows-build: unpacking $source into $sdk"
    rm -rf "$sdk" && mkdir -p "$sdk"
    tar -xJf "$source" -C "$sdk"
    echo "$stamp" >"$sdk/.tovalo-sdk-source"
  fi
fi
[ -f "$sdk/mingw-w64-x86_64.cmake" ] || { echo "windows-build: $sdk holds no mingw-w64-x86_64.cmake" >&2; exit 1; }

# The engine copy ships as resources/download-engine.exe and the program trusts it by its digest, built in.
# A release's copy is $TOVALO_WINDOWS_TOOLS/yt-dlp.exe. The test package's copy is the stand-in engine: it is
# built first and the program then configured with its digest, so only the file holding the digest compiles again.
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
configure() {
  cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$sdk/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DTOVALO_BUILD_TESTS=$tests -DTOVALO_BUILD_BENCH=OFF -DTOVALO_WINDOWS_SDK_DIR="$sdk" \
    -DTOVALO_BUNDLED_WINDOWS_SHA256="$1" "${launcher[@]}" >/dev/null
}
engine=""
if [ $tests = ON ]; then
  configure "$(sed -n 's/^TOVALO_BUNDLED_WINDOWS_SHA256:STRING=//p' "$build/CMakeCache.txt" 2>/dev/null)"
  cmake --build "$build" --target stand_in_engine
  engine=$(realpath -m "$build")/tests/windows/engine/yt-dlp.exe
elif [ -n "${TOVALO_WINDOWS_TOOLS:-}" ] && [ -f "$TOVALO_WINDOWS_TOOLS/yt-dlp.exe" ]; then
  engine=$(realpath "$TOVALO_WINDOWS_TOOLS/yt-dlp.exe")
fi
configure "$([ -z "$engine" ] || sha256sum "$engine" | cut -d' ' -f1)"
# The app and, with --tests, the test programs in one run, so both cores stay busy throughout.
cmake --build "$build"

version=$(sed -n 's/^project(TovaloPro VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
bash packaging/windows/package.sh "$build" "$sdk" "$version" dist "$engine"
