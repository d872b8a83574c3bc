# dvb-core's frontend thread in the real kernel, on both demodulators: a tune
# goes through it (the re_tune call, then polls after the delay the driver
# returns), a status change it reads is an event, a new tune re-tunes the
# running thread, and a sleep stops (joins) its own frontend's thread only.
vm_dvb_board
d=/sys/kernel/debug
fes="$d/dvb_core/frontends"
events="$d/dvb_core/events"
reg() {  # demodulator base offset value
	echo "$*" >"$d/tvn_i2c_sim/reg" || vm_fail "register $* refused"
}
field() {  # fe name: the value after name on the frontend's line
	sed -n "s/^$1 .* $2 \([^ ]*\).*/\1/p" "$fes"
}
state() {  # fe: polling or idle
	sed -n "s/^$1 \([a-z]*\) .*/\1/p" "$fes"
}
thread() {  # fe: the pid of its frontend thread, if it runs
	for p in /proc/[0-9]*; do
		[ "$(cat "$p/comm" 2>/dev/null)" = "dvb-core-fe$1" ] && echo "${p#/proc/}"
	done
}
polls_past() {  # fe n
	[ "$(field "$1" polls)" -gt "$2" ]
}
event_since() {  # line event: the event was raised after that line of the record
	tail -n +"$(($1 + 1))" "$events" | grep -qx "$2"
}
for fe in 0 1; do
	vm_dvb_expect "sleep $fe" 0
	[ "$(state $fe)" = idle ] || vm_fail "frontend $fe: '$(state $fe)' after a sleep"
	[ -z "$(thread $fe)" ] || vm_fail "frontend $fe: a thread after a sleep"
	vm_dvb_expect "init $fe" 0
done
vm_dvb_expect "set 0 17 6" 0
vm_dvb_expect "set 1 17 3" 0
# Locked signals: DVB-S2 8PSK 3/4 on demodulator 0, DVB-T on demodulator 1.
for r in "0 2b 0d 02" "0 2c 17 01" "0 29 ff 02" "0 2c 28 38" "0 17 ec 01" "0 18 2a 01" \
	"1 88 6d 01" "1 28 2c 01" "1 95 37 01" "1 18 2a 01"; do
	reg $r
done
tunes="$(field 0 tunes)"
vm_dvb_expect "tune 0 1210000 27500000" "0 0x1f"
[ "$(tail -n 1 "$events")" = "0x1f 1210000" ] || vm_fail "the lock is not the last event: '$(tail -n 1 "$events")'"
[ "$(state 0)" = polling ] || vm_fail "frontend 0: '$(state 0)' after a tune"
pid="$(thread 0)"
[ -n "$pid" ] || vm_fail "no thread dvb-core-fe0"
# The re_tune call's 750 ms, then the polls' 83 ms.
polls="$(field 0 polls)"
vm_within 50 polls_past 0 $((polls + 2)) || vm_fail "frontend 0 polls $(field 0 polls) times, from $polls"
delay="$(field 0 delay)"  # 83 ms in whole jiffies
[ "$delay" -ge 83 ] && [ "$delay" -lt 100 ] || vm_fail "frontend 0 polls every $delay ms"
vm_dvb_expect "tune 1 602000000 8000000" "0 0x1f"
polls="$(field 1 polls)"
vm_within 50 polls_past 1 $((polls + 2)) || vm_fail "frontend 1 polls $(field 1 polls) times, from $polls"
# The lock lost, then back: each change is an event, from the polls.
at="$(wc -l <"$events")"
reg 0 18 2a 00
vm_within 30 event_since "$at" "0x20 1210000" || vm_fail "no event of the lost lock"
at="$(wc -l <"$events")"
reg 0 18 2a 01
vm_within 30 event_since "$at" "0x1f 1210000" || vm_fail "no event of the lock back"
# A new tune: the running thread makes the re_tune call.
vm_dvb_expect "tune 0 1250000 27500000" "0 0x1f"
[ "$(field 0 tunes)" = $((tunes + 2)) ] || vm_fail "frontend 0 made $(field 0 tunes) re_tune calls, from $tunes"
[ "$(thread 0)" = "$pid" ] || vm_fail "a new tune started another thread"
# A sleep stops its frontend's thread and polls; the other frontend polls on.
vm_dvb_expect "sleep 0" 0
[ "$(state 0)" = idle ] || vm_fail "frontend 0: '$(state 0)' after a sleep"
[ ! -d "/proc/$pid" ] || vm_fail "the thread of frontend 0 is left after a sleep"
polls="$(field 0 polls)"
others="$(field 1 polls)"
vm_within 50 polls_past 1 $((others + 2)) || vm_fail "frontend 1 stopped polling at a sleep of frontend 0"
[ "$(field 0 polls)" = "$polls" ] || vm_fail "frontend 0 polled after its sleep"
vm_dvb_expect "sleep 1" 0
[ "$(state 1)" = idle ] || vm_fail "frontend 1: '$(state 1)' after a sleep"
