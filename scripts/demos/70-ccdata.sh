#!/usr/bin/env bash
# Caption data server: the test host serves the unix socket
# "/run/ccdataserver.sock" under a temporary path root ("/dev/random" is a
# model there: a stream of 32-bit counters) and a CCDataServer over binder;
# a Python client attaches, shows a few data messages, "stat" and
# "src_unset"; then a client program on libcaldrovent does the same over the
# unix socket and over binder from another process.
set -euo pipefail
: "${OUT:?OUT must name the folder of built binaries}"
host="$OUT/../tests/ccdata_test_host"
tool="$OUT/../tests/ccdata_client_tool"
peer="$(dirname "$0")/../../tv/ccdata/tests/peers/ccdata_peer.py"
. "$(dirname "$0")/lib/path-root.sh"
mkdir -p "$root/run"

TORVANE_ROOT="$root" "$host" --port 0 --binder 1 >"$root/host.log" 2>&1 &
pid=$!
for _ in $(seq 100); do grep -q "ready port=" "$root/host.log" && break; sleep 0.1; done
grep -q "ready port=" "$root/host.log"
echo "test host serving $root/run/ccdataserver.sock"

timeout 60 python3 "$peer" demo --unix "$root/run/ccdataserver.sock"

for transport in socket binder; do
  echo "libcaldrovent client over $transport:"
  TORVANE_ROOT="$root" CCDATASERVER_SOCKET="$root/run/ccdataserver.sock" timeout 60 "$tool" "$transport" \
    2>/dev/null | sed -e "s#$root#\$root#g" -e 's/^/  /'
done

kill -TERM "$pid"
timeout 20 tail --pid="$pid" -f /dev/null
wait "$pid"
pid=
echo "server log (excerpt):"
grep -E "start session|src_set|reader\[|session\((read|write)\) finished|server closed|aidlserver" \
  "$root/host.log" | head -24 | sed -e "s#$root#\$root#g" -e 's/^/  | /'
echo "ccdata demonstration: ok"
