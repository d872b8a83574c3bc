# A satellite frontend in the real kernel: a DVB-S2 tune that locks on the
# models, the status poll and the quality reads, a DiSEqC command, a
# single-cable command (18 V, then 13 V, in the GPIO history) and a tone
# burst.
vm_dvb_board
reg() {  # base offset value, of demodulator 0
	echo "0 $*" >/sys/kernel/debug/tvn_i2c_sim/reg || vm_fail "register $* refused"
}
vm_dvb_expect "sleep 0" 0
vm_dvb_expect "init 0" 0
vm_dvb_expect "set 0 17 6" 0
# A locked DVB-S2 signal (8PSK 3/4): timing, frame sync, standard, FEC and TS.
reg 2b 0d 02
reg 2c 17 01
reg 29 ff 02
reg 2c 28 38
reg 17 ec 01
reg 18 2a 01
vm_dvb_expect "tune 0 1210000 27500000" "0 0x1f"
vm_dvb_expect "status 0" "0 0x1f"
vm_dvb_expect "get 0 17" "0 6"
gpio=/sys/kernel/debug/torvane_dvb/gpio
sel() {  # levels driven on demodulator 0's 13 V select line (pin 7)
	sed -n 's/^[0-9]* pin 7 o //p' "$gpio" | paste -sd' '
}
vm_dvb_expect "diseqc 0 0xe01038f3" 0
before="$(sel)"
vm_dvb_expect "diseqc 0 0xe0105a00" 0
after="$(sel)"
[ "$after" = "${before:+$before }1 0" ] || vm_fail "single-cable command drove '${after#"$before"}', expected 18 V then 13 V ('1 0')"
vm_dvb_expect "burst 0 1" 0
