#!/usr/bin/env bash
# Builds the Windows variant with its tests and packages (scripts/windows-build.sh --tests), then runs the
# Windows test groups under wine in one private prefix, checks the packages (zip names, tools, version
# information, signatures), and installs the package as a new Chinese user: shortcuts, the running-program
# check, two downloads through the installed window with its engine copy and ffmpeg, and the uninstaller.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TOVALO_WINDOWS_BUILD:-build-windows}
# A throw-away certificate signs the test packages, so that the signing step runs, and is verified, on every
# test run. Its password is made here and never shown.
signing=$PWD/$build/signing
rm -rf "$signing" && mkdir -p "$signing"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Tovalo Pro test signing" \
  -addext "extendedKeyUsage=codeSigning" -keyout "$signing/key.pem" -out "$signing/cert.pem" 2>/dev/null
TOVALO_SIGN_PASSWORD=$(openssl rand -hex 16)
export TOVALO_SIGN_PASSWORD TOVALO_SIGN_CERT=$signing/cert.p12
openssl pkcs12 -export -inkey "$signing/key.pem" -in "$signing/cert.pem" -out "$TOVALO_SIGN_CERT" \
  -passout env:TOVALO_SIGN_PASSWORD
rm "$signing/key.pem"
# The installer is made several times faster with zlib than with the release's LZMA; its size does not matter here.
export TOVALO_NSIS_COMPRESSOR=zlib
# The build's output shows as it comes, through the inherited descriptor: reopening /dev/stderr would
# truncate a log file that standard error is redirected to.
out=$(bash scripts/windows-build.sh --tests 2>&1 | tee >(cat >&2)) || exit 1
if grep -q '^windows-build: SKIPPED' <<<"$out"; then
  echo "windows-test: SKIPPED: the Windows build and its wine tests (no Windows SDK, see above)"
  exit 0
fi
version=$(sed -n 's/^project(TovaloPro VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

export TOVALO_WINEPREFIX=$PWD/$build/wineprefix TOVALO_WINE_DLLS=$PWD/$build/stage/TovaloPro
export WINEPREFIX=$TOVALO_WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64
# The prefix is made once (about 10 s) and reused by every run.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  $wine wineboot -i >/dev/null 2>&1
fi
trap '/usr/lib/wine/wineserver -k 2>/dev/null || true' EXIT

ctest --test-dir "$build" --output-on-failure -j2

# The window's pictures in both languages, rendered under wine by the screenshot tool from a copy of the shipped
# folder (Qt finds its platform plugin beside the executable): look at them in $build/screenshots.
shots_run=$build/screenshots-run
rm -rf "$shots_run" "$build/screenshots" && cp -r "$TOVALO_WINE_DLLS" "$shots_run"
cp "$build/bin/tovalo_screenshots.exe" "$shots_run/"
$wine "$shots_run/tovalo_screenshots.exe" "$($wine winepath -w "$(realpath -m "$build/screenshots")")" >/dev/null
echo "windows-test: the window's pictures are in $build/screenshots ($(ls "$build/screenshots" | wc -l) files)"

setup=$PWD/dist/TovaloPro-$version-win64-setup.exe
python3 tests/windows/package_test.py "$PWD/dist/TovaloPro-$version-win64.zip" "$setup" \
  "$PWD/$build/tests/windows/engine/yt-dlp.exe" "$signing/cert.pem"
TOVALO_TEST_LOCALES=$PWD/$build/locale bash tests/windows/installer_test.sh "$setup" \
  "$PWD/$build/bin/installed_window_run.exe" "$signing/cert.pem"
