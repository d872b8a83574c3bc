# Sourced by the demonstrations: a temporary path root in $root, removed at
# exit together with the server whose pid the demonstration keeps in $pid.
root="$(mktemp -d)"
pid=
cleanup() {
  [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT
