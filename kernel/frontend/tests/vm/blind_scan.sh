# The satellite blind scan in the real kernel: its thread, the -16 refusals
# of a second start (on either demodulator), a stop mid-scan that joins the
# thread within the hung-task bound with no final event, and a scan that ends
# by itself with its final progress event.
# vm-bound: 60
vm_dvb_board
d=/sys/kernel/debug
finals() {
	dmesg | grep -c 'force 100% to upper layer'
}
vm_dvb_expect "set 0 17 6" 0
vm_dvb_expect "set 1 17 6" 0
for row in "103 950000" "104 2150000" "105 1000000" "106 45000000"; do vm_dvb_expect "set 0 $row" 0; done
# The whole band: a second start on either demodulator is refused; stopped
# after a second, the thread is joined and raises no final event.
vm_dvb_expect "set 0 101 0" 0
vm_dvb_expect "set 0 101 0" -16
vm_dvb_expect "set 1 101 0" -16
sleep 1
vm_dvb_expect "set 0 102 0" 0
vm_dvb_expect "set 0 102 0" -16
[ "$(finals)" = 0 ] || vm_fail "a stopped scan raised its final event"
grep -q '^0x110 ' "$d/dvb_core/events" || vm_fail "no search-point event 0x110"
# One tuner step: the scan ends by itself with 0x210 at 100 %.
vm_dvb_expect "set 0 103 1000000" 0
vm_dvb_expect "set 0 104 1000000" 0
vm_dvb_expect "set 0 101 0" 0
i=0
while [ "$(finals)" -lt 1 ]; do
	i=$((i + 1))
	[ "$i" -le 100 ] || vm_fail "the scan did not end"
	sleep 0.1
done
[ "$(tail -n 1 "$d/dvb_core/events" | cut -d' ' -f1)" = 0x210 ] || vm_fail "the last event is not 0x210"
vm_dvb_expect "set 0 102 0" -16
