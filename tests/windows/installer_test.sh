#!/usr/bin/env bash
# The installer as a new user meets it, under wine (WINEPREFIX set by scripts/windows-test.sh): a silent
# per-user install, the Start-menu shortcut and the "Apps" entry, the installed program storing a language
# and opening its window, then the uninstaller removing the program and keeping the user's settings.
# Usage: installer_test.sh SETUP.exe
set -euo pipefail
setup=$1
wine=/usr/lib/wine/wine64
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\TovaloPro'
fail() { echo "installer_test: FAIL: $*" >&2; exit 1; }
started=$(date +%s)
unix_of() { $wine winepath -u "$($wine cmd /c echo "%$1%" | tr -d '\r')" 2>/dev/null; }

local_appdata=$(unix_of LOCALAPPDATA)
appdata=$(unix_of APPDATA)
start_menu=$(unix_of APPDATA)/Microsoft/Windows/Start\ Menu/Programs
dir="$local_appdata/Programs/TovaloPro"
rm -rf "$dir" "$appdata/Tovalo"

$wine "$setup" /S
[ -f "$dir/tovalo.exe" ] || fail "no tovalo.exe in $dir after the silent install"
for f in Qt6Core.dll platforms/qwindows.dll tls/qschannelbackend.dll resources/qtbase_zh_CN.qm uninstall.exe; do
  [ -f "$dir/$f" ] || fail "the install lacks $f"
done
[ -f "$start_menu/Tovalo Pro.lnk" ] || fail "no Start-menu shortcut"
$wine reg query "$key" /v DisplayName | grep -q "Tovalo Pro" || fail "no entry in Apps"

# The installed program: a console mode, byte for byte, then the window, which must stay up.
(cd "$dir" && $wine tovalo.exe --set-language zh-CN) || fail "--set-language exited $?"
printf '{\r\n  "language": "zh-CN"\r\n}' | cmp - "$appdata/Tovalo/settings.json" || fail "settings.json differs"
(cd "$dir" && exec $wine tovalo.exe) &
window=$!
# wine runs the program inside this process: alive after its start-up means the window is up.
for _ in $(seq 1 10); do
  sleep 1
  kill -0 $window 2>/dev/null || fail "the installed program ended at once"
done
kill $window
wait $window 2>/dev/null || true

# The uninstaller runs from a copy of itself and returns at once: wait for it to finish.
$wine "$dir/uninstall.exe" /S
for _ in $(seq 1 120); do [ -e "$dir" ] || break; sleep 1; done
[ ! -e "$dir" ] || fail "the install folder is still there: $(find "$dir" | head)"
[ ! -e "$start_menu/Tovalo Pro.lnk" ] || fail "the Start-menu shortcut is still there"
if $wine reg query "$key" >/dev/null 2>&1; then fail "the Apps entry is still there"; fi
[ -f "$appdata/Tovalo/settings.json" ] || fail "the uninstaller removed the user's settings"
echo "installer_test: passed in $(($(date +%s) - started)) s"
