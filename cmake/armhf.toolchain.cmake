# Cross build for the set's user space: 32-bit ARM, hard float, Thumb-2.
# Libraries come from a sysroot of Debian armhf packages (scripts/setup);
# the compiler's own libc lives under /usr/arm-linux-gnueabihf.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)

if(DEFINED ENV{TORVANE_ARMHF_SYSROOT})
  set(TORVANE_ARMHF_SYSROOT $ENV{TORVANE_ARMHF_SYSROOT})
else()
  set(TORVANE_ARMHF_SYSROOT /opt/torvane/sysroot-armhf)
endif()
set(TORVANE_TRIPLET arm-linux-gnueabihf)

set(CMAKE_FIND_ROOT_PATH ${TORVANE_ARMHF_SYSROOT} /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(_lib ${TORVANE_ARMHF_SYSROOT}/usr/lib/${TORVANE_TRIPLET})
set(_flags "-mthumb -isystem ${TORVANE_ARMHF_SYSROOT}/usr/include/${TORVANE_TRIPLET} -isystem ${TORVANE_ARMHF_SYSROOT}/usr/include")
set(CMAKE_C_FLAGS_INIT "${_flags}")
# -Wno-psabi: all that is linked here (the tree and Debian's armhf libraries)
# is built by a GCC after 7.1, so its notes on that release's ABI change say nothing.
set(CMAKE_CXX_FLAGS_INIT "${_flags} -Wno-psabi")
set(_link "-L${_lib} -Wl,-rpath-link,${_lib}:${TORVANE_ARMHF_SYSROOT}/lib/${TORVANE_TRIPLET}:${_lib}/android:${TORVANE_ARMHF_SYSROOT}/usr/lib/p7zip")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_link}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_link}")

# Tests run under qemu-arm with the sysroot as the guest's root.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/qemu-armhf)
