// The hardware binder's parcel: a growable byte buffer with one data
// position shared by reads and writes.
//
// Layout (little-endian, every item aligned to 4 bytes):
//   int32, bool        4 bytes (bool as 0 or 1)
//   int64              8 bytes
//   String16           int32 unit count, the UTF-16 units, a NUL unit, zero
//                      padding to 4; a null string is the count -1 alone
//   write(data, len)   the bytes, zero padding to 4
//
// Reads never run past the end: a short read returns NOT_ENOUGH_DATA, leaves
// the output and the position untouched. Writes at a position inside the
// data overwrite it, writes past the end extend it.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <utils/Errors.h>
#include <utils/String16.h>

namespace android {
namespace hardware {

class Parcel {
 public:
  Parcel();
  ~Parcel();
  Parcel(const Parcel&) = delete;
  Parcel& operator=(const Parcel&) = delete;

  const uint8_t* data() const;  // null while empty
  size_t dataSize() const;
  size_t dataAvail() const;  // bytes from the position to the end
  size_t dataPosition() const;
  size_t dataCapacity() const;

  // Grows (zero-filled) or shrinks the data; the position is clamped to it.
  status_t setDataSize(size_t size);
  // Reads and writes continue at pos (also on a const parcel, for reading).
  void setDataPosition(size_t pos) const;
  status_t setDataCapacity(size_t size);
  // Empties the parcel and releases its buffer.
  void freeData();

  // Raw bytes, zero-padded to a multiple of 4.
  status_t write(const void* data, size_t len);
  status_t writeInt32(int32_t value);
  status_t writeUint32(uint32_t value);
  status_t writeInt64(int64_t value);
  status_t writeUint64(uint64_t value);
  status_t writeBool(bool value);
  status_t writeString16(const String16& str);
  status_t writeString16(const char16_t* str, size_t len);  // null str: a null string
  // Copies len bytes at start of another parcel to the position.
  status_t appendFrom(const Parcel* parcel, size_t start, size_t len);

  // Raw bytes (the padding is skipped too).
  status_t read(void* out, size_t len) const;
  // A pointer into the data for len bytes, or null when too short.
  const void* readInplace(size_t len) const;
  status_t readInt32(int32_t* out) const;
  status_t readUint32(uint32_t* out) const;
  status_t readInt64(int64_t* out) const;
  status_t readUint64(uint64_t* out) const;
  // Any non-zero word is true.
  status_t readBool(bool* out) const;
  // UNEXPECTED_NULL for a null string; BAD_VALUE for a count the data
  // cannot hold or a missing terminator.
  status_t readString16(String16* out) const;
  // The value, or 0 / false / the empty string when the read fails.
  int32_t readInt32() const;
  int64_t readInt64() const;
  bool readBool() const;
  String16 readString16() const;

 private:
  static size_t Pad4(size_t n) { return (n + 3) & ~static_cast<size_t>(3); }
  // Room for len bytes at the position: returns where to write, or null.
  uint8_t* writeSpace(size_t len);
  status_t growTo(size_t capacity);
  template <typename T>
  status_t writeAligned(T value);
  template <typename T>
  status_t readAligned(T* out) const;

  uint8_t* mData = nullptr;
  size_t mDataSize = 0;
  size_t mDataCapacity = 0;
  mutable size_t mDataPos = 0;
};

}  // namespace hardware
}  // namespace android
