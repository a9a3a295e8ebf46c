#!/usr/bin/env bash
# Builds the front end (when it has changed) and the back end into build/:
# every target, or only the targets named as arguments and what they need
# (./run names the viewer alone; ./test builds everything, test programs
# included).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
if [ -f ui/package.json ]; then
  # The bundler's notes are printed only when the build fails.
  log=$(mktemp)
  if ! (cd ui && npm run --silent build) >"$log" 2>&1; then
    cat "$log"
    rm -f "$log"
    exit 1
  fi
  rm -f "$log"
fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=()
for target in "$@"; do targets+=(--target "$target"); done
cmake --build build --parallel "$(nproc)" "${targets[@]}" | grep -vE '^\[[0-9]+/[0-9]+\] ' || true
test "${PIPESTATUS[0]}" -eq 0
