# vm-bound: 60
# sarvique on the real kernel over the stand-in media driver: loads with its
# version line, shows every parameter with its default and mode 0664 (arrays
# as comma lists), runs the stand-in's fixed DNLP, local-contrast and meter
# inputs with the checksums of the user-space build (sarvique.host), takes an
# array write, and unloads with its exit line,
# leaving the hooks NULL, the table pointers cleared and the flag byte 0.
vm_load tvn_media
hooks=/sys/kernel/debug/tvn_media/picture_hooks
vm_expect_file "$hooks" "dnlp none tables clear flag 1 lc none fmeter none"
vm_load sarvique
vm_expect_file "$hooks" "dnlp installed tables set flag 1 lc installed fmeter installed"
vm_expect_dmesg "tvn_sarvique_init insmod ok. version = v2025.04.03.1"
vm_expect_params sarvique <<'ROWS'
single_bin_bw 2 0664
single_bin_method 1 0664
menu_chg_en N 0664
print_en N 0664
print_en_2 N 0664
print_en_3 N 0664
BLE_en Y 0664
IIR_step_mux 1 0664
step_Th 1 0664
scn_chg_th 48 0664
NORM 10 0664
ve_hist_cur_gain 8 0664
ve_hist_cur_gain_precise 8 0664
FBASE 32 0664
dnlp_final_mvreflsh 5 0664
clahe_method 1 0664
force_sarvique_en 0 0664
ve_dnlp_slow_end 2 0664
ve_dnlp_almst_wht 63 0664
ve_dnlp_adpalpha_lrate 32 0664
ve_dnlp_adpalpha_hrate 32 0664
ve_dnlp_lgst_ratio 100 0664
ve_dnlp_lgst_dst 30 0664
ve_dnlp_no_cross_start_bin 1 0664
ve_dnlp_ponce 1 0664
dnlp_printk 0 0664
c_hist_gain 128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128 0664
c_hist_gain_base 128 0664
s_hist_gain 128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128,128 0664
s_hist_gain_base 128 0664
ROWS
echo 1 >/sys/kernel/debug/tvn_media/dnlp_frame || vm_fail "the dnlp frame write failed"
vm_expect_dmesg "tvn_media: picture checksums $(cat "$VMTEST_DATA/checksum")"
vm_expect_fail sh -c 'echo 2 >/sys/kernel/debug/tvn_media/dnlp_frame'
echo 1,2,3 >/sys/module/sarvique/parameters/s_hist_gain || vm_fail "s_hist_gain not writable"
vm_expect_file /sys/module/sarvique/parameters/s_hist_gain "1,2,3"
vm_expect_rmmod tvn_media
vm_expect_rmmod sarvique
vm_expect_dmesg "tvn_sarvique_exit ok."
vm_expect_file "$hooks" "dnlp none tables clear flag 0 lc none fmeter none"
vm_expect_rmmod tvn_media
