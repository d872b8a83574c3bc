// Block device size, the one ext4_utils function the snapshot daemon uses.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The size in bytes of the block device open at fd; for a regular file (the
// stand-in of a block device on this machine) the size of the file. 0 when
// it cannot be measured, with errno set.
uint64_t get_block_device_size(int fd);

#ifdef __cplusplus
}
#endif
