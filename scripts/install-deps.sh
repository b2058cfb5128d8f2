#!/usr/bin/env bash
# Installs the Debian 12 packages Tovalo Pro needs. Safe to run again; installs only what is missing,
# and touches neither the package lists nor the sources when nothing is.
#   install-deps.sh run    what building and running the app needs
#   install-deps.sh test   that, plus what the tests and checks need
set -euo pipefail

mode=${1:-test}
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

RUN_PACKAGES=(
  # build
  cmake ninja-build g++ pkg-config
  # Qt and libraries
  qt6-base-dev qt6-base-dev-tools libgl-dev qt6-websockets-dev qt6-qpa-plugins qt6-translations-l10n
  # lrelease and lupdate: the interface catalogue is compiled at build time
  qt6-l10n-tools qt6-tools-dev
  nlohmann-json3-dev protobuf-compiler libprotobuf-dev libqrencode-dev zlib1g-dev libsecret-1-dev libssl-dev
  # media tools, fonts, the system's file and link opener
  ffmpeg fonts-noto-cjk fonts-dejavu-core xdg-utils
)
TEST_PACKAGES=(
  # tests, benchmarks, fake servers
  libgtest-dev libgmock-dev googletest libbenchmark-dev python3 python3-aiohttp qt6-httpserver-dev
  # Secret Service and a display for window tests and screenshots
  gnome-keyring dbus dbus-x11 libsecret-tools xvfb xauth x11-utils xdotool zbar-tools libx11-dev
  # format check; the Windows build (mingw, zlib for it; GoogleTest's sources come with googletest above), its icon (rsvg-convert,
  # icotool), its installer and running it
  clang-format g++-mingw-w64-x86-64-posix libz-mingw-w64-dev librsvg2-bin icoutils nsis zip wine64
  # signing the Windows packages (a throw-away certificate in the test), and the Chinese locale its wine user gets
  osslsigncode openssl locales
  # installed desktop entry check; the window read through the accessibility bus
  desktop-file-utils at-spi2-core python3-pyatspi
)

wanted=("${RUN_PACKAGES[@]}")
if [ "$mode" = test ]; then
  wanted+=("${TEST_PACKAGES[@]}")
  # The official Feishu client probe runs on Node.js, and the Windows build fetches ffmpeg and ffprobe with
  # npm ci; any install that brings npm will do.
  command -v npm >/dev/null 2>&1 || wanted+=(nodejs npm)
fi

missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

# yt-dlp must come from bookworm-backports: bookworm's own 2023 build lacks options the app passes.
ytdlp_ok=0
v=$(dpkg-query -W -f='${Version}' yt-dlp 2>/dev/null || true)
if [ -n "$v" ] && dpkg --compare-versions "$v" ge 2024; then ytdlp_ok=1; fi

if [ ${#missing[@]} -eq 0 ] && [ $ytdlp_ok = 1 ]; then
  exit 0
fi

BACKPORTS=/etc/apt/sources.list.d/tovalo-bookworm-backports.sources
if [ $ytdlp_ok = 0 ] && ! grep -rqs 'bookworm-backports' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  $SUDO tee "$BACKPORTS" >/dev/null <<'SRC'
Types: deb
URIs: http://deb.debian.org/debian
Suites: bookworm-backports
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
fi

$SUDO apt-get update
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
if [ $ytdlp_ok = 0 ]; then
  $SUDO apt-get install -y --no-install-recommends -t bookworm-backports yt-dlp
fi
