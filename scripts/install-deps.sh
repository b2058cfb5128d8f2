#!/usr/bin/env bash
# Installs every Debian 12 package Tovalo Pro needs to build, run and test. Safe to run again.
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

# yt-dlp must come from bookworm-backports: bookworm's own build is too old for our argument list.
BACKPORTS=/etc/apt/sources.list.d/tovalo-bookworm-backports.sources
if ! grep -rqs 'bookworm-backports' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  $SUDO tee "$BACKPORTS" >/dev/null <<'SRC'
Types: deb
URIs: http://deb.debian.org/debian
Suites: bookworm-backports
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
fi

$SUDO apt-get update

PACKAGES=(
  # build
  cmake ninja-build g++ pkg-config
  # Qt and libraries
  qt6-base-dev qt6-base-dev-tools libgl-dev qt6-websockets-dev qt6-httpserver-dev
  nlohmann-json3-dev protobuf-compiler libprotobuf-dev libqrencode-dev zlib1g-dev libsecret-1-dev
  qt6-qpa-plugins
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev python3
  # media tools and fonts
  ffmpeg fonts-noto-cjk fonts-dejavu-core
  # Secret Service and a display for window tests and screenshots
  gnome-keyring dbus dbus-x11 libsecret-tools xvfb xauth x11-utils xdotool zbar-tools
  # the window launch test speaks X directly
  libx11-dev
)
$SUDO apt-get install -y --no-install-recommends "${PACKAGES[@]}"
$SUDO apt-get install -y --no-install-recommends -t bookworm-backports yt-dlp
