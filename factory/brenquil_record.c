// Records on the partition: CRC, positioned device transfers, record read,
// write and erase.
#define _POSIX_C_SOURCE 200809L
#define _XOPEN_SOURCE 700
// off_t becomes 64 bits wide even on 32-bit targets, so the uint32_t offsets cast to it below keep
// their value. It must come before the first system header to take effect, like the macros above
// it.
#define _FILE_OFFSET_BITS 64

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

#include "brenquil_internal.h"

#ifndef PATH_MAX
#define PATH_MAX 4096
#endif

static void log_line(const char* text) { printf(BRENQUIL_LOG_PREFIX "%s\r\n", text); }

// CRC-16/CCITT-FALSE, one nibble at a time, high nibble first.
static const uint16_t kCrcNibble[16] = {
    0x0000, 0x1021, 0x2042, 0x3063, 0x4084, 0x50a5, 0x60c6, 0x70e7,
    0x8108, 0x9129, 0xa14a, 0xb16b, 0xc18c, 0xd1ad, 0xe1ce, 0xf1ef,
};

// Starts from 0xFFFF, so an empty input gives 0xFFFF and data is not touched. Each step shifts out
// the top nibble and combines it with the next input nibble into a table index of 0..15. A single
// 0x00 byte takes crc from 0xFFFF to 0x0E1F and then to 0xE1F0.
uint16_t _checkCrc(const uint8_t* data, uint32_t length) {
  uint16_t crc = 0xFFFF;
  for (uint32_t i = 0; i < length; ++i) {
    crc = (uint16_t)((crc << 4) ^ kCrcNibble[(crc >> 12) ^ (data[i] >> 4)]);
    crc = (uint16_t)((crc << 4) ^ kCrcNibble[(crc >> 12) ^ (data[i] & 0x0F)]);
  }
  return crc;
}

static uint16_t get_le16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }

static uint32_t get_le32(const uint8_t* p) {
  // Each byte is widened before the shift, because p[3] << 24 on a promoted int could reach the
  // sign bit.
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

static void put_le16(uint8_t* p, uint16_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}

static void put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = (uint8_t)(v >> (8 * i));
}

// Returns a descriptor the caller must close, or -1 after one log line, whether the path did not
// fit or open failed.
static int open_partition(int flags) {
  char path[PATH_MAX];
  int fd = -1;
  if (brenquil_partition_path(path, sizeof path)) {
    do {
      fd = open(path, flags | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
  }
  if (fd < 0) log_line("<Data> open failed");
  return fd;
}

// 1 when all length bytes were transferred.
static int read_full(int fd, uint8_t* buf, size_t length, off_t offset) {
  while (length > 0) {
    ssize_t n = pread(fd, buf, length, offset);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the end of the device was reached. Treating it as a failure also keeps the loop
    // from spinning forever.
    if (n <= 0) return 0;
    buf += n;
    length -= (size_t)n;
    offset += n;
  }
  return 1;
}

static int write_full(int fd, const uint8_t* buf, size_t length, off_t offset) {
  while (length > 0) {
    // pwrite may take fewer bytes than asked, so buffer, length and offset advance together by n
    // and the rest goes out in another round.
    ssize_t n = pwrite(fd, buf, length, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    buf += n;
    length -= (size_t)n;
    offset += n;
  }
  return 1;
}

// Flushes the written data to stable storage and closes; 1 when both worked.
static int sync_and_close(int fd) {
  int ok = 1;
  while (fsync(fd) != 0) {
    if (errno != EINTR) {
      log_line("<Data> sync failed!");
      ok = 0;
      break;
    }
  }
  // close runs whatever fsync returned, so the descriptor is given up on both paths; testing ok
  // second merely avoids a second log line.
  if (close(fd) != 0 && ok) {
    log_line("<Data> close failed!");
    ok = 0;
  }
  return ok;
}

int _brenquil_device_read(uint32_t offset, uint32_t length, uint8_t* buffer) {
  if (buffer == NULL && length > 0) return 0;
  int fd = open_partition(O_RDONLY);
  if (fd < 0) return 0;
  int ok = read_full(fd, buffer, length, (off_t)offset);
  if (!ok) log_line("<Data> read failed!");
  close(fd);
  return ok;
}

// A failure part way leaves the bytes already transferred in place; nothing is rolled back.
int _brenquil_device_write(uint32_t offset, uint32_t length, const uint8_t* data) {
  if (data == NULL && length > 0) return 0;
  int fd = open_partition(O_RDWR);
  if (fd < 0) return 0;
  if (!write_full(fd, data, length, (off_t)offset)) {
    log_line("<Data> write failed!");
    close(fd);
    return 0;
  }
  return sync_and_close(fd);
}

int _brenquil_device_erase(void) {
  static const uint8_t kZeros[64 * 1024];
  int fd = open_partition(O_RDWR);
  if (fd < 0) return 0;
  // 0xA00000 / 0x10000 makes 160 full chunks. BRENQUIL_ERASE_SIZE must stay a multiple of the
  // chunk size, or the last write would run past it.
  for (uint32_t off = 0; off < BRENQUIL_ERASE_SIZE; off += sizeof kZeros) {
    if (!write_full(fd, kZeros, sizeof kZeros, (off_t)off)) {
      log_line("<Data> write failed!");
      close(fd);
      return 0;
    }
  }
  int ok = sync_and_close(fd);
  sync();
  return ok;
}

// Builds the table before testing the index, so callers may use brenquil_descr[idx] as soon as
// this returns 1.
static int valid_index(uint32_t idx) {
  brenquil_pre_init();
  return idx < BRENQUIL_FIELD_COUNT;
}

int _brenquil_read_data_ckd(uint32_t idx, uint32_t* length, uint8_t** data) {
  if (length == NULL || data == NULL) return 0;
  *length = 0;
  *data = NULL;
  if (!valid_index(idx) || idx < BRENQUIL_FIRST_CKD) return 0;
  const brenquil_descr_t* d = &brenquil_descr[idx];
  uint8_t* buf = malloc(d->u32_eep_data_len);
  if (buf == NULL) return 0;
  // Skips the header without looking at it: field 91 is read as 11 bytes from 0x700006.
  if (!_brenquil_device_read(d->u32_eep_off + BRENQUIL_HEADER_SIZE, d->u32_eep_data_len, buf)) {
    free(buf);
    return 0;
  }
  *length = d->u32_eep_data_len;
  *data = buf;
  return 1;
}

int _brenquil_read_data(uint32_t idx, uint32_t* length, uint8_t** data) {
  if (length == NULL || data == NULL) return 0;
  *length = 0;
  *data = NULL;
  if (!valid_index(idx)) return 0;
  if (idx >= BRENQUIL_FIRST_CKD) return _brenquil_read_data_ckd(idx, length, data);

  const brenquil_descr_t* d = &brenquil_descr[idx];
  const uint32_t size = d->u32_eep_data_len + BRENQUIL_HEADER_SIZE;
  uint8_t* buf = malloc(size);
  if (buf == NULL) return 0;
  if (!_brenquil_device_read(d->u32_eep_off, size, buf)) {
    free(buf);
    return 0;
  }
  const uint32_t stored = get_le32(buf + 2);
  // The length comes from the partition, so it is bounded before the CRC and the copy rely on it.
  // An erased slot holds 0 and is rejected here, as is a record written with length 0.
  if (stored < 1 || stored > d->u32_eep_data_len) {
    if (atDbgLevel == 0) printf(BRENQUIL_LOG_PREFIX "IDX:%d  read length not matching\r\n", (int)idx);
    free(buf);
    return 0;
  }
  const uint16_t counted = _checkCrc(buf + BRENQUIL_HEADER_SIZE, stored);
  const uint16_t recorded = get_le16(buf);
  if (counted != recorded) {
    if (atDbgLevel == 0) {
      printf(BRENQUIL_LOG_PREFIX "IDX:%d  CRC not match. read failed!   cnt_crc=%04x   read_crc=%04x \r\n",
             (int)idx, counted, recorded);
    }
    free(buf);
    return 0;
  }
  uint8_t* out = malloc(stored);
  if (out == NULL) {
    free(buf);
    return 0;
  }
  memcpy(out, buf + BRENQUIL_HEADER_SIZE, stored);
  free(buf);
  *length = stored;
  *data = out;
  return 1;
}

int _brenquil_write_data(uint32_t idx, uint32_t length, const uint8_t* data) {
  if (!valid_index(idx)) return 0;
  const brenquil_descr_t* d = &brenquil_descr[idx];
  if (length > d->u32_eep_data_len || (data == NULL && length > 0)) return 0;
  // Header and the whole data area; the spare area after it stays as it is.
  const uint32_t size = d->u32_eep_data_len + BRENQUIL_HEADER_SIZE;
  // calloc supplies the zeros behind short data. Storing 12 bytes in IDX_BOARD_SN writes 56 bytes:
  // 6 of header, 12 of data and 38 zeros.
  uint8_t* buf = calloc(size, 1);
  if (buf == NULL) return 0;
  put_le16(buf, _checkCrc(data, length));
  put_le32(buf + 2, length);
  if (length > 0) memcpy(buf + BRENQUIL_HEADER_SIZE, data, length);
  int ok = _brenquil_device_write(d->u32_eep_off, size, buf);
  free(buf);
  return ok;
}

// Clears the spare area too, unlike a write. An ordinary field then fails to read because its
// stored length is 0, while fields 91..99 read back as zeros.
int _brenquil_erase_field(uint32_t idx) {
  if (!valid_index(idx)) return 0;
  const brenquil_descr_t* d = &brenquil_descr[idx];
  uint8_t* buf = calloc(d->u32_eep_field_size, 1);
  if (buf == NULL) return 0;
  int ok = _brenquil_device_write(d->u32_eep_off, d->u32_eep_field_size, buf);
  free(buf);
  return ok;
}
