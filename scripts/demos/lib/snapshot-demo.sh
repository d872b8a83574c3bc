# Shared by 10-snapshot.sh and 11-snapshot-merge.sh.
# Starts tarnoverd under a temporary path root, runs the driver (fake
# dm-user kernel and control-socket client) in mode $1, shows the daemon's
# log lines that match $2 and ends with one ok/FAILED line.
set -euo pipefail
mode="$1"
driver="$OUT/../tests/tarnoverd_demo_driver"
. "$(dirname "$0")/path-root.sh"
mkdir -p "$root/dev/socket"

echo "tarnoverd under path root $root (it makes its own \"tarnoverd\" socket)"
TORVANE_ROOT="$root" "$OUT/tarnoverd" --user_snapshot 2>"$root/tarnoverd.log" &
pid=$!

rc=0
TORVANE_ROOT="$root" timeout 120 "$driver" "$mode" || rc=$?
daemon_rc=0
if ! timeout 20 tail --pid="$pid" -f /dev/null; then daemon_rc=timeout; fi
wait "$pid" 2>/dev/null || daemon_rc=$?
pid=

echo "daemon log (excerpt):"
grep -vE " [DV] " "$root/tarnoverd.log" | grep -E "$2" | head -12 | sed -e "s#$root#\$root#g" -e 's/^/  | /'
if [ "$rc" -eq 0 ] && [ "$daemon_rc" = 0 ]; then
  echo "ok: tarnoverd $mode demonstration (bytes match, daemon stopped with status 0)"
else
  echo "FAILED: tarnoverd $mode demonstration (driver $rc, daemon $daemon_rc)"
  tail -20 "$root/tarnoverd.log" >&2
  exit 1
fi
