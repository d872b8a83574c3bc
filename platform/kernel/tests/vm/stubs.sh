# The platform stand-ins load harmlessly on a real kernel: each one loads,
# is live with nothing holding it, and has no parameters.
for m in torvane-dvb dvb-core tvn_media; do
	vm_load "$m"
	sys="/sys/module/$(vm_sysname "$m")"
	vm_expect_file "$sys/initstate" live
	vm_expect_file "$sys/refcnt" 0
	[ ! -e "$sys/parameters" ] || vm_fail "$m has parameters: $(ls "$sys/parameters")"
done
