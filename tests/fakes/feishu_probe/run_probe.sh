#!/usr/bin/env bash
# Starts the fake Feishu platform and runs the official Node client's probe against it.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
if [ ! -d "$here/node_modules/@larksuiteoapi/node-sdk" ]; then
  echo "the probe's packages are missing: run 'npm ci' in $here (scripts/test.sh does)" >&2
  exit 1
fi
out=$(mktemp)
/usr/bin/python3 "$here/../fake_feishu.py" >"$out" &
fake=$!
trap 'kill $fake 2>/dev/null; rm -f "$out"' EXIT
for _ in $(seq 100); do
  grep -q '^PORT ' "$out" && break
  sleep 0.1
done
port=$(awk '/^PORT /{print $2}' "$out")
[ -n "$port" ] || { echo "the fake printed no port" >&2; exit 1; }
node "$here/probe.js" "http://127.0.0.1:$port"
