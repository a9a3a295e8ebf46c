#!/usr/bin/env bash
# The gateway commands and the command harness under ThreadSanitizer (not run
# by the suite: a build of its own, some ten minutes). A data race fails the
# run. The tests that weigh the program's resident size are left out: the
# sanitizer's shadow memory is no part of what they bound.
#   tests/pacs/tsan.sh [build-dir]   (default build-tsan)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$here/build-tsan}"
flags=-fsanitize=thread
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$build" --target pacs_tests
TSAN_OPTIONS="halt_on_error=1 ${TSAN_OPTIONS:-}" \
  "$build/tests/pacs/pacs_tests" --gtest_filter='-GatewayAnswerBounds.*'
