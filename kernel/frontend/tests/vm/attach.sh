# Both front-end modules over the stand-ins (torvane-dvb, dvb-core and the
# simulated adapter): the DVB core's attach flow with the built-in board
# attaches both demodulators and their tuners, with one reset pulse on the
# line they share.
vm_dvb_board
vm_expect_dmesg "torvane-dvb: board demod 0 at 0x80 attached, tuner at 0x18 attached"
vm_expect_dmesg "torvane-dvb: board demod 1 at 0x70 attached, tuner at 0x19 attached"
vm_expect_dmesg "total attach: 2] OK"
# The shared reset line: driven low, then high, once for both.
pulse="$(sed -n 's/^[0-9]* pin 5 o //p' /sys/kernel/debug/torvane_dvb/gpio | paste -sd' ')"
[ "$pulse" = "0 1" ] || vm_fail "reset line driven '$pulse', expected one pulse '0 1'"
# The pin: both modules stay while the DVB core holds their callbacks.
for m in dravoline kelmarine; do
	vm_expect_file "/sys/module/$m/refcnt" 1
	vm_expect_rmmod "$m"
	vm_loaded "$m" || vm_fail "$m unloaded under a live callback"
done
