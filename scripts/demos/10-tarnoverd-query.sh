#!/usr/bin/env bash
# tarnoverd's control socket: starts the daemon under a temporary path root,
# asks it a few commands, then stops it with "stop" and checks it exits 0.
set -euo pipefail
: "${OUT:?OUT must name the folder of built deliverables}"
root="$(mktemp -d)"
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT
mkdir -p "$root/dev/socket"

echo "starting tarnoverd under $root (it makes its own \"tarnoverd\" socket when init passes none)"
TORVANE_ROOT="$root" "$OUT/tarnoverd" --user_snapshot 2>"$root/tarnoverd.log" &
pid=$!

python3 - "$root/dev/socket/tarnoverd" <<'PY'
import socket, sys, time

path = sys.argv[1]

def ask(text, reply=True):
    deadline = time.time() + 20
    while True:
        try:
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.settimeout(20)
            s.connect(path)
            break
        except OSError:
            if time.time() > deadline:
                raise
            time.sleep(0.05)
    s.sendall(text.encode())
    answer = s.recv(512).decode() if reply else "(no reply)"
    s.close()
    print(f"  {text!r:45} -> {answer!r}")
    return answer

expect = {
    "query": "active",
    "supports,second_stage_socket_handoff": "success",
    "merge_percent": "0.000000",
    "update-verify": "success",
    "init,system_b,/dev/block/cow,/dev/block/src,/dev/block/base": "fail",
    "no_such_command": "fail",
}
bad = [t for t, want in expect.items() if ask(t) != want]
ask("stop", reply=False)
if bad:
    sys.exit(f"unexpected replies to: {bad}")
PY

rc=0
wait "$pid" || rc=$?
pid=
if [ "$rc" -ne 0 ]; then
  echo "FAILED: tarnoverd exited with $rc:" >&2
  cat "$root/tarnoverd.log" >&2
  exit 1
fi
echo "daemon log (excerpt):"
grep -vE " [DV] " "$root/tarnoverd.log" | head -8 | sed 's/^/  | /'
echo "ok: tarnoverd answered every command and stopped with exit status 0"
