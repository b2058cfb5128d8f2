#!/usr/bin/env bash
# Gathers the portable folder from a Windows build, checks its imports, signs, and packs the zip and the installer.
# Usage: package.sh BUILD_DIR SDK_DIR VERSION DIST_DIR [ENGINE_EXE]
#   ENGINE_EXE  the engine copy, shipped as resources/download-engine.exe (the name the program reads); the
#               program must be built with its digest (TOVALO_BUNDLED_WINDOWS_SHA256). Without it none ships.
# ffmpeg.exe and ffprobe.exe come from $TOVALO_WINDOWS_TOOLS when it holds both (a release's current builds),
# else from the npm packages pinned by version and integrity in tools/package-lock.json.
# With $TOVALO_SIGN_CERT set (see sign.sh) the programs, the installer and its uninstaller are signed.
set -euo pipefail
build=$(realpath "$1") sdk=$(realpath "$2") version=$3
mkdir -p "$4" && dist=$(realpath "$4")
engine=${5:-}
here=$(cd "$(dirname "$0")" && pwd)
name=TovaloPro-$version-win64
stage=$build/stage/TovaloPro
mingw_runtime=(/usr/lib/gcc/x86_64-w64-mingw32/12-posix/libstdc++-6.dll /usr/lib/gcc/x86_64-w64-mingw32/12-posix/libgcc_s_seh-1.dll
  /usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll /usr/x86_64-w64-mingw32/lib/zlib1.dll)

rm -rf "$stage" && mkdir -p "$stage"/{platforms,styles,tls}
programs=("$stage/tovalo.exe")
cp "$build/bin/tovalo.exe" "$stage/"
# The console companion for running the bot worker by hand, when this build has it.
if [ -f "$build/bin/tovalo-worker.exe" ]; then
  cp "$build/bin/tovalo-worker.exe" "$stage/"
  programs+=("$stage/tovalo-worker.exe")
fi
cp -r "$build/bin/resources" "$stage/"
catalogue=$(sed -n 's/^TOVALO_QT_ZH_CATALOGUE:INTERNAL=//p' "$build/CMakeCache.txt")
[ -f "$catalogue" ] || { echo "package: Qt's Chinese catalogue (qtbase_zh_CN.qm) was not found" >&2; exit 1; }
cp "$catalogue" "$stage/resources/"
cp "$sdk"/bin/Qt6{Core,Gui,Widgets,Network,WebSockets}.dll "${mingw_runtime[@]}" "$stage/"
# The plugins the program loads: the platform, the native style and the TLS backend (Windows' Schannel).
cp "$sdk/plugins/platforms/qwindows.dll" "$stage/platforms/"
cp "$sdk/plugins/styles/qwindowsvistastyle.dll" "$stage/styles/"
cp "$sdk/plugins/tls/qschannelbackend.dll" "$stage/tls/"
x86_64-w64-mingw32-strip --strip-unneeded "${programs[@]}"

# The engine copy: the program trusts it only by the digest it was built with, so a mismatch is a broken package.
pinned=$(sed -n 's/^TOVALO_BUNDLED_WINDOWS_SHA256:STRING=//p' "$build/CMakeCache.txt" | tr '[:upper:]' '[:lower:]')
if [ -n "$engine" ]; then
  digest=$(sha256sum "$engine" | cut -d' ' -f1)
  [ "$digest" = "$pinned" ] || {
    echo "package: the engine copy $engine has digest $digest, but the program was built with '${pinned}'" >&2
    exit 1
  }
  cp "$engine" "$stage/resources/download-engine.exe"
else
  echo "package: NOTE: no engine copy ships (give windows-build.sh one in \$TOVALO_WINDOWS_TOOLS/yt-dlp.exe):" \
    "the first download installs the engine from the release endpoint." >&2
fi

# ffmpeg and ffprobe, separate GPL programs, with their licence and where their sources are.
tools_origin=""
if [ -n "${TOVALO_WINDOWS_TOOLS:-}" ] && [ -f "$TOVALO_WINDOWS_TOOLS/ffmpeg.exe" ] &&
  [ -f "$TOVALO_WINDOWS_TOOLS/ffprobe.exe" ]; then
  ffmpeg_exe=$TOVALO_WINDOWS_TOOLS/ffmpeg.exe ffprobe_exe=$TOVALO_WINDOWS_TOOLS/ffprobe.exe
  tools_origin="Builds supplied with this release."
  [ ! -f "$TOVALO_WINDOWS_TOOLS/ffmpeg-origin.txt" ] || tools_origin=$(cat "$TOVALO_WINDOWS_TOOLS/ffmpeg-origin.txt")
else
  tools=$build/media-tools
  lock_sum=$(cat "$here/tools/package.json" "$here/tools/package-lock.json" | sha256sum | cut -d' ' -f1)
  ffmpeg_pkg=$tools/node_modules/@ffmpeg-installer/win32-x64 ffprobe_pkg=$tools/node_modules/@ffprobe-installer/win32-x64
  if [ "$(cat "$tools/.lock-sum" 2>/dev/null)" != "$lock_sum" ] || [ ! -f "$ffmpeg_pkg/ffmpeg.exe" ] ||
    [ ! -f "$ffprobe_pkg/ffprobe.exe" ]; then
    command -v npm >/dev/null || {
      echo "package: npm fetches ffmpeg and ffprobe (scripts/install-deps.sh test installs it);" \
        "or set TOVALO_WINDOWS_TOOLS to a folder with ffmpeg.exe and ffprobe.exe" >&2
      exit 1
    }
    rm -rf "$tools" && mkdir -p "$tools"
    cp "$here/tools/package.json" "$here/tools/package-lock.json" "$tools/"
    echo "package: fetching ffmpeg and ffprobe with npm ci"
    # --force because the packages declare os win32; npm ci still checks each against the lock's integrity.
    (cd "$tools" && npm ci --force --no-audit --no-fund --loglevel=error 2>&1 | grep -v 'using --force' || true)
    [ -f "$ffmpeg_pkg/ffmpeg.exe" ] && [ -f "$ffprobe_pkg/ffprobe.exe" ] || {
      echo "package: npm ci did not fetch ffmpeg and ffprobe" >&2
      exit 1
    }
    echo "$lock_sum" >"$tools/.lock-sum"
  fi
  ffmpeg_exe=$ffmpeg_pkg/ffmpeg.exe ffprobe_exe=$ffprobe_pkg/ffprobe.exe
  describe() {
    python3 -c 'import json,sys; p=json.load(open(sys.argv[1])); print("npm package %s %s (build %s; origin %s; licence %s)" % (p["name"], p["version"], p.get(sys.argv[2], "?"), p.get("homepage", "?"), p.get("license", "?")))' "$1/package.json" "$2"
  }
  tools_origin="$(describe "$ffmpeg_pkg" ffmpeg)
$(describe "$ffprobe_pkg" ffprobe)"
fi
cp "$ffmpeg_exe" "$stage/resources/ffmpeg.exe"
cp "$ffprobe_exe" "$stage/resources/ffprobe.exe"
cp /usr/share/common-licenses/GPL-3 "$stage/resources/FFmpeg-COPYING-GPLv3.txt"
# The version each build reports ("ffmpeg version X"), read from the binary without running it.
tool_version() { strings -n 8 "$1" | sed -n 's/^%s version \(.*\)/\1/p' | head -1; }
ffmpeg_version=$(tool_version "$ffmpeg_exe") ffprobe_version=$(tool_version "$ffprobe_exe")
sed 's/$/\r/' >"$stage/resources/FFmpeg-README.txt" <<EOF
ffmpeg.exe 和 ffprobe.exe：FFmpeg 项目的独立程序
ffmpeg.exe and ffprobe.exe: separate programs of the FFmpeg project

拓瓦洛 Pro 以独立程序的方式启动它们，用于把视频转换为 iPhone 兼容格式、合并视频与音频、制作 MP3。
它们不属于拓瓦洛 Pro，按 GNU 通用公共许可证第 3 版分发，许可证全文见 FFmpeg-COPYING-GPLv3.txt。

Tovalo Pro starts them as separate programs to convert videos for the iPhone, merge video and audio and
make MP3s. They are not part of Tovalo Pro; they are distributed under the GNU General Public License,
version 3, whose full text is in FFmpeg-COPYING-GPLv3.txt.

版本 / Versions:
  ffmpeg.exe   ${ffmpeg_version:-unknown (run ffmpeg.exe -version)}
  ffprobe.exe  ${ffprobe_version:-unknown (run ffprobe.exe -version)}

来源 / Origin of these builds:
${tools_origin}

源代码 / Sources: FFmpeg's sources are at https://ffmpeg.org/download.html (git: https://git.ffmpeg.org/ffmpeg.git;
the part after "-g" in a version above is the commit, the date its snapshot). "ffmpeg.exe -buildconf" lists the
libraries each build includes; their sources are linked from https://ffmpeg.org/legal.html.
EOF

bash "$here/check_imports.sh" "$stage"

if [ -n "${TOVALO_SIGN_CERT:-}" ]; then
  bash "$here/sign.sh" "${programs[@]}"
else
  echo "package: NOTE: not signed (set TOVALO_SIGN_CERT, see packaging/windows/sign.sh)" >&2
fi

rm -f "$dist/$name.zip" "$dist/$name-setup.exe"
python3 "$here/make_zip.py" "$stage" "$name" "$dist/$name.zip"
nsis=()
[ -z "${TOVALO_SIGN_CERT:-}" ] || nsis+=(-DSIGN="bash \"$here/sign.sh\"")
# $TOVALO_NSIS_COMPRESSOR (zlib, bzip2) trades the installer's size for the time it takes to make.
[ -z "${TOVALO_NSIS_COMPRESSOR:-}" ] || nsis+=(-DCOMPRESSOR="$TOVALO_NSIS_COMPRESSOR")
makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DSTAGE="$stage" -DICON="$build/src/app/tovalo.ico" \
  "${nsis[@]}" -DOUTFILE="$dist/$name-setup.exe" "$here/installer.nsi"
echo "windows-build: made $dist/$name.zip and $dist/$name-setup.exe"
