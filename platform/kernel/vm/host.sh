# Helpers for a scenario's host sides, which scripts/kernel-vm runs under
# set -euo pipefail: <name>.host before the VM boots and <name>.check after
# it (when the VM passed), each beside <name>.sh, with:
#   $VM_ARCH     amd64 or armmp
#   $VM_RELEASE  the image's kernel release
#   $VM_MODULES  the folder of the tree's modules packed into the VM
#   $VM_DATA     files left here are /vm/data/<name>/ in the guest ($VMTEST_DATA)
#   $VM_ROOT     the source tree
#   $VM_CONSOLE  the guest's console log (<name>.check only)

vm_host_fail() {
	echo "$*" >&2
	exit 1
}

# A modinfo field of one of the packed modules (values joined by spaces).
vm_host_expect_modinfo() {  # module field value
	got="$(modinfo -F "$2" "$VM_MODULES/$1.ko" | paste -sd' ')"
	[ "$got" = "$3" ] || vm_host_fail "$1: modinfo $2 is '$got', expected '$3'"
}

# Builds targets of a preset (configured first when needed) and prints the
# preset's build folder.
vm_host_build_preset() {  # preset target...
	preset="$1"
	shift
	(cd "$VM_ROOT" &&
		{ [ -f "build/$preset/CMakeCache.txt" ] || cmake --preset "$preset" >/dev/null; } &&
		cmake --build --preset "$preset" -j6 --target "$@" >&2) || vm_host_fail "building $* ($preset) failed"
	echo "$VM_ROOT/build/$preset"
}

# The same for the host preset.
vm_host_build() {  # target...
	vm_host_build_preset host "$@"
}
