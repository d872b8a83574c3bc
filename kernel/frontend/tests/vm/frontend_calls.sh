# User space's calls of both attached frontends in the real kernel:
# delivery-system switches, status and SNR reads, the TS input, sleep and
# init, each demodulator on its own chip.
for m in torvane-dvb dvb-core tvn-i2c-sim dravoline kelmarine; do
	vm_load "$m"
done
echo 1 >/sys/kernel/debug/torvane_dvb/attach || vm_fail "the attach flow failed"
call() {
	echo "$*" >/sys/kernel/debug/torvane_dvb/cmd || vm_fail "call '$*' refused"
	cat /sys/kernel/debug/torvane_dvb/result
}
expect() {  # call answer
	got="$(call "$1")"
	[ "$got" = "$2" ] || vm_fail "'$1' answered '$got', expected '$2'"
}
for fe in 0 1; do
	# Sleep and init leave the frontend with no delivery system, whatever ran before.
	expect "sleep $fe" 0
	expect "set $fe 110 1" -125       # suspended
	expect "init $fe" 0
	expect "get $fe 100" "0 0"        # the TS input, allowed before a system
	expect "get $fe 17" "-125 0"      # no delivery system
	expect "set $fe 17 3" 0           # DVB-T
	expect "get $fe 17" "0 3"
	expect "status $fe" "0 0x20"      # the models carry no signal: timed out
	expect "set $fe 17 6" 0           # DVB-S2
	expect "get $fe 17" "0 0"         # satellite: the standard of the last tune, none yet
	expect "snr $fe" "0 0"
done
vm_expect_dmesg "ATBM78x_sleep: [id 1] ok"
vm_expect_dmesg "ATBM78x_init: [id 0] ok"
