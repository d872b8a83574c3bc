#!/usr/bin/env bash
# The three effect libraries created by android::AudioEffect and loaded
# through the effect factory into one process (the audio server model):
# each opened, one buffer streamed, one parameter set and read back,
# closed; then what the audio HAL received.
set -euo pipefail
root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/vendor/lib/soundfx"
for lib in sendavoraidl jorvandelaidl tesmirelaidl; do
  ln -s "$OUT/lib$lib.so" "$root/vendor/lib/soundfx/lib$lib.so"
done
TORVANE_ROOT="$root" "$OUT/effect_libraries_demo" 2> "$root/log.txt" || { cat "$root/log.txt"; exit 1; }
