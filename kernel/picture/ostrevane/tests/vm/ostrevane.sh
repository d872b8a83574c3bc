# vm-bound: 90
# ostrevane on the real kernel over the stand-in media driver: installs after
# polling `valid`, answers the debug node through sysfs, runs the
# algorithm hook on the stand-in's panel descriptor, runs an OD pattern
# for 1,000 vertical syncs of the stand-in's hard-IRQ timer, and survives 20
# unload/load cycles with the timer running (some while the install still
# polls), leaving every hook NULL; brunelox still works alongside.
vm_load tvn_media
dbg=/sys/kernel/debug/tvn_media
node=/sys/class/tvn_tcon/tcon/ostrevane
vm_expect_file "$dbg/tcon_hooks" none
vm_expect_file "$node" none
echo -1 >"$dbg/tcon_valid" || vm_fail "tcon_valid write failed"
vm_load ostrevane
sleep 0.2
vm_expect_file "$dbg/tcon_hooks" none
echo 100 >"$dbg/tcon_valid"
i=0
until dmesg | grep -qF "ostrevane: load fw ok, version: 20250714.00"; do
	i=$((i + 1))
	[ "$i" -lt 50 ] || vm_fail "ostrevane did not install"
	sleep 0.1
done
vm_expect_file "$dbg/tcon_hooks" installed

echo info >"$node" || vm_fail "info write failed"
info="$(cat "$node")"
case "$info" in
"para_ver:    3"*) ;;
*) vm_fail "info answer: $info" ;;
esac
echo "$info" | grep -qx "fw_ver:      20250714.00" || vm_fail "info without fw_ver: $info"
echo "$info" | grep -qx "hbp:  148" || vm_fail "info without hbp: $info"
echo "dbg 1" >"$node"
vm_expect_file "$node" "for_tool: dbg_level: 1: done"
echo "gamma pattern 10 255 0 0" >"$node"
vm_expect_file "$node" "for_tool: gamma pattern: done"
vm_expect_dmesg "ostrevane: tcon_gamma_pattern_set: 10bits: 0xff 0x0 0x0 (0x3fc 0x0 0x0)"
echo "bogus" >"$node"
vm_expect_dmesg "ostrevane: error: invalid parameters"

# The auto-calculation on the stand-in's descriptor (two COFs of 720 on a
# 3840 x 2160 CSPI panel, quick set on): the hardware and the stored table
# get read addresses 0 and 60 and 61 groups, the header the DCCD flag and
# a CRC-32 equal to the kernel's. 2000 runs leave the slab caches as they
# were (a leak of one object per run would add 2000).
echo "dbg 3" >"$node"
echo 1 >"$dbg/tcon_alg" || vm_fail "tcon_alg write failed"
vm_expect_dmesg "ostrevane: pelquist header:"
vm_expect_dmesg "ostrevane: p2p cellmap result:"
echo "dbg 0" >"$node"
alg="$(cat "$dbg/tcon_alg")"
case "$alg" in
"result=0 ready=1 reg_113=0xf000 table_113=0xf000 reg_45c=0x3d table_45c=0x3d block_ctrl=0x0 dccd_flag=1 dccd_crc=0x"*" crc_ok=1") ;;
*) vm_fail "tcon_alg: $alg" ;;
esac
slab_objs() { awk 'NR > 2 { n += $2 } END { print n }' /proc/slabinfo; }
echo 10 >"$dbg/tcon_alg"
before="$(slab_objs)"
echo 2000 >"$dbg/tcon_alg"
after="$(slab_objs)"
echo "vmtest ostrevane: slab objects $before before and $after after 2000 runs" >/dev/kmsg
[ $((after - before)) -lt 1000 ] || vm_fail "slab objects grew by $((after - before)) over 2000 runs"
[ "$(cat "$dbg/tcon_alg")" = "$alg" ] || vm_fail "tcon_alg after 2000 runs: $(cat "$dbg/tcon_alg")"

before="$(cat "$dbg/tcon_vsync")"
echo "od pattern 2 10 20 30 40 50 60" >"$node"
vm_expect_file "$node" "for_tool: od pattern enable: done"
vm_expect_dmesg "ostrevane: od set pattern: start"
i=0
while [ $(($(cat "$dbg/tcon_vsync") - before)) -lt 1000 ]; do
	i=$((i + 1))
	[ "$i" -lt 100 ] || vm_fail "fewer than 1000 vertical syncs in 10 s"
	sleep 0.1
done
echo "od pattern stop" >"$node"
vm_expect_file "$node" "for_tool: od pattern disable: done"
vm_expect_dmesg "ostrevane: od set pattern: stop"

vm_expect_rmmod tvn_media
vm_rmmod ostrevane
vm_expect_dmesg "ostrevane: ostrevane_exit ok"
vm_expect_file "$dbg/tcon_hooks" none
vm_expect_file "$node" none

# 20 cycles with the timer running; odd ones unload while the install polls.
n=1
while [ "$n" -le 20 ]; do
	if [ $((n % 2)) = 1 ]; then echo 100000 >"$dbg/tcon_valid"; else echo 0 >"$dbg/tcon_valid"; fi
	vm_load ostrevane
	if [ $((n % 2)) = 0 ]; then
		i=0
		until [ "$(cat "$dbg/tcon_hooks")" = installed ]; do
			i=$((i + 1))
			[ "$i" -lt 50 ] || vm_fail "cycle $n: no install"
			sleep 0.1
		done
		echo "od pattern 0 1 2 3 4 5 6" >"$node"
		sleep 0.05
	fi
	vm_rmmod ostrevane
	vm_expect_file "$dbg/tcon_hooks" none
	n=$((n + 1))
done

# brunelox alongside, while ostrevane runs an OD pattern: the same checksum
# as the user-space build's, and both unload clean.
echo 0 >"$dbg/tcon_valid"
vm_load ostrevane
i=0
until [ "$(cat "$dbg/tcon_hooks")" = installed ]; do
	i=$((i + 1))
	[ "$i" -lt 50 ] || vm_fail "no install beside brunelox"
	sleep 0.1
done
echo "od pattern 1 1 2 3 4 5 6" >"$node"
vm_load brunelox
dmesg -c >/dev/null
echo 1 >"$dbg/hdr10_frame" || vm_fail "the frame write failed"
vm_expect_dmesg "tvn_media: hdr10 frame checksum $(cat "$VMTEST_DATA/checksum")"
vm_expect_file "$node" "for_tool: od pattern enable: done"
vm_rmmod brunelox
vm_rmmod ostrevane
vm_expect_file "$dbg/tcon_hooks" none
vm_expect_file "$dbg/hdr10_hook" none
vm_rmmod tvn_media
