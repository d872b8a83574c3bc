#!/usr/bin/env bash
# DTV JNI bridge: a real JVM (-Xcheck:jni) loads libmarvossa through the test
# glue class, connects to the stand-in DTV server, gets a subtitle bitmap and
# a caption as Java callbacks, and a PES packet reassembled from TS packets of
# the server's queue.
set -euo pipefail
echo "libmarvossa in a JVM, with the DTV client library stand-in libmorvelink"
timeout 120 "$OUT/../tests/dtvjni_demo" "$OUT/libmarvossa.so"
