#!/usr/bin/env bash
# Fails when an executable or DLL in FOLDER imports a DLL that is neither shipped nor part of Windows. A program
# finds shipped DLLs only in its own folder: the tools in resources/ (ffmpeg, ffprobe, the engine copy, which the
# program also copies into the user's engine folder) must import Windows' DLLs alone. A DLL (Qt's plugins) is
# loaded into a process that already holds the shipped DLLs, so any shipped DLL will do for it.
# Usage: check_imports.sh FOLDER
set -euo pipefail
folder=$1
# DLLs every supported Windows (10 and 11) has in System32, as the shipped files and Qt's plugins use them.
system="advapi32 bcrypt comctl32 comdlg32 crypt32 d2d1 d3d11 d3d12 d3d9 dnsapi dwmapi dwrite dxgi gdi32 imm32
  iphlpapi kernel32 msvcrt ncrypt netapi32 ole32 oleaut32 secur32 setupapi shcore shell32 shlwapi user32 userenv
  uxtheme version winmm ws2_32 wtsapi32 authz mpr winhttp wininet rpcrt4 dbghelp psapi avicap32"
shipped=$(find "$folder" -iname '*.dll' -printf '%f\n' | tr '[:upper:]' '[:lower:]')
failed=0 count=0
while IFS= read -r -d '' file; do
  count=$((count + 1))
  while IFS= read -r dll; do
    lower=$(printf '%s' "$dll" | tr '[:upper:]' '[:lower:]')
    case "$lower" in api-ms-win-* | ext-ms-win-*) continue ;; esac
    if [[ "${file,,}" == *.dll ]]; then
      grep -qxF "$lower" <<<"$shipped" && continue
    else
      [ -z "$(find "$(dirname "$file")" -maxdepth 1 -iname "$dll")" ] || continue
    fi
    grep -qw "${lower%.dll}" <<<"$system" && continue
    echo "check-imports: ${file#"$folder"/} imports $dll, which is neither part of Windows nor shipped where it" \
      "looks" >&2
    failed=1
  done < <(x86_64-w64-mingw32-objdump -p "$file" | sed -n 's/^\s*DLL Name: //p')
done < <(find "$folder" \( -iname '*.exe' -o -iname '*.dll' \) -print0)
[ $failed = 0 ] || exit 1
echo "check-imports: every DLL that the $count shipped executables and DLLs import is shipped or part of Windows"
