# A DiSEqC command that asks for a reply (framing byte E2) in the real
# kernel: the reply planted in the simulated adapter's DiSEqC block comes
# with the block's idle status after the command's time on air, and user
# space reads it back through the slave-reply call. The planted reply answers
# one transmission only: a second command gets none, and the driver reports
# none rather than the old bytes. A reply of more bytes than the call's
# message holds is cut to its four.
vm_dvb_board
reply() {  # demodulator byte...
	echo "$*" >/sys/kernel/debug/tvn_i2c_sim/reply || vm_fail "reply '$*' refused"
}
vm_dvb_expect "sleep 0" 0
vm_dvb_expect "init 0" 0
vm_dvb_expect "set 0 17 6" 0
reply 0 e4 5a 01
vm_dvb_expect "diseqc 0 0xe2103800" 0
vm_dvb_expect "reply 0" "0 3 e4 5a 01"
vm_dvb_expect "diseqc 0 0xe2103800" 0
vm_dvb_expect "reply 0" "0 0"
reply 0 e4 01 02 03 04 05
vm_dvb_expect "diseqc 0 0xe2103800" 0
vm_dvb_expect "reply 0" "0 4 e4 01 02 03"
