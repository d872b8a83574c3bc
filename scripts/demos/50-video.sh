#!/usr/bin/env bash
# Compressed-frame decoder: a frame written by an independent Python encoder
# (raw and coded blocks) decodes through libpexo_soft_decoder to the same planes.
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
echo "libpexo_soft_decoder: decoding a stream-form frame written from the format by a Python script"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
python3 "$here/video/tools/pexo_crosscheck.py" "$OUT/libpexo_soft_decoder.so" "$tmp/luma.pgm"
echo "decoded luma written as PGM ($(stat -c %s "$tmp/luma.pgm") bytes)"
