#!/usr/bin/env bash
# Snapshot daemon: the real tarnoverd serves a snapshot device (a zstd COW
# file from the test writer over an 8 MiB base image) to the fake dm-user
# kernel, under a temporary path root; every byte read is checked against
# the image model.
set -euo pipefail
: "${OUT:?OUT must name the folder of built deliverables}"
exec bash "$(dirname "$0")/lib/snapshot-demo.sh" read "Total-data-ops|Entering thread|Handler thread about|terminated"
