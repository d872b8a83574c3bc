# kelmarine on the real kernel: loads over the stand-ins, shows its
# parameters at their defaults, logs its start, registers its attach callback
# with the DVB core and so stays loaded.
vm_load torvane-dvb
vm_load kelmarine
vm_expect_params kelmarine <<'ROWS'
rda5815m_debug 0 0644
RDA5815M_XTAL_CAP 30 0644
RDA5815M_Xtal 24000 0644
ROWS
vm_expect_dmesg "[rda5815m] rda5815m_tuner_init: tuner release version: V2.09"
# The DVB core holds the attach callback: the module pins itself (refcnt 1)
# and refuses rmmod, and still answers afterwards.
grep -qx "tuner 28" /sys/kernel/debug/torvane_dvb/callbacks || vm_fail "no tuner callback of type 28"
vm_expect_file /sys/module/kelmarine/refcnt 1
vm_expect_rmmod kelmarine
vm_loaded kelmarine || vm_fail "kelmarine unloaded while the DVB core holds its callback"
vm_expect_file /sys/module/kelmarine/parameters/RDA5815M_Xtal 24000
