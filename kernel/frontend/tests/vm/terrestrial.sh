# A DVB-T tune that locks on the models in the real kernel, on the second
# demodulator: the status poll, the quality reads, and the driver's status
# dump of both demodulators.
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
reg() {  # base offset value, of demodulator 1
	echo "1 $*" >/sys/kernel/debug/tvn_i2c_sim/reg || vm_fail "register $* refused"
}
expect "sleep 1" 0
expect "init 1" 0
expect "set 1 17 3" 0
# A locked DVB-T signal: mode, FEC (both flags) and TS.
reg 88 6d 01
reg 28 2c 01
reg 95 37 01
reg 18 2a 01
expect "tune 1 602000000 8000000" "0 0x1f"
expect "status 1" "0 0x1f"
for q in snr ber strength; do
	got="$(call "$q 1")"
	[ "${got%% *}" = 0 ] || vm_fail "'$q 1' answered '$got'"
done
expect "dump 1" 0
vm_expect_dmesg "The demod type 14, code 0x0:"
[ "$(dmesg | grep -c 'The demod type 14, code 0x0:')" -ge 2 ] || vm_fail "the dump does not show both demodulators"
