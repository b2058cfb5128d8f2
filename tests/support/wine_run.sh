#!/usr/bin/env bash
# Runs a cross-built Windows test program under wine: ctest's emulator for the Windows build.
# One private prefix (TOVALO_WINEPREFIX) serves every run; the shipped folder (TOVALO_WINE_DLLS) supplies
# the Qt and mingw DLLs. wine passes no QT_* variable to a Windows program, so none is relied on.
set -euo pipefail
: "${TOVALO_WINEPREFIX:?set by scripts/windows-test.sh}" "${TOVALO_WINE_DLLS:?set by scripts/windows-test.sh}"
export WINEPREFIX=$TOVALO_WINEPREFIX WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPATH="Z:${TOVALO_WINE_DLLS//\//\\}"
exec /usr/lib/wine/wine64 "$@"
