# The dumper on the ARM kernel: the VM crasher (dynamic, so that its frames
# run through the real C library) crashes seven times and the armhf dumper
# writes each tombstone, as the test crash catcher starts it. Each case's
# files (f1-f6, the catcher's status and timing, the crasher's exit status
# and the facts it wrote) are printed between "QUIBRA-VM FILE <case> <file>" and
# "QUIBRA-VM END"; dumper.check judges them on the host.
# vm-arch: armmp
# vm-bound: 240
cp -a "$VMTEST_DATA/root/." / || vm_fail "the dumper's files could not be installed"
mkdir -p /dev/__properties__
echo 30 >/dev/__properties__/ro.build.version.sdk
echo TV-4K-55 >/dev/__properties__/ro.product.model
ifconfig lo 127.0.0.1 up || vm_fail "no loopback interface"
library_path="$(cat "$VMTEST_DATA/library_path")"

# Only emergencies on the console while the files are printed.
printk="$(cat /proc/sys/kernel/printk)"
echo 1 >/proc/sys/kernel/printk
trap 'echo "$printk" >/proc/sys/kernel/printk' EXIT

uptime_ms() {
	read -r up _ </proc/uptime
	hundredths="${up#*.}"
	echo $((${up%.*} * 1000 + ${hundredths#0} * 10))
}

crash() {  # case scenario api-level options signal
	out="/tmp/quibra/$1"
	mkdir -p "$out"
	start="$(uptime_ms)"
	env QUIBRA_TEST_DUMPER=/system/bin/quibra_dumper QUIBRA_TEST_OUT="$out" QUIBRA_TEST_API_LEVEL="$3" \
		QUIBRA_TEST_OPTIONS="$4" QUIBRA_TEST_TIMING=1 TORVANE_TIME_SCALE=4 LD_LIBRARY_PATH="$library_path" \
		/system/bin/quibra_vm_crasher "$2"
	echo "$?" >"$out/exit"
	echo "QUIBRA-VM TIME $1 $(($(uptime_ms) - start)) ms"
	for f in "$out"/*; do
		echo "QUIBRA-VM FILE $1 ${f##*/}"
		awk '{ print "| " $0 }' "$f"
		echo "QUIBRA-VM END"
	done
	[ "$(cat "$out/exit")" = $((128 + $5)) ] ||
		vm_fail "$1: the crasher ended with status $(cat "$out/exit"), not by signal $5"
	[ "$(cat "$out/status")" = "exit 0" ] || vm_fail "$1: the dumper ended with '$(cat "$out/status")'"
}

# Options o0-o8: log lines of system, events and main; MD5, memory map, open
# files, network, other threads; at most 3 other threads.
crash segv28 segv 28 5,5,5,1,1,1,1,1,3 11
crash segv30 segv 30 5,5,5,1,1,1,1,1,3 11
# The same without MD5, and without MD5 and log lines: the shares of both in
# the dumper's time (the catcher's "timing").
crash nomd5 segv 30 5,5,5,0,1,1,1,1,3 11
crash nolog segv 30 0,0,0,0,1,1,1,1,3 11
crash handler handler 30 0,0,0,0,1,1,0,1,0 11
crash abort abort 28 0,0,0,0,1,0,0,0,0 6
crash sigill sigill 30 0,0,0,0,0,0,0,0,0 4
