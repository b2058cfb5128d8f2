#!/usr/bin/env bash
# Renders the scalable icon into a Windows .ico with the sizes Explorer and the taskbar ask for.
# Usage: make_icon.sh SVG OUTPUT.ico
set -euo pipefail
svg=$1 out=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pngs=()
for size in 16 24 32 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" -o "$work/$size.png" "$svg"
  pngs+=("$work/$size.png")
done
# The largest size stays PNG-compressed inside the .ico, as Windows Vista and later read it.
icotool -c -o "$out" "${pngs[@]:0:6}" -r "${pngs[6]}"
