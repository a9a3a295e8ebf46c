#!/usr/bin/env bash
# The harness's flags and exit codes.
set -u
inv=$1
fails=0
check() { # name expected actual
  if [ "$2" != "$3" ]; then echo "FAIL $1: expected [$2] got [$3]"; fails=$((fails + 1)); fi
}

out=$("$inv" take_opened 2>/dev/null; echo "rc=$?"); check "json exit" "[]
rc=0" "$out"
out=$("$inv" no_such_command; echo "rc=$?"); check "unknown" "Command no_such_command not found
rc=1" "$out"
"$inv" --bogus take_opened >/dev/null 2>&1; check "usage" 2 $?
"$inv" take_opened '{not json' >/dev/null 2>&1; check "bad json" 2 $?
out=$("$inv" --label second update_start_prompt); check "label" "false" "$out"

# A member given twice is refused as the desktop refuses it.
out=$("$inv" dimse_echo '{"node":{"aet":"A","host":"h","port":104,"retrieve":"get","ownAet":"B","host":"x"}}'; echo "rc=$?")
check "duplicate member" "invalid args \`node\` for command \`dimse_echo\`: duplicate field \`host\`
rc=1" "$out"

# A script: calls in order in one process, state kept between them, a sleep,
# and the run stops at the first failure with its text.
dir=$(mktemp -d)
mkdir "$dir/src"
{ head -c 128 /dev/zero; printf DICM; head -c 300 /dev/urandom; } >"$dir/src/IM1"
tar -cf "$dir/x.tar" -C "$dir/src" IM1
cat >"$dir/script" <<SCRIPT
# comments and blank lines are skipped

--label second update_start_prompt
archive_open {"path": "$dir/x.tar", "listed": 0}
sleep 0.05
--out $dir/got archive_entry {"path": "$dir/x.tar", "index": 0}
archive_entry {"path": "$dir/x.tar", "index": 0}
take_opened
SCRIPT
out=$("$inv" --script "$dir/script" 2>/dev/null; echo "rc=$?")
check "script" 'false
{"files":[[0,"IM1"]],"truncated":false}
ไฟล์นี้ไม่อยู่ในหน่วยความจำแล้ว: เปิดใหม่อีกครั้ง
rc=1' "$out"
cmp -s "$dir/src/IM1" "$dir/got"; check "script bytes" 0 $?
printf 'take_opened\nsleep x\n' >"$dir/bad"
out=$("$inv" --script "$dir/bad" 2>/dev/null; echo "rc=$?"); check "script usage" "rc=2" "$out"
"$inv" --script >/dev/null 2>&1; check "script needs a file" 2 $?
rm -rf "$dir"

# The guide opener may be missing: the command still answers null.
out=$(PATH=/nonexistent "$inv" open_guide); check "guide without opener" "null" "$out"
# With one, it is given the guide's address on the maker's server (the build
# setting given as this script's second argument).
dir=$(mktemp -d)
printf '#!/bin/sh\nprintf %%s "$*" >"%s/asked.tmp" && mv "%s/asked.tmp" "%s/asked"\n' "$dir" "$dir" "$dir" >"$dir/xdg-open"
chmod +x "$dir/xdg-open"
out=$(PATH="$dir:$PATH" "$inv" open_guide); check "guide" "null" "$out"
for _ in $(seq 100); do [ -e "$dir/asked" ] && break; sleep 0.1; done
check "guide address" "https://$2/calvora/guide.pdf" "$(cat "$dir/asked" 2>/dev/null)"
rm -rf "$dir"

# A program path that is not UTF-8 comes back with U+FFFD in place of the bad byte.
dir=$(mktemp -d)
odd="$dir/bin-$(printf '\377')"
mkdir "$odd" && cp "$inv" "$odd/calvora-invoke"
out=$("$odd/calvora-invoke" program_file)
check "program path" "\"$dir/bin-$(printf '\357\277\275')/calvora-invoke\"" "$out"
rm -rf "$dir"

exit $fails
