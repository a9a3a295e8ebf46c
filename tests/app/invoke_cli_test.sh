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

# The guide opener may be missing: the command still answers null.
out=$(PATH=/nonexistent "$inv" open_guide); check "guide without opener" "null" "$out"

# A program path that is not UTF-8 comes back with U+FFFD in place of the bad byte.
dir=$(mktemp -d)
odd="$dir/bin-$(printf '\377')"
mkdir "$odd" && cp "$inv" "$odd/calvora-invoke"
out=$("$odd/calvora-invoke" program_file)
check "program path" "\"$dir/bin-$(printf '\357\277\275')/calvora-invoke\"" "$out"
rm -rf "$dir"

exit $fails
