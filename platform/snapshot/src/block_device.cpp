/*
 * Measures a descriptor's size, using fstat for a regular file and an ioctl for a block device; an
 * empty regular file also gives 0.
 */
#include <errno.h>
#include <ext4_utils/ext4_utils.h>
#include <linux/fs.h>
#include <stddef.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

extern "C" uint64_t get_block_device_size(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return 0;
  if (S_ISREG(st.st_mode)) return static_cast<uint64_t>(st.st_size);
  if (!S_ISBLK(st.st_mode)) {
    errno = ENOTBLK;
    return 0;
  }
  uint64_t size = 0;
  if (ioctl(fd, BLKGETSIZE64, &size) != 0) return 0;
  return size;
}
