#!/usr/bin/env bash
# The tuning tool's Virtual:X test run, end to end through the real
# Virtual:X library: `sonquaverk 4 98 m:1 t:3` sets the test INI property
# to 1 before it creates the effect (the audio server script maps the tool's
# Virtual:X UUID to libtesmirelaidl); the library switches the HAL's
# Virtual:X processing on, the HAL model loads test INI 1 and answers
# parameter 99 with it, and every setting line of t-mbhl.ini for case 3
# reaches the HAL in file order (checked by the log oracle).
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/data/vendor/audioserver" "$root/vendor/lib/soundfx" "$root/vendor/etc/audio_config"
ln -s "$OUT/libtesmirelaidl.so" "$root/vendor/lib/soundfx/libtesmirelaidl.so"
cat > "$root/data/vendor/audioserver/model.script" <<SCRIPT
library 5112a99e-b8b9-4c5e-91fd-a804d29c36b2 61821587-ce3c-4aac-9122-86d874ea1fb1 /vendor/lib/soundfx/libtesmirelaidl.so
SCRIPT
cat > "$root/vendor/etc/audio_config/t-mbhl.ini" <<'INI'
[common]
  --mbhl-en = 1
--qv-ui-vx-mode=2
#
[case_1 ~ 2]
--mbhl-volume=10
#
[case_3]
--mbhl-volume=30
--mbhl-cp-en=1
#
INI
echo "--- /vendor/etc/audio_config/t-mbhl.ini"
cat "$root/vendor/etc/audio_config/t-mbhl.ini"
echo "\$ sonquaverk 4 98 m:1 t:3 </dev/null"
status=0
TORVANE_ROOT="$root" "$OUT/sonquaverk" 4 98 m:1 t:3 </dev/null 2> "$root/log.txt" || status=$?
echo "exit status: $status"
echo "--- property vendor.media.audiohal.vxini: $(cat "$root/dev/__properties__/vendor.media.audiohal.vxini")"
echo "--- audio HAL log"
cat "$root/data/vendor/audiohal/parameters.log"
echo "--- log oracle"
python3 "$here/audio/tools/tests/oracle/vx_hal_log.py" "$root/data/vendor/audiohal/parameters.log" \
  "$root/vendor/etc/audio_config/t-mbhl.ini" 3 1
[ "$status" -eq 0 ] || { cat "$root/log.txt"; exit 1; }
