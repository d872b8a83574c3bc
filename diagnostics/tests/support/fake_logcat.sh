#!/bin/sh
# Stands in for the platform's logcat in the dumper's tests: records its
# arguments in logcat.args beside itself and prints three threadtime lines.
printf '%s\n' "$*" >> "$(dirname "$0")/logcat.args"
cat <<'LINES'
12-26 10:00:00.000  4242  4242 D quibra: a line of the crashed pid
12-26 10:00:00.001  4243  4243 D other: a line of another pid
12-26 10:00:00.002 14242 14242 D other: a pid that only holds its digits
LINES
