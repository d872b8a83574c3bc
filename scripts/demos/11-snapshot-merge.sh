#!/usr/bin/env bash
# Snapshot daemon merge: tarnoverd merges a snapshot device (ordered copy and
# xor windows through the scratch area, then replace and zero batches) into
# its base while the fake dm-user kernel reads it, is killed with SIGKILL in
# the middle of a merge and resumed by a fresh daemon, and in the first-stage
# flow answers "update-verify" after reading an image file with O_DIRECT.
set -euo pipefail
tests="$OUT/../tests"
echo "tarnoverd ($OUT/tarnoverd): initiate_merge, merge_percent to 100.000000, getstatus"
echo "snapshot-merge-complete, base equals the expected image; SIGKILL mid-merge and resume;"
echo "--no_socket with an init message, --socket_handoff, update-verify"
TARNOVERD="$OUT/tarnoverd" "$tests/snapshot_tarnoverd_merge_e2e_test" --gtest_brief=1 2>/dev/null \
  | grep -E '^\[  (PASSED|FAILED)'
