#!/usr/bin/env bash
# Installs what running Tovalo Pro needs (only what is missing), builds it incrementally and starts the window.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh run
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVALO_BUILD_TESTS=OFF -DTOVALO_BUILD_BENCH=OFF >/dev/null
cmake --build build-release --target tovalo
exec build-release/bin/tovalo "$@"
