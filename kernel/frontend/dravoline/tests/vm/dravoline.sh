# dravoline on the real kernel: loads over the stand-ins, shows its
# parameters at their defaults, logs its start, and unloads exactly when
# nothing holds it (as does torvane-dvb under it).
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
vm_expect_rmmod torvane-dvb
vm_expect_rmmod dravoline
# A pinned module stays (its refcnt is not 0); one that went logged its exit.
vm_loaded dravoline || vm_expect_dmesg "ATBM78X: atbmfrontend_exit: ok."
