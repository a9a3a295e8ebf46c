#!/usr/bin/env bash
# Fuzzes the DICOM network parsers (PDUs, command sets, message assembly):
#   tests/dimse/fuzz/run.sh [seconds]   (default 300)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"
cmake --build "$here/build" --target dimse_pdu_fuzz
corpus="$(mktemp -d)"
trap 'rm -rf "$corpus"' EXIT
# Seeds: the first byte picks the parser (0 RQ, 1 AC, 2 RJ/abort, 3 command set, 4 P-DATA).
printf '\x00\x00\x01\x00\x00CALVORA         TESTER          %032d\x10\x00\x00\x151.2.840.10008.3.1.1.1 \x00\x00\x0e\x01\x00\x00\x00\x30\x00\x00\x061.2.84' 0 >"$corpus/rq"
printf '\x03\x00\x00\x00\x00\x04\x00\x00\x00\x38\x00\x00\x00\x00\x00\x02\x00\x12\x00\x00\x001.2.840.10008.1.1\x00' >"$corpus/cmd"
printf '\x04\x00\x00\x00\x0c\x01\x03\x00\x00\x00\x00\x04\x00\x00\x00\x30\x00\x00\x00\x00\x00\x00\x04\x01\x00' >"$corpus/pdata"
"$here/build/tests/dimse/dimse_pdu_fuzz" -max_total_time="${1:-300}" -max_len=4096 "$corpus"
