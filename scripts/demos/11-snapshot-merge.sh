#!/usr/bin/env bash
# Snapshot daemon merge: the same device, then "initiate_merge" with
# "merge_percent" rising to 100 and "getstatus"; the merged base device is
# checked against the image model.
set -euo pipefail
: "${OUT:?OUT must name the folder of built deliverables}"
exec bash "$(dirname "$0")/lib/snapshot-demo.sh" merge "Starting merge|Merge starting|started|completed|Merge-status"
