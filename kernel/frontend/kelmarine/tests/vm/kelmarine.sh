# kelmarine on the real kernel: loads over the stand-ins, shows its
# parameters at their defaults, logs its start and unloads exactly when
# nothing holds it.
vm_load torvane-dvb
vm_load kelmarine
vm_expect_params kelmarine <<'ROWS'
rda5815m_debug 0 0644
RDA5815M_XTAL_CAP 30 0644
RDA5815M_Xtal 24000 0644
ROWS
vm_expect_dmesg "[rda5815m] rda5815m_tuner_init: tuner release version: V2.09"
vm_expect_rmmod kelmarine
# A pinned module stays (its refcnt is not 0); one that went logged its exit.
vm_loaded kelmarine || vm_expect_dmesg "[rda5815m] rda5815m_tuner_exit: driver removed ok."
