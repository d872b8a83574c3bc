# dravoline on the real kernel: loads over the stand-ins, shows its
# parameters at their defaults, logs its start, registers its attach callback
# with the DVB core and so stays loaded (as does torvane-dvb under it).
vm_load torvane-dvb
vm_load dvb-core
vm_load dravoline
vm_expect_params dravoline <<'ROWS'
atbm7821_debug 0 0644
dvbt_iq_swap N 0644
dvbc_iq_swap N 0644
dvbs_iq_swap Y 0644
dvbs_agc_polarity Y 0644
dvbs_lnb_en 0 0644
dvbs_lnb_sel 0 0644
dvbs_clock_mode 2 0644
dvbc_clock_mode 0 0644
dvbt2_mplp_retune N 0644
dvbt2_mplp_delay 800 0644
dvbt2_t_delay 500 0644
clk_const Y 0644
clk_pol Y 0644
i2c_repeater N 0644
tone_level 4 0644
dvbc_tune_timeout 1800 0644
dvbc_tune_lock_timeout 600 0644
dvbc_tune_symbol_timeout 100 0644
ROWS
vm_expect_dmesg "ATBM78X: atbmfrontend_init demod driver version: V2.16"
# The DVB core holds the attach callback: the module pins itself (refcnt 1)
# and refuses rmmod, and still answers afterwards.
grep -qx "demod 14" /sys/kernel/debug/torvane_dvb/callbacks || vm_fail "no demodulator callback of type 14"
vm_expect_file /sys/module/dravoline/refcnt 1
vm_expect_rmmod torvane-dvb
vm_expect_rmmod dravoline
vm_loaded dravoline || vm_fail "dravoline unloaded while the DVB core holds its callback"
vm_expect_file /sys/module/dravoline/parameters/dvbs_clock_mode 2
