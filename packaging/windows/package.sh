#!/usr/bin/env bash
# Gathers the portable folder from a Windows build, checks its imports, and packs the zip and the installer.
# Usage: package.sh BUILD_DIR SDK_DIR VERSION DIST_DIR
set -euo pipefail
build=$(realpath "$1") sdk=$(realpath "$2") version=$3
mkdir -p "$4" && dist=$(realpath "$4")
here=$(cd "$(dirname "$0")" && pwd)
name=TovaloPro-$version-win64
stage=$build/stage/TovaloPro
mingw_runtime=(/usr/lib/gcc/x86_64-w64-mingw32/12-posix/libstdc++-6.dll /usr/lib/gcc/x86_64-w64-mingw32/12-posix/libgcc_s_seh-1.dll
  /usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll /usr/x86_64-w64-mingw32/lib/zlib1.dll)

rm -rf "$stage" && mkdir -p "$stage"/{platforms,styles,tls}
cp "$build/bin/tovalo.exe" "$stage/"
cp -r "$build/bin/resources" "$stage/"
catalogue=$(sed -n 's/^TOVALO_QT_ZH_CATALOGUE:INTERNAL=//p' "$build/CMakeCache.txt")
[ -f "$catalogue" ] || { echo "package: Qt's Chinese catalogue (qtbase_zh_CN.qm) was not found" >&2; exit 1; }
cp "$catalogue" "$stage/resources/"
cp "$sdk"/bin/Qt6{Core,Gui,Widgets,Network,WebSockets}.dll "${mingw_runtime[@]}" "$stage/"
# The plugins the program loads: the platform, the native style and the TLS backend (Windows' Schannel).
cp "$sdk/plugins/platforms/qwindows.dll" "$stage/platforms/"
cp "$sdk/plugins/styles/qwindowsvistastyle.dll" "$stage/styles/"
cp "$sdk/plugins/tls/qschannelbackend.dll" "$stage/tls/"
x86_64-w64-mingw32-strip --strip-unneeded "$stage/tovalo.exe"
# The engine copy, ffmpeg and ffprobe ship in resources/ when $TOVALO_WINDOWS_TOOLS holds their Windows builds;
# none can be fetched here, so the gap is said, not hidden.
missing=()
for tool in yt-dlp.exe ffmpeg.exe ffprobe.exe; do
  if [ -n "${TOVALO_WINDOWS_TOOLS:-}" ] && [ -f "$TOVALO_WINDOWS_TOOLS/$tool" ]; then
    cp "$TOVALO_WINDOWS_TOOLS/$tool" "$stage/resources/"
  else
    missing+=("$tool")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "package: NOTE: not shipped: ${missing[*]} (set TOVALO_WINDOWS_TOOLS to a folder with their Windows builds)." \
    "Without the engine copy the first download installs it from the release endpoint; without ffmpeg," \
    "iPhone conversion and merging need an ffmpeg on PATH." >&2
fi

bash "$here/check_imports.sh" "$stage"

rm -f "$dist/$name.zip" "$dist/$name-setup.exe"
(cd "$(dirname "$stage")" && rm -rf "$name" && cp -r TovaloPro "$name" && zip -qr9 "$dist/$name.zip" "$name" && rm -rf "$name")
makensis -V2 -DVERSION="$version" -DSTAGE="$stage" -DICON="$build/src/app/tovalo.ico" \
  -DOUTFILE="$dist/$name-setup.exe" "$here/installer.nsi"
echo "windows-build: made $dist/$name.zip and $dist/$name-setup.exe"
