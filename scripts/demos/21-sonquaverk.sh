#!/usr/bin/env bash
# The tuning tool with no input: balance level 50 on a balance effect of
# the audio server model (51 levels), then the prompt meets the end of
# input and the tool ends with 0. Then the audio server script it ran under,
# the server model's effect log (created, enabled, the level record, and at
# the end disabled and released) and the audio HAL log (the level goes to the
# effect, not the HAL).
set -euo pipefail
root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
balance=6f33b3a0-578e-11e5-892f-0002a5d5c51b
mkdir -p "$root/data/vendor/audioserver"
cat > "$root/data/vendor/audioserver/model.script" <<SCRIPT
effect $balance
param $balance 02000000 33000000
SCRIPT
echo "\$ sonquaverk 0 0 50 </dev/null"
status=0
TORVANE_ROOT="$root" "$OUT/sonquaverk" 0 0 50 </dev/null 2> "$root/log.txt" || status=$?
echo "exit status: $status"
echo "--- audio server model script"
cat "$root/data/vendor/audioserver/model.script"
echo "--- audio server model: effect log"
cat "$root/data/vendor/audioserver/effects.log"
echo "--- USB balance 10 through the audio system, then the audio HAL log"
echo "0 4 10" | TORVANE_ROOT="$root" "$OUT/sonquaverk" 0 1 1 2>> "$root/log.txt" | tail -n 4
cat "$root/data/vendor/audiohal/parameters.log" 2>/dev/null || true
[ "$status" -eq 0 ] || { cat "$root/log.txt"; exit 1; }
