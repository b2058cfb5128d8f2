#!/usr/bin/env bash
# Installs what Tovalo Pro needs, builds it with its tests and runs every test through ctest,
# inside a private D-Bus session with a real Secret Service and a virtual display.
# TOVALO_SANITIZE=1 builds with the address and undefined-behaviour sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh test

# The official Feishu client that the fake platform is checked against.
probe=tests/fakes/feishu_probe
[ -d "$probe/node_modules/@larksuiteoapi/node-sdk" ] || (cd "$probe" && npm ci --no-audit --no-fund)

# The code follows the repository's .clang-format.
find src tests bench \( -name '*.cpp' -o -name '*.h' \) -print0 | xargs -0 clang-format --dry-run -Werror

build=build-test
sanitize=OFF
if [ "${TOVALO_SANITIZE:-0}" = 1 ]; then
  build=build-asan
  sanitize=ON
  export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVALO_SANITIZE="$sanitize"
cmake --build "$build"

export XDG_RUNTIME_DIR
XDG_RUNTIME_DIR=$(mktemp -d)
chmod 700 "$XDG_RUNTIME_DIR"
keyring_home=$(mktemp -d)
HOME="$keyring_home" TOVALO_BUILD="$build" xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" dbus-run-session -- sh -c '
  printf x | gnome-keyring-daemon --login >/dev/null 2>&1
  gnome-keyring-daemon --start --components=secrets >/dev/null 2>&1
  ctest --test-dir "$TOVALO_BUILD" --output-on-failure -j2'

# Windows is the primary platform: the real cross build with its tests under wine, the zip and the
# installer (skipped, with a line saying how to make the SDK, when there is none).
bash scripts/windows-test.sh
