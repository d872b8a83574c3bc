# A single-cable blind scan stopped while its thread waits for the device
# mutex: the other demodulator's tune that never locks holds the mutex for
# more than one scan step; the stop waits behind it and joins the thread
# within the hung-task bound.
# vm-bound: 60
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
	expect "sleep $fe" 0
	expect "init $fe" 0
	expect "set $fe 17 6" 0
done
for row in "103 950000" "104 2150000" "105 1000000" "106 45000000" "111 0" "112 1210000"; do
	expect "set 0 $row" 0
done
for round in 1 2 3; do
	expect "set 0 110 1" 0  # EN 50494; each stop clears it
	expect "set 0 101 0" 0
	sleep 0.3
	# 2 MBd that never locks: the lock check holds the mutex for about 0.6 s.
	echo "tune 1 1300000 2000000" >/sys/kernel/debug/torvane_dvb/cmd &
	sleep 0.1
	expect "set 0 102 0" 0
	wait
done
[ "$(dmesg | grep -c 'Update search TP: \[1210000 KHz, ')" -ge 3 ] || vm_fail "not every scan ran through the single-cable switch"
[ "$(dmesg | grep -c 'stop dvbs blind scan, ret 0')" -ge 3 ] || vm_fail "not every stop answered 0"
