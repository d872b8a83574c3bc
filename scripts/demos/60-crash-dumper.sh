#!/usr/bin/env bash
# Crash dumper: a test program with three named threads crashes (SIGSEGV);
# its test crash catcher starts quibra_dumper with the request on standard
# input, and the dumper attaches to every thread, writes the tombstone
# header into F1 and the record into F2 to F6. Shows the catcher's record of
# the dumper's exit, F1, the start of F2, F6, and that the crasher then died
# of its own signal.
set -euo pipefail
: "${OUT:?OUT must name the folder of built binaries}"
crasher="$OUT/../tests/quibra_crasher"

root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
export TORVANE_ROOT="$root"
mkdir -p "$root/dev/__properties__"
printf 26 > "$root/dev/__properties__/ro.build.version.sdk"

echo "--- quibra_crasher threads-segv (catcher: QUIBRA_TEST_OUT=$root)"
set +e
QUIBRA_TEST_DUMPER="$OUT/quibra_dumper" QUIBRA_TEST_OUT="$root" QUIBRA_TEST_UTC_OFFSET=3600 "$crasher" threads-segv
rc=$?
set -e
echo "crasher exit status $rc ($( [ "$rc" -eq 139 ] && echo "killed by SIGSEGV" || echo "not SIGSEGV"))"
echo "catcher: dumper $(cat "$root/status")"
echo "--- F1 ($(wc -l < "$root/f1") lines)"
cat "$root/f1"
echo "--- F2, the crashed thread (first 12 lines)"
head -n 12 "$root/f2"
echo "--- F6, the thread summary"
cat "$root/f6"
if [ "$rc" -eq 139 ] && [ "$(cat "$root/status")" = "exit 0" ] && [ "$(wc -l < "$root/f1")" -eq 17 ] &&
   grep -q "^Tombstone maker: 'qUibra'$" "$root/f1" && grep -q "^signal 11 (SIGSEGV)" "$root/f2"; then
  echo "crash dumper: ok"
else
  echo "crash dumper: FAILED"
  exit 1
fi

# The same dumper built for the set, on the 32-bit ARM kernel in the test VM:
# five crashes (three calls deep in ARM and Thumb, in a signal handler,
# abort() with a message, udf), each tombstone judged by its checker.
echo "--- the ARM test VM (scripts/kernel-vm armmp dumper)"
bash scripts/kernel-vm armmp dumper | grep -E '^(check dumper|kernel-vm|VMTEST (PASS|FAIL))'
echo "--- its SIGSEGV at API 30: the signal line and the backtrace"
tr -d '\r' <build/kernel-vm/armmp/console.log |
  awk '/^QUIBRA-VM FILE segv30 f2$/ { on = 1; next } on && /^QUIBRA-VM END$/ { exit } on' |
  sed 's/^| //' | awk 'NR == 3; /^backtrace:$/ { bt = 1 } bt { print } bt && /^$/ { exit }'
