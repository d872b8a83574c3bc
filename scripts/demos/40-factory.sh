#!/usr/bin/env bash
# Board configuration store: writes a field of a scratch partition image
# with brenquil_console, reads it back, then damages the record and shows
# that the store refuses it (CRC check).
set -euo pipefail
: "${OUT:?OUT must name the folder of built binaries}"
console="$OUT/brenquil_console"

root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
export TORVANE_ROOT="$root"
image="$root/dev/block/by-name/factorydata"
mkdir -p "$(dirname "$image")"
truncate -s 8M "$image"
echo "scratch factorydata image: $image (8 MiB of zeros)"

echo "--- write the board serial number (field IDX_BOARD_SN)"
out="$("$console" -ws IDX_BOARD_SN "TV-2026-000042")"
echo "$out"
grep -q "Write Success" <<<"$out"

echo "--- read it back"
out="$("$console" -r IDX_BOARD_SN)"
echo "$out"
grep -q "active len is 14" <<<"$out"
grep -q "TV-2026-000042" <<<"$out"

echo "--- flip one data byte in the slot (offset 0x14c12 + 6) and read again"
printf 'X' | dd of="$image" bs=1 seek=$((0x14c12 + 6)) conv=notrunc status=none
echo "slot bytes (CRC, length, data) as stored now:"
slot="$("$console" -rf IDX_BOARD_SN)"
grep -E '^\| [0-9a-f]{2} ' <<<"$slot" | sed -n 1,2p
out="$("$console" -r IDX_BOARD_SN)"
grep -q "data read failed" <<<"$out"
echo "the stored CRC no longer matches the data: $(grep -a 'read failed' <<<"$out" | tr -d '\r')"
out="$("$console" -l)"
grep -q "IDX_BOARD_SN.*NG" <<<"$out"
echo "field list now shows: $(grep IDX_BOARD_SN <<<"$out" | tr -d '\r')"

echo "--- destructive options need the confirmation code"
out="$("$console" -e 1111)"
echo "$out"
grep -q "Password Error" <<<"$out"
echo "factory demonstration: ok"
