# A single-cable blind scan ended while its thread waits for the device mutex,
# in that order every time: the other demodulator's hold takes the mutex
# between two scan steps, the scan thread blocks on it, the stop (a property
# 102 stop, a sleep, a delivery-system switch) comes and waits too, then the
# hold is released. Each ends the scan, answers 0 and joins the thread, all
# within the hung-task bound.
# vm-bound: 60
vm_dvb_board
cmd=/sys/kernel/debug/torvane_dvb/cmd
scan_thread() {  # the pid of the scan thread
	for p in /proc/[0-9]*; do
		case "$(cat "$p/comm" 2>/dev/null)" in ATBM78x_dvbs_bl*) echo "${p#/proc/}" ;; esac
	done
}
# The kernel hides the mutex's own frames: a task asleep uninterruptibly in a
# function whose only sleep is taking the device mutex waits for that mutex.
waits_for_mutex() {  # pid functions (a pattern)
	[ "$(sed 's/.*) //' "/proc/$1/stat" | cut -d' ' -f1)" = D ] && grep -Eqx "$2" "/proc/$1/wchan"
}
switches() {  # scan points set through the single-cable switch so far
	dmesg | grep -c 'Update search TP: \[1210000 KHz, '
}
switched_past() {  # n
	[ "$(switches)" -gt "$1" ]
}
gone() {  # pid
	! kill -0 "$1" 2>/dev/null
}
for fe in 0 1; do
	vm_dvb_expect "sleep $fe" 0
	vm_dvb_expect "init $fe" 0
	vm_dvb_expect "set $fe 17 6" 0
done
for row in "103 950000" "104 2150000" "105 1000000" "106 45000000" "111 0" "112 1210000"; do
	vm_dvb_expect "set 0 $row" 0
done
stops="$(dmesg | grep -c 'stop dvbs blind scan, ret 0')"
for end in "set 0 102 0" "sleep 0" "set 0 17 5"; do
	vm_dvb_expect "init 0" 0
	vm_dvb_expect "set 0 17 6" 0
	vm_dvb_expect "set 0 110 1" 0  # EN 50494; each end clears it
	seen="$(switches)"
	vm_dvb_expect "set 0 101 0" 0
	vm_within 50 switched_past "$seen" || vm_fail "$end: the scan set no point through the single-cable switch"
	scan="$(scan_thread)"
	[ -n "$scan" ] || vm_fail "$end: no scan thread"
	echo "hold 1" >"$cmd" &
	holder=$!
	vm_within 30 grep -qx "held 1" /sys/kernel/debug/torvane_dvb/hold || vm_fail "$end: the hold did not take the device mutex"
	vm_within 20 waits_for_mutex "$scan" 'atbm78x_scan_step_begin|atbm78x_lock' || vm_fail "$end: the scan thread does not wait for the device mutex: $(cat /proc/$scan/wchan)"
	echo "$end" >"$cmd" &
	ender=$!
	vm_within 20 waits_for_mutex "$ender" 'ATBM78x_set_property|ATBM78x_sleep|atbm78x_lock' || vm_fail "$end: the call does not wait for the device mutex: $(cat /proc/$ender/wchan)"
	vm_dvb_expect "release 1" 0
	vm_within 30 gone "$holder" || vm_fail "$end: the hold did not end"
	wait "$holder" || vm_fail "$end: the hold was not released by its release (bound or no GPIO call)"
	# Longer than the hung-task bound (5 s, checked every 5 s): a deadlock shows as the kernel's report.
	vm_within 120 gone "$ender" || vm_fail "$end: the call did not end"
	wait "$ender" || vm_fail "$end: the call was refused"
	vm_expect_file /sys/kernel/debug/torvane_dvb/result 0
	[ ! -d "/proc/$scan" ] || vm_fail "$end: the scan thread is left"
done
[ "$(dmesg | grep -c 'stop dvbs blind scan, ret 0')" = $((stops + 1)) ] || vm_fail "the property stop did not answer 0"
