# A single-cable blind scan stopped while its thread waits for the device
# mutex: the other demodulator's tune that never locks holds the mutex for
# more than one scan step; the stop waits behind it and joins the thread
# within the hung-task bound.
# vm-bound: 60
vm_dvb_board
for fe in 0 1; do
	vm_dvb_expect "sleep $fe" 0
	vm_dvb_expect "init $fe" 0
	vm_dvb_expect "set $fe 17 6" 0
done
for row in "103 950000" "104 2150000" "105 1000000" "106 45000000" "111 0" "112 1210000"; do
	vm_dvb_expect "set 0 $row" 0
done
for round in 1 2 3; do
	vm_dvb_expect "set 0 110 1" 0  # EN 50494; each stop clears it
	vm_dvb_expect "set 0 101 0" 0
	sleep 0.3
	# 2 MBd that never locks: the lock check holds the mutex for about 0.6 s.
	echo "tune 1 1300000 2000000" >/sys/kernel/debug/torvane_dvb/cmd &
	sleep 0.1
	vm_dvb_expect "set 0 102 0" 0
	wait
done
[ "$(dmesg | grep -c 'Update search TP: \[1210000 KHz, ')" -ge 3 ] || vm_fail "not every scan ran through the single-cable switch"
[ "$(dmesg | grep -c 'stop dvbs blind scan, ret 0')" -ge 3 ] || vm_fail "not every stop answered 0"
