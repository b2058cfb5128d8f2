#!/usr/bin/env bash
# Runs TEST_BINARY in a private D-Bus session whose gnome-keyring holds a locked login
# collection, with no display for an unlock prompt.
set -euo pipefail
binary="$1"
runtime=$(mktemp -d)
home=$(mktemp -d)
chmod 700 "$runtime"
trap 'rm -rf "$runtime" "$home"' EXIT
unset DISPLAY WAYLAND_DISPLAY
XDG_RUNTIME_DIR="$runtime" HOME="$home" TOVALO_LOCKED_KEYRING=1 dbus-run-session -- sh -c '
  printf x | gnome-keyring-daemon --login >/dev/null 2>&1
  gnome-keyring-daemon --start --components=secrets >/dev/null 2>&1
  dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets \
    org.freedesktop.Secret.Service.Lock array:objpath:/org/freedesktop/secrets/collection/login >/dev/null
  exec "$0"' "$binary"
