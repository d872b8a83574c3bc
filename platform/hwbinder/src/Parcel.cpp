/*
 * Keeps the parcel's bytes in one realloc'ed block and moves a single position through it. Writes
 * obtain their place from writeSpace, which grows the block through growTo and advances the
 * position; reads go through readInplace, which checks the length and advances it too. Values are
 * copied with memcpy in host byte order, so the position need not be aligned. After writing, set
 * the position back before reading, since both directions share it. It is mutable, so reading a
 * const parcel changes it as well, and nothing here locks.
 */
#include "hwbinder/Parcel.h"

#include <stdlib.h>
#include <string.h>

namespace android {
namespace hardware {

namespace {
// Positions and sizes stay within int32, as the driver's offsets do.
constexpr size_t kMaxParcelSize = 0x7fffffff;
}  // namespace

Parcel::Parcel() = default;

Parcel::~Parcel() { freeData(); }

const uint8_t* Parcel::data() const { return mData; }
size_t Parcel::dataSize() const { return mDataSize; }
// The position may lie past the end after setDataPosition; the comparison keeps the unsigned
// subtraction from wrapping.
size_t Parcel::dataAvail() const { return mDataPos < mDataSize ? mDataSize - mDataPos : 0; }
size_t Parcel::dataPosition() const { return mDataPos; }
size_t Parcel::dataCapacity() const { return mDataCapacity; }

status_t Parcel::growTo(size_t capacity) {
  // Capacity only goes up here, so setDataCapacity with a smaller size succeeds and changes
  // nothing.
  if (capacity <= mDataCapacity) return OK;
  if (capacity > kMaxParcelSize) return BAD_VALUE;
  // Doubles from at least 64: asking for 100 with a capacity of 64 gives 128. Near the limit it
  // jumps to kMaxParcelSize instead of doubling past it.
  size_t want = mDataCapacity < 64 ? 64 : mDataCapacity;
  while (want < capacity) want = want > kMaxParcelSize / 2 ? kMaxParcelSize : want * 2;
  void* p = realloc(mData, want);
  // A failed realloc leaves the old block valid, so mData is replaced only after this check.
  if (p == nullptr) return NO_MEMORY;
  mData = static_cast<uint8_t*>(p);
  mDataCapacity = want;
  return OK;
}

status_t Parcel::setDataSize(size_t size) {
  if (size > kMaxParcelSize) return BAD_VALUE;
  status_t err = growTo(size);
  if (err != OK) return err;
  // Shrinking keeps the old bytes in the block, so growing again must clear them here.
  if (size > mDataSize) memset(mData + mDataSize, 0, size - mDataSize);
  mDataSize = size;
  if (mDataPos > mDataSize) mDataPos = mDataSize;
  return OK;
}

// Takes any value; writeSpace and readInplace check it at the next access.
void Parcel::setDataPosition(size_t pos) const { mDataPos = pos; }

status_t Parcel::setDataCapacity(size_t size) { return growTo(size); }

void Parcel::freeData() {
  free(mData);
  mData = nullptr;
  mDataSize = 0;
  mDataCapacity = 0;
  mDataPos = 0;
}

uint8_t* Parcel::writeSpace(size_t len) {
  // Compares by subtraction because mDataPos + len could wrap around.
  if (mDataPos > kMaxParcelSize || len > kMaxParcelSize - mDataPos) return nullptr;
  size_t end = mDataPos + len;
  // Writing inside the data leaves its size alone. With size 8 and position 12, a 4-byte write
  // clears bytes 8 to 11 and makes the size 16. The returned pointer holds until the block next
  // grows or is freed.
  if (end > mDataSize) {
    if (growTo(end) != OK) return nullptr;
    // A position set past the end leaves a zero gap.
    if (mDataPos > mDataSize) memset(mData + mDataSize, 0, mDataPos - mDataSize);
    mDataSize = end;
  }
  uint8_t* at = mData + mDataPos;
  mDataPos = end;
  return at;
}

status_t Parcel::write(const void* data, size_t len) {
  // Must come before Pad4, which would wrap to 0 for a length close to the top of size_t.
  if (len > kMaxParcelSize) return BAD_VALUE;
  if (len > 0 && data == nullptr) return BAD_VALUE;
  size_t padded = Pad4(len);
  if (padded == 0) return OK;
  uint8_t* at = writeSpace(padded);
  if (at == nullptr) return NO_MEMORY;
  if (len > 0) memcpy(at, data, len);
  // Clears the padding so that no old heap bytes end up in the data: 5 bytes take 8, the last 3
  // zero.
  memset(at + len, 0, padded - len);
  return OK;
}

template <typename T>
status_t Parcel::writeAligned(T value) {
  uint8_t* at = writeSpace(sizeof(T));
  if (at == nullptr) return NO_MEMORY;
  memcpy(at, &value, sizeof(T));
  return OK;
}

status_t Parcel::writeInt32(int32_t value) { return writeAligned(value); }
status_t Parcel::writeUint32(uint32_t value) { return writeAligned(value); }
status_t Parcel::writeInt64(int64_t value) { return writeAligned(value); }
status_t Parcel::writeUint64(uint64_t value) { return writeAligned(value); }
status_t Parcel::writeBool(bool value) { return writeAligned<int32_t>(value ? 1 : 0); }

status_t Parcel::writeString16(const String16& str) { return writeString16(str.string(), str.size()); }

status_t Parcel::writeString16(const char16_t* str, size_t len) {
  if (str == nullptr) return writeInt32(-1);
  // Keeps the count within int32 and the byte count below from overflowing.
  if (len >= kMaxParcelSize / sizeof(char16_t)) return BAD_VALUE;
  size_t start = mDataPos;
  status_t err = writeInt32(static_cast<int32_t>(len));
  if (err != OK) return err;
  size_t bytes = len * sizeof(char16_t);
  // Two units need 4 bytes plus 2 for the NUL, padded from 6 to 8; with the count the string takes
  // 12. The memset below writes both the NUL and the padding.
  size_t padded = Pad4(bytes + sizeof(char16_t));
  uint8_t* at = writeSpace(padded);
  if (at == nullptr) {
    // Takes the position back to before the count, so that a failed write does not leave it in the
    // middle of a string.
    mDataPos = start;
    return NO_MEMORY;
  }
  if (bytes > 0) memcpy(at, str, bytes);
  memset(at + bytes, 0, padded - bytes);
  return OK;
}

status_t Parcel::appendFrom(const Parcel* parcel, size_t start, size_t len) {
  if (parcel == nullptr) return BAD_VALUE;
  if (start > parcel->mDataSize || len > parcel->mDataSize - start) return BAD_VALUE;
  if (len == 0) return OK;
  // The source must be another parcel because writeSpace may move the block that the bytes are
  // copied from.
  if (parcel == this) return BAD_VALUE;
  uint8_t* at = writeSpace(len);
  if (at == nullptr) return NO_MEMORY;
  // The bytes are copied without padding, so a length that is not a multiple of 4 leaves the
  // position unaligned.
  memcpy(at, parcel->mData + start, len);
  return OK;
}

const void* Parcel::readInplace(size_t len) const {
  if (mDataPos > mDataSize || len > kMaxParcelSize) return nullptr;
  size_t padded = Pad4(len);
  // The padding must be present as well: reading 5 bytes needs 8 left. On failure the position has
  // not moved.
  if (padded > mDataSize - mDataPos) return nullptr;
  const uint8_t* at = mData + mDataPos;
  mDataPos += padded;
  return at;
}

status_t Parcel::read(void* out, size_t len) const {
  if (len > 0 && out == nullptr) return BAD_VALUE;
  const void* at = readInplace(len);
  if (at == nullptr) return NOT_ENOUGH_DATA;
  if (len > 0) memcpy(out, at, len);
  return OK;
}

template <typename T>
status_t Parcel::readAligned(T* out) const {
  if (out == nullptr) return BAD_VALUE;
  const void* at = readInplace(sizeof(T));
  if (at == nullptr) return NOT_ENOUGH_DATA;
  // The output is written only once the read has succeeded, so callers keep their old value on
  // failure.
  memcpy(out, at, sizeof(T));
  return OK;
}

status_t Parcel::readInt32(int32_t* out) const { return readAligned(out); }
status_t Parcel::readUint32(uint32_t* out) const { return readAligned(out); }
status_t Parcel::readInt64(int64_t* out) const { return readAligned(out); }
status_t Parcel::readUint64(uint64_t* out) const { return readAligned(out); }

status_t Parcel::readBool(bool* out) const {
  if (out == nullptr) return BAD_VALUE;
  int32_t v = 0;
  status_t err = readInt32(&v);
  if (err != OK) return err;
  *out = v != 0;
  return OK;
}

status_t Parcel::readString16(String16* out) const {
  if (out == nullptr) return BAD_VALUE;
  size_t start = mDataPos;
  int32_t count = 0;
  status_t err = readInt32(&count);
  if (err != OK) return err;
  // A count of -1 is how writeString16 stores a null string; an empty one has the count 0. Like
  // the failures below, this puts the position back on the count.
  if (count == -1) {
    mDataPos = start;
    return UNEXPECTED_NULL;
  }
  // Checked before the multiplication, as a negative count would turn into a huge size.
  if (count < 0 || static_cast<size_t>(count) >= kMaxParcelSize / sizeof(char16_t)) {
    mDataPos = start;
    return BAD_VALUE;
  }
  size_t bytes = static_cast<size_t>(count) * sizeof(char16_t);
  // Asks for the units and the NUL; readInplace rounds up, so the position ends after the padding
  // too.
  const void* at = readInplace(bytes + sizeof(char16_t));
  if (at == nullptr) {
    mDataPos = start;
    return NOT_ENOUGH_DATA;
  }
  char16_t terminator;
  memcpy(&terminator, static_cast<const uint8_t*>(at) + bytes, sizeof(terminator));
  if (terminator != 0) {
    mDataPos = start;
    return BAD_VALUE;
  }
  if (reinterpret_cast<uintptr_t>(at) % alignof(char16_t) == 0) {
    *out = String16(static_cast<const char16_t*>(at), static_cast<size_t>(count));
    return OK;
  }
  // A position set to an odd offset: copy the units to aligned storage first.
  char16_t* units = static_cast<char16_t*>(malloc(bytes + sizeof(char16_t)));
  if (units == nullptr) {
    mDataPos = start;
    return NO_MEMORY;
  }
  memcpy(units, at, bytes);
  *out = String16(units, static_cast<size_t>(count));
  free(units);
  return OK;
}

int32_t Parcel::readInt32() const {
  int32_t v = 0;
  // A stored 0 and a failed read look the same here; the overload that returns a status tells them
  // apart.
  return readInt32(&v) == OK ? v : 0;
}

int64_t Parcel::readInt64() const {
  int64_t v = 0;
  return readInt64(&v) == OK ? v : 0;
}

bool Parcel::readBool() const {
  bool v = false;
  return readBool(&v) == OK ? v : false;
}

String16 Parcel::readString16() const {
  String16 s;
  return readString16(&s) == OK ? s : String16();
}

}  // namespace hardware
}  // namespace android
