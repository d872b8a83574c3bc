# Helpers for a scenario's host side (<name>.host beside <name>.sh), which
# scripts/kernel-vm runs before the VM boots, under set -euo pipefail, with:
#   $VM_ARCH     amd64 or armmp
#   $VM_RELEASE  the image's kernel release
#   $VM_MODULES  the folder of the tree's modules packed into the VM
#   $VM_DATA     files left here are /vm/data/<name>/ in the guest ($VMTEST_DATA)
#   $VM_ROOT     the source tree

vm_host_fail() {
	echo "$*" >&2
	exit 1
}

# A modinfo field of one of the packed modules (values joined by spaces).
vm_host_expect_modinfo() {  # module field value
	got="$(modinfo -F "$2" "$VM_MODULES/$1.ko" | paste -sd' ')"
	[ "$got" = "$3" ] || vm_host_fail "$1: modinfo $2 is '$got', expected '$3'"
}

# Builds targets of the host preset (configured first when needed) and prints
# the preset's build folder.
vm_host_build() {  # target...
	(cd "$VM_ROOT" &&
		{ [ -f build/host/CMakeCache.txt ] || cmake --preset host >/dev/null; } &&
		cmake --build --preset host -j6 --target "$@" >&2)
	echo "$VM_ROOT/build/host"
}
