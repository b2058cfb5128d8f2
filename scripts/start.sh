#!/usr/bin/env bash
# Installs what Tovalo Pro needs, builds it and starts the window.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVALO_BUILD_TESTS=OFF -DTOVALO_BUILD_BENCH=OFF
cmake --build build-release --target tovalo
exec build-release/bin/tovalo "$@"
