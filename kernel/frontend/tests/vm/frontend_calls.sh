# User space's calls of both attached frontends in the real kernel:
# delivery-system switches, status and SNR reads, the TS input, sleep and
# init, each demodulator on its own chip.
vm_dvb_board
for fe in 0 1; do
	# Sleep and init leave the frontend with no delivery system, whatever ran before.
	vm_dvb_expect "sleep $fe" 0
	vm_dvb_expect "set $fe 110 1" -125       # suspended
	vm_dvb_expect "init $fe" 0
	vm_dvb_expect "get $fe 100" "0 0"        # the TS input, allowed before a system
	vm_dvb_expect "get $fe 17" "-125 0"      # no delivery system
	vm_dvb_expect "set $fe 17 3" 0           # DVB-T
	vm_dvb_expect "get $fe 17" "0 3"
	vm_dvb_expect "status $fe" "0 0x20"      # the models carry no signal: timed out
	vm_dvb_expect "set $fe 17 6" 0           # DVB-S2
	vm_dvb_expect "get $fe 17" "0 0"         # satellite: the standard of the last tune, none yet
	vm_dvb_expect "snr $fe" "0 0"
done
vm_expect_dmesg "ATBM78x_sleep: [id 1] ok"
vm_expect_dmesg "ATBM78x_init: [id 0] ok"
