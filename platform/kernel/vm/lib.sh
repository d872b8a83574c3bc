# Helpers for the test VM's scenarios (sourced before each scenario runs).
# A scenario is a sh script; it passes when it ends with status 0. Each
# helper that checks something ends the scenario on failure with a one-line
# reason, which the VM prints as "VMTEST FAIL <name>: <reason>".
#   $VMTEST_NAME  the scenario's name
#   $VMTEST_DATA  files its host side left for it (see the runner)

# Ends the scenario with a reason.
vm_fail() {
	echo "$*" >"$VMTEST_REASON"
	exit 1
}

# The name under /sys/module of a module file name (dashes become underscores).
vm_sysname() {
	echo "$1" | tr - _
}

vm_loaded() {  # module
	[ -d "/sys/module/$(vm_sysname "$1")" ]
}

# Loads a module by path, with optional parameters.
vm_insmod() {  # path [param=value...]
	path="$1"
	shift
	out="$(insmod "$path" "$@" 2>&1)" || vm_fail "insmod $(basename "$path") failed: $out"
}

# Loads one of the tree's modules (stand-ins included) unless it is loaded.
vm_load() {  # module [param=value...]
	m="$1"
	shift
	vm_loaded "$m" && return 0
	[ -f "/vm/modules/$m.ko" ] || vm_fail "module $m is not in the VM"
	vm_insmod "/vm/modules/$m.ko" "$@"
}

# Loads a module of the kernel image with its dependencies; the scenario names
# it on a line "# vm-image-modules: <name>..." so that the runner packs it.
vm_load_image() {  # module
	[ -f "/vm/image/$1.deps" ] || vm_fail "image module $1 is not in the VM (vm-image-modules line?)"
	while read -r dep; do
		vm_loaded "$dep" || vm_insmod "/vm/image/$dep.ko"
	done <"/vm/image/$1.deps"
}

# Unloads a module; fails the scenario if rmmod fails.
vm_rmmod() {  # module
	out="$(rmmod "$1" 2>&1)" || vm_fail "rmmod $1 failed: $out"
	! vm_loaded "$1" || vm_fail "$1 still loaded after rmmod"
}

# rmmod must work exactly when nothing holds the module (refcnt 0): then the
# module is gone; otherwise rmmod fails and the module stays.
vm_expect_rmmod() {  # module
	refcnt="$(cat "/sys/module/$(vm_sysname "$1")/refcnt" 2>/dev/null)" || vm_fail "$1 is not loaded"
	if [ "$refcnt" = 0 ]; then
		vm_rmmod "$1"
	else
		rmmod "$1" >/dev/null 2>&1 && vm_fail "rmmod $1 worked with refcnt $refcnt"
		vm_loaded "$1" || vm_fail "$1 gone after a refused rmmod"
	fi
	return 0
}

# A file's whole content, and its mode (octal, as stat -c %a prints it).
vm_expect_file() {  # path content [mode]
	[ -e "$1" ] || vm_fail "$1 missing"
	got="$(cat "$1" 2>&1)" || vm_fail "$1 unreadable: $got"
	[ "$got" = "$2" ] || vm_fail "$1 is '$got', expected '$2'"
	if [ -n "${3:-}" ]; then
		mode="$(stat -c %a "$1")"
		[ "$mode" = "${3#0}" ] || [ "0$mode" = "$3" ] || vm_fail "$1 has mode $mode, expected $3"
	fi
	return 0
}

# A module's parameters: exactly the rows read from stdin ("name value mode"),
# no more, no fewer.
vm_expect_params() {  # module < rows
	dir="/sys/module/$(vm_sysname "$1")/parameters"
	[ -d "$dir" ] || vm_fail "$dir missing"
	want=""
	while read -r p value mode; do
		[ -n "$p" ] || continue
		vm_expect_file "$dir/$p" "$value" "$mode"
		want="$want $p"
	done
	got="$(ls "$dir" | sort | tr '\n' ' ')"
	want="$(echo $want | tr ' ' '\n' | sort | tr '\n' ' ')"
	[ "$got" = "$want" ] || vm_fail "$1 has parameters '$got', expected '$want'"
}

# A line of the kernel log containing the text (fixed string).
vm_expect_dmesg() {  # text
	dmesg | grep -qF -- "$1" || vm_fail "no kernel log line with '$1'"
}

# The command must fail (non-zero status).
vm_expect_fail() {  # command...
	"$@" >/dev/null 2>&1 && vm_fail "'$*' succeeded, expected a failure"
	return 0
}

# Runs the check every 0.1 s until it succeeds, at most tenths times; fails
# (status 1) when it never did.
vm_within() {  # tenths command...
	n="$1"
	shift
	while ! "$@"; do
		n=$((n - 1))
		[ "$n" -gt 0 ] || return 1
		sleep 0.1
	done
}

# The front ends over the stand-ins: torvane-dvb, dvb-core, the simulated I2C
# adapter and both front-end modules loaded, and the built-in board attached
# (once).
vm_dvb_board() {
	for m in torvane-dvb dvb-core tvn-i2c-sim dravoline kelmarine; do
		vm_load "$m"
	done
	echo 1 >/sys/kernel/debug/torvane_dvb/attach || vm_fail "the attach flow failed"
}

# One call of user space on an attached frontend (torvane_dvb/cmd); prints the answer.
vm_dvb_call() {  # call...
	echo "$*" >/sys/kernel/debug/torvane_dvb/cmd || vm_fail "call '$*' refused"
	cat /sys/kernel/debug/torvane_dvb/result
}

# The call must answer exactly this.
vm_dvb_expect() {  # call answer
	got="$(vm_dvb_call "$1")"
	[ "$got" = "$2" ] || vm_fail "'$1' answered '$got', expected '$2'"
}
