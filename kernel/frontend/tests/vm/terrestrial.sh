# A DVB-T tune that locks on the models in the real kernel, on the second
# demodulator: the status poll, the quality reads, and the driver's status
# dump of both demodulators.
vm_dvb_board
reg() {  # base offset value, of demodulator 1
	echo "1 $*" >/sys/kernel/debug/tvn_i2c_sim/reg || vm_fail "register $* refused"
}
vm_dvb_expect "sleep 1" 0
vm_dvb_expect "init 1" 0
vm_dvb_expect "set 1 17 3" 0
# A locked DVB-T signal: mode, FEC (both flags) and TS.
reg 88 6d 01
reg 28 2c 01
reg 95 37 01
reg 18 2a 01
vm_dvb_expect "tune 1 602000000 8000000" "0 0x1f"
vm_dvb_expect "status 1" "0 0x1f"
for q in snr ber strength; do
	got="$(vm_dvb_call "$q 1")"
	[ "${got%% *}" = 0 ] || vm_fail "'$q 1' answered '$got'"
done
vm_dvb_expect "dump 1" 0
vm_expect_dmesg "The demod type 14, code 0x0:"
[ "$(dmesg | grep -c 'The demod type 14, code 0x0:')" -ge 2 ] || vm_fail "the dump does not show both demodulators"
