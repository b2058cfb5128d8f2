#!/usr/bin/env bash
# The package as a new Chinese Windows user meets it, under wine, in a prefix of its own: the user 张三, code
# page 936, no network but 127.0.0.1.
#  1. A silent per-user install: Start-menu and desktop shortcuts "拓瓦洛 Pro", the Apps entry, a signed uninstaller.
#  2. The installed program stores a language and opens its window.
#  3. With default settings and the release host a local recorder, the window (driven by WINDOW_RUN.exe from the
#     install folder, so with the installed engine copy and ffmpeg) downloads a WebM (VP9/Opus) and an MP4
#     (H.264/AAC) clip from 127.0.0.1: both rows saved, both files H.264/AAC of the clips' length, the engine
#     installed from the shipped copy, and no request to the release host.
#  4. A silent install over the running program refuses with exit code 3 and changes nothing.
#  5. The uninstaller removes the program and keeps settings, engine and logs; with /PURGE it removes them too.
# Usage: installer_test.sh SETUP.exe WINDOW_RUN.exe [SIGNING_CA.pem]
set -euo pipefail
setup=$(realpath "$1") window_run=$(realpath "$2") ca=${3:+$(realpath "$3")}
here=$(cd "$(dirname "$0")" && pwd)
wine=/usr/lib/wine/wine64
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\TovaloPro'
fail() { echo "installer_test: FAIL: $*" >&2; exit 1; }
started=$(date +%s)

root=$(mktemp -d /tmp/tovalo-installer-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  /usr/lib/wine/wineserver -w 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT
# A home of its own: wine links the prefix's Desktop to the home's, and the test must not touch the real one.
mkdir -p "$root/home"
export HOME=$root/home WINEPREFIX=$root/prefix WINEDEBUG=-all USER=张三 LOGNAME=张三
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# Code page 936 comes from the Chinese locale that wine is given, built here when the system lacks it (into
# $TOVALO_TEST_LOCALES when set, so that it is built once); the Linux tools here keep their own.
locales=${TOVALO_TEST_LOCALES:-$root/locale}
if [ ! -d "$locales/zh_CN.UTF-8" ]; then
  mkdir -p "$locales"
  localedef -i zh_CN -f UTF-8 "$locales/zh_CN.UTF-8" || [ -d "$locales/zh_CN.UTF-8" ] || fail "no zh_CN.UTF-8 locale"
fi
# Nothing here takes long (the window runs wait up to 240 s for their rows): a program still running after
# 300 s has hung under wine, and fails the test instead of holding the run.
w() { LOCPATH=$locales LC_ALL=zh_CN.UTF-8 timeout 300 "$wine" "$@"; }
w wineboot -i >/dev/null 2>&1
profile=$WINEPREFIX/drive_c/users/张三
appdata=$profile/AppData/Roaming local_appdata=$profile/AppData/Local
[ -d "$appdata" ] && [ -d "$local_appdata" ] || fail "no profile for 张三 in $(ls "$WINEPREFIX/drive_c/users")"
start_menu=$appdata/Microsoft/Windows/Start\ Menu/Programs
dir=$local_appdata/Programs/TovaloPro
settings=$appdata/Tovalo engine_dir=$local_appdata/TovaloPro

# 1. Install.
w "$setup" /S || fail "the silent install exited $?"
for f in tovalo.exe Qt6Core.dll platforms/qwindows.dll tls/qschannelbackend.dll resources/qtbase_zh_CN.qm \
  resources/download-engine.exe resources/ffmpeg.exe resources/ffprobe.exe resources/FFmpeg-README.txt \
  resources/FFmpeg-COPYING-GPLv3.txt resources/客服联系方式.txt uninstall.exe; do
  [ -f "$dir/$f" ] || fail "the install lacks $f"
done
[ -f "$start_menu/拓瓦洛 Pro.lnk" ] || fail "no Start-menu shortcut 拓瓦洛 Pro: $(ls "$start_menu")"
[ -f "$profile/Desktop/拓瓦洛 Pro.lnk" ] || fail "no desktop shortcut 拓瓦洛 Pro: $(ls "$profile/Desktop")"
# reg.exe answers in the console's code page, 936 here.
w reg query "$key" /v DisplayName | iconv -f GBK -t UTF-8 | grep -q "拓瓦洛 Pro" || fail "the Apps entry is not 拓瓦洛 Pro"
if [ -n "$ca" ]; then
  osslsigncode verify -CAfile "$ca" -in "$dir/uninstall.exe" >/dev/null || fail "the uninstaller is not signed"
fi

# 2. The installed program: a console mode, byte for byte, then the window, which must stay up.
(cd "$dir" && w tovalo.exe --set-language zh-CN) || fail "--set-language exited $?"
printf '{\r\n  "language": "zh-CN"\r\n}' | cmp - "$settings/settings.json" || fail "settings.json differs"
rm "$settings/settings.json"
(cd "$dir" && exec env LOCPATH="$locales" LC_ALL=zh_CN.UTF-8 "$wine" tovalo.exe) &
window=$!
pids+=($window)
# wine runs the program inside this process: alive after its start-up means the window is up.
for _ in $(seq 1 10); do
  sleep 1
  kill -0 $window 2>/dev/null || fail "the installed program ended at once"
done

# 4. An install over the running program: refused, and nothing written (a file taken away stays away).
rm "$dir/resources/FFmpeg-README.txt"
code=0
w "$setup" /S || code=$?
[ $code = 3 ] || fail "a silent install over the running program exited $code, not 3"
[ ! -e "$dir/resources/FFmpeg-README.txt" ] || fail "the refused install still wrote files"
kill -0 $window 2>/dev/null || fail "the refused install ended the running program"
kill $window
wait $window 2>/dev/null || true
w "$setup" /S || fail "the install after the program ended exited $?"
[ -f "$dir/resources/FFmpeg-README.txt" ] || fail "the install after the program ended wrote nothing"

# 3. Two downloads with default settings, the release host a recorder that nobody should call.
clips=$root/clips
mkdir -p "$clips"
ffmpeg -v error -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=440 -t 2 \
  -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -c:a libopus "$clips/clip-vp9.webm"
ffmpeg -v error -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=440 -t 2 \
  -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac "$clips/clip.mp4"
python3 "$here/../support/clip_server.py" "$clips" >"$root/clips.port" &
pids+=($!)
python3 - "$root/release.log" >"$root/release.port" <<'EOF' &
import http.server, sys
log = sys.argv[1]
class Recorder(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass
    def do_GET(self):
        with open(log, "a") as f:
            f.write(self.command + " " + self.path + "\n")
        self.send_error(503)
    do_HEAD = do_POST = do_GET
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Recorder)
print(server.server_port, flush=True)
server.serve_forever()
EOF
pids+=($!)
for _ in $(seq 1 50); do [ -s "$root/clips.port" ] && [ -s "$root/release.port" ] && break; sleep 0.2; done
clip_port=$(head -1 "$root/clips.port" | awk '{print $NF}') release_port=$(head -1 "$root/release.port")
touch "$root/release.log"
cp "$window_run" "$dir/"
webm_link="http://127.0.0.1:$clip_port/clip-vp9.webm" mp4_link="http://127.0.0.1:$clip_port/clip.mp4"
(cd "$dir" && TOVALO_ENGINE_API_BASE="http://127.0.0.1:$release_port" w "$(basename "$window_run")" 240 \
  "$webm_link" "$mp4_link") >"$root/rows.txt" 2>"$root/rows.err" || {
  status=$?
  cat "$root/rows.txt" "$root/rows.err" >&2
  fail "the window's rows did not end (exit status $status)"
}
rm "$dir/$(basename "$window_run")"
[ ! -s "$root/release.log" ] || fail "requests reached the release host: $(cat "$root/release.log")"
cmp -s "$dir/resources/download-engine.exe" "$engine_dir/bin/download-engine.exe" ||
  fail "the engine was not installed from the shipped copy: $(ls "$engine_dir/bin" 2>&1)"
clip_seconds=2.0
for link in "$webm_link" "$mp4_link"; do
  row=$(awk -F'\t' -v link="$link" '$1 == "ROW" && $3 == link' "$root/rows.txt")
  [ "$(cut -f2 <<<"$row")" = saved ] || { cat "$root/rows.txt" >&2; fail "the row of $link did not end saved"; }
  file=$(cut -f4 <<<"$row")
  [ -n "$file" ] && [[ "$file" != *"|"* ]] || fail "the row of $link names not one file: '$file'"
  unix=$(w winepath -u "$file" 2>/dev/null)
  [ -f "$unix" ] || fail "the row's file $file is not there"
  codecs=$(ffprobe -v error -show_entries stream=codec_name -of csv=p=0 "$unix" | sort | tr '\n' ' ')
  [ "$codecs" = "aac h264 " ] || fail "$file holds $codecs, not H.264 and AAC"
  seconds=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$unix")
  python3 -c "import sys; sys.exit(abs(float('$seconds') - $clip_seconds) > 0.3)" ||
    fail "$file lasts $seconds s, not about $clip_seconds s"
done
webm_file=$(awk -F'\t' -v link="$webm_link" '$1 == "ROW" && $3 == link {print $4}' "$root/rows.txt")
[[ "$webm_file" == *.mp4 ]] || fail "the WebM clip was not converted into an MP4: $webm_file"

# The same install without its ffmpeg: the files are saved as they came, each row says why it was not
# converted, the iPhone option is off limits with its reason, and no separate video and audio are left.
mkdir -p "$root/tools-aside"
mv "$dir/resources/ffmpeg.exe" "$dir/resources/ffprobe.exe" "$root/tools-aside/"
cp "$clips/clip-vp9.webm" "$clips/bare-vp9.webm"
cp "$clips/clip.mp4" "$clips/bare.mp4"
bare_links=("http://127.0.0.1:$clip_port/bare-vp9.webm" "http://127.0.0.1:$clip_port/bare.mp4")
cp "$window_run" "$dir/"
(cd "$dir" && TOVALO_ENGINE_API_BASE="http://127.0.0.1:$release_port" w "$(basename "$window_run")" 240 \
  "${bare_links[@]}") >"$root/bare.txt" 2>"$root/bare.err" || {
  status=$?
  cat "$root/bare.txt" "$root/bare.err" >&2
  fail "the window's rows did not end without ffmpeg (exit status $status)"
}
rm "$dir/$(basename "$window_run")"
mv "$root/tools-aside/ffmpeg.exe" "$root/tools-aside/ffprobe.exe" "$dir/resources/"
for link in "${bare_links[@]}"; do
  row=$(awk -F'\t' -v link="$link" '$1 == "ROW" && $3 == link' "$root/bare.txt")
  [ "$(cut -f2 <<<"$row")" = saved_unconverted ] || { cat "$root/bare.txt" >&2; fail "without ffmpeg $link did not end saved_unconverted"; }
  [ -n "$(cut -f5 <<<"$row")" ] || fail "the unconverted row of $link gives no reason"
  bare_file=$(w winepath -u "$(cut -f4 <<<"$row")" 2>/dev/null)
  [ -f "$bare_file" ] || fail "the unconverted file of $link is not there"
  bare_dir=$(dirname "$bare_file")
done
grep -qP "^IPHONE\\t0\\t.+" "$root/bare.txt" || { cat "$root/bare.txt" >&2; fail "without ffmpeg the iPhone option is not disabled with a reason"; }
bare_files=$(shopt -s nullglob; set -- "$bare_dir"/bare*; echo $#)
[ "$bare_files" = 2 ] || fail "without ffmpeg $bare_dir holds $bare_files files of the two links, not 2: $(ls -a "$bare_dir")"
[ ! -s "$root/release.log" ] || fail "requests reached the release host: $(cat "$root/release.log")"

# 5. Uninstall: by default the user's settings, engine and logs stay.
uninstall() {
  # The uninstaller runs from a copy of itself and returns at once: wait for it to finish.
  w "$dir/uninstall.exe" /S "$@"
  for _ in $(seq 1 120); do [ -e "$dir" ] || break; sleep 1; done
}
uninstall
[ ! -e "$dir" ] || fail "the install folder is still there: $(find "$dir" | head)"
[ ! -e "$start_menu/拓瓦洛 Pro.lnk" ] || fail "the Start-menu shortcut is still there"
[ ! -e "$profile/Desktop/拓瓦洛 Pro.lnk" ] || fail "the desktop shortcut is still there"
if w reg query "$key" >/dev/null 2>&1; then fail "the Apps entry is still there"; fi
[ -f "$settings/settings.json" ] || fail "the uninstaller removed the user's settings"
[ -f "$engine_dir/bin/download-engine.exe" ] || fail "the uninstaller removed the engine"
w "$setup" /S || fail "the reinstall exited $?"
uninstall /PURGE
[ ! -e "$dir" ] || fail "the install folder is still there after /PURGE"
[ ! -e "$settings" ] || fail "/PURGE left the settings: $(ls "$settings")"
[ ! -e "$engine_dir" ] || fail "/PURGE left the engine and logs: $(ls "$engine_dir")"
echo "installer_test: passed in $(($(date +%s) - started)) s"
