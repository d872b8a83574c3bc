# brunelox on the real kernel over the stand-in media driver: loads, installs
# its hook, shows its two parameters, computes the stand-in's model-0 frame
# and then, with soft_clip_en 1, its model-2 frame, each with the checksum the
# user-space build computes (brunelox.host), and clears the hook at unload.
vm_load tvn_media
hook=/sys/kernel/debug/tvn_media/hdr10_hook
vm_expect_file "$hook" none
vm_expect_fail sh -c 'echo 1 >/sys/kernel/debug/tvn_media/hdr10_frame'
vm_load brunelox
vm_expect_dmesg "brunelox: brunelox_driver_init insmod ok. v2.0_2025-07-31"
vm_expect_file "$hook" installed
vm_expect_params brunelox <<'ROWS'
hdr10_tmo_debug 0 0664
soft_clip_en 0 0664
ROWS
echo 1 >/sys/kernel/debug/tvn_media/hdr10_frame || vm_fail "the frame write failed"
vm_expect_dmesg "tvn_media: hdr10 frame checksum $(cat "$VMTEST_DATA/checksum")"
echo 1 >/sys/module/brunelox/parameters/soft_clip_en || vm_fail "soft_clip_en not writable"
echo 2 >/sys/kernel/debug/tvn_media/hdr10_frame || vm_fail "the model-2 frame write failed"
vm_expect_dmesg "tvn_media: hdr10 frame checksum $(cat "$VMTEST_DATA/checksum2")"
vm_expect_fail sh -c 'echo 7 >/sys/kernel/debug/tvn_media/hdr10_frame'
vm_expect_rmmod tvn_media
vm_expect_rmmod brunelox
vm_expect_dmesg "brunelox: brunelox_driver_exit ok"
vm_expect_file "$hook" none
vm_expect_rmmod tvn_media
