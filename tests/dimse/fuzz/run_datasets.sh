#!/usr/bin/env bash
# Fuzzes what DCMTK reads of a peer's data sets: the identity check of a
# received object (receiver, C-GET) and a C-FIND answer, each for the given
# seconds (default 600), side by side:
#   tests/dimse/fuzz/run_datasets.sh [seconds] [out-dir]
# Findings (a throw out of DCMTK, a crash, a leak) are written to the out
# directory as crash-* files, and each run's log as TARGET.log.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"
seconds="${1:-600}"
out="${2:-$(mktemp -d)}"
mkdir -p "$out"
cmake --build "$here/build" --target dimse_identity_fuzz dimse_find_fuzz
seeds="$(mktemp -d)"
trap 'rm -rf "$seeds"' EXIT

# A query answer and an image's start, in TIS-620 and with a sequence, in
# each of the four encodings the first byte picks (0 implicit, 1 explicit,
# 2 big endian, 3 deflated).
printf '%s\n' \
  '(0008,0005) CS [ISO_IR 166]' \
  '(0008,0016) UI [1.2.840.10008.5.1.4.1.1.7]' \
  '(0008,0018) UI [1.2.3.4]' \
  '(0008,0020) DA [20240102]' \
  '(0008,0061) CS [CT\SR]' \
  '(0008,1030) LO [CHEST]' \
  '(0008,1115) SQ (Sequence with undefined length)' \
  '(fffe,e000) na (Item with undefined length)' \
  '(0020,000e) UI [1.2.3.5]' \
  '(fffe,e00d) na (ItemDelimitationItem)' \
  '(fffe,e0dd) na (SequenceDelimitationItem)' \
  '(0010,0010) PN [DOE^JOHN=X]' \
  '(0010,0020) LO [000012345]' \
  '(0020,000d) UI [1.2.3]' \
  '(0020,0013) IS [7]' >"$seeds/answer.dump"
printf '(0010,0010) PN [\xca\xc1\xaa\xd2\xc2 \xdb\xe3\xa8\xb4\xd5]\n' >>"$seeds/answer.dump"
i=0
for ts in +ti +te +tb +td; do
  dump2dcm -q -F "$ts" "$seeds/answer.dump" "$seeds/answer.raw"
  { printf "\\x0$i"; cat "$seeds/answer.raw"; } >"$seeds/answer-$i"
  i=$((i + 1))
done
rm "$seeds/answer.raw" "$seeds/answer.dump"
# A Japanese name in ISO 2022 IR 87 (JIS X 0208 between escape sequences),
# explicit VR.
printf '(0008,0005) CS [\\ISO 2022 IR 87]\n(0010,0010) PN [Yamada^Tarou=\x1b$B;3ED\x1b(B^\x1b$BB@O:\x1b(B]\n' \
  >"$seeds/japanese.dump"
dump2dcm -q -F +te "$seeds/japanese.dump" "$seeds/japanese.raw"
{ printf '\x01'; cat "$seeds/japanese.raw"; } >"$seeds/answer-japanese"
rm "$seeds/japanese.raw" "$seeds/japanese.dump"
# A Directory Record Sequence whose record type is 33 bytes long (implicit VR).
{ printf '\x00\x04\x00\x20\x12\x31\x00\x00\x00\xfe\xff\x00\xe0\x29\x00\x00\x00\x04\x00\x30\x14\x21\x00\x00\x00'
  printf 'A%.0s' $(seq 33); } >"$seeds/directory-record"

for target in identity find; do
  corpus="$seeds/$target"
  mkdir -p "$corpus"
  cp "$seeds"/answer-* "$seeds/directory-record" "$corpus/"
  (cd "$out" && "$here/build/tests/dimse/dimse_${target}_fuzz" -max_total_time="$seconds" -max_len=8192 \
    -artifact_prefix="$out/$target-" "$corpus" >"$out/$target.log" 2>&1) &
done
wait
echo "logs and findings in $out"
ls "$out"
