#!/usr/bin/env bash
# Snapshot daemon: tarnoverd serves four snapshot devices (COW files with
# copy, xor, zero and gz/brotli/lz4/zstd replace operations over a 6 MiB
# base image) to a fake dm-user kernel, under a test init and path root.
set -euo pipefail
tests="$OUT/../tests"
echo "tarnoverd ($OUT/tarnoverd): init + start four devices, read each whole in 1 MiB requests"
echo "and unaligned, compare every byte with the image model, refuse writes, delete, stop"
TARNOVERD="$OUT/tarnoverd" "$tests/snapshot_tarnoverd_e2e_test" --gtest_brief=1 2>/dev/null | grep -E '^\[  (PASSED|FAILED)' 
