# A blind scan over a narrow range with two planted transponders in the real
# kernel: search points (0x110), both transponders found (0x410) and the
# final progress (0x210), in that order of their first appearance.
# vm-bound: 60
vm_dvb_board
d=/sys/kernel/debug
echo "1010000 27500 5" >"$d/tvn_i2c_sim/tp" || vm_fail "planting refused"
echo "1050000 22000 4" >"$d/tvn_i2c_sim/tp" || vm_fail "planting refused"
# The tuner is reached through the demodulator's I2C gate (taken at init).
echo 1 >/sys/module/dravoline/parameters/i2c_repeater || vm_fail "i2c_repeater not writable"
vm_dvb_expect "sleep 0" 0
vm_dvb_expect "init 0" 0
vm_dvb_expect "set 0 17 6" 0
for row in "103 1000000" "104 1060000" "105 1000000" "106 45000000"; do vm_dvb_expect "set 0 $row" 0; done
before="$(wc -l <"$d/dvb_core/events")"
finals="$(dmesg | grep -c 'force 100% to upper layer')"
vm_dvb_expect "set 0 101 0" 0
i=0
while [ "$(dmesg | grep -c 'force 100% to upper layer')" -le "$finals" ]; do
	i=$((i + 1))
	[ "$i" -le 300 ] || vm_fail "the scan did not end"
	sleep 0.1
done
events="$(tail -n +"$((before + 1))" "$d/dvb_core/events" | cut -d' ' -f1)"
[ "$(echo "$events" | grep -c '^0x410$')" = 2 ] || vm_fail "found $(echo "$events" | grep -c '^0x410$') transponders, expected 2"
echo "$events" | grep -q '^0x110$' || vm_fail "no search-point event"
[ "$(echo "$events" | tail -n 1)" = 0x210 ] || vm_fail "the last event is not 0x210"
vm_expect_dmesg "Update actual TP: **********[1010000 KHz"
vm_expect_dmesg "Update actual TP: **********[1050000 KHz"
echo 0 >/sys/module/dravoline/parameters/i2c_repeater
