// AParcel: little-endian data padded to 4 bytes, with an offset table of
// the binder and file-descriptor records in it.
#define LOG_TAG "binder"

#include <fcntl.h>
#include <log/log.h>
#include <torvane/binder_domain.h>
#include <unistd.h>

#include <cstring>

#include "binder_internal.h"

using torvane::binder::kObjectBinder;
using torvane::binder::kObjectFd;
using torvane::binder::kObjectHandle;
using torvane::binder::kObjectSize;

namespace {

// Turns values into a flat byte buffer and back, with one cursor, pos, that reads and writes both
// move. A binder or descriptor leaves a record in the bytes, while the reference or fd itself sits
// in the objects map under the record's offset, so bytes and map must change together: Write drops
// entries it overwrites, Clear releases what they hold, and AParcel_appendFrom copies both.
// Strings and arrays start with an int32 count, which readers check against the bytes left before
// they call an allocator. A PositionGuard puts the cursor back when such a read fails halfway.
size_t Pad4(size_t n) { return (n + 3) & ~size_t{3}; }

// Decodes strict UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF) into UTF-16 units.
bool Utf8ToUtf16(std::string_view in, std::u16string* out) {
  // After a false result out may hold the part decoded so far, so callers must not use it.
  out->clear();
  size_t i = 0;
  while (i < in.size()) {
    uint8_t c = static_cast<uint8_t>(in[i]);
    uint32_t cp;
    size_t n;
    if (c < 0x80) {
      cp = c;
      n = 1;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      n = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      n = 3;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      n = 4;
    } else {
      return false;
    }
    if (i + n > in.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      uint8_t cc = static_cast<uint8_t>(in[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes 3 << 6 | 0x29, U+00E9.
      cp = (cp << 6) | (cc & 0x3F);
    }
    // The least value each length may encode, indexed by n: C0 80 gives 0, below 0x80, and is
    // refused as overlong.
    static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600, whose top ten bits give D83D and low ten bits DE00.
      cp -= 0x10000;
      out->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out->push_back(static_cast<char16_t>(cp));
    }
    i += n;
  }
  return true;
}

// Fails on unpaired surrogates.
bool Utf16ToUtf8(const char16_t* in, size_t n, std::string* out) {
  out->clear();
  for (size_t i = 0; i < n; ++i) {
    uint32_t cp = in[i];
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // The length test comes first, so a high surrogate in the last unit is refused without
      // reading past the input.
      if (i + 1 >= n || in[i + 1] < 0xDC00 || in[i + 1] > 0xDFFF) return false;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return false;
    }
    if (cp < 0x80) {
      out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return true;
}

// Only 4- and 8-byte types, so a value needs no padding and the next one stays 4-aligned; bool,
// char and byte are widened to int32 by their writers. The result is always STATUS_OK, so several
// callers drop it.
template <typename T>
binder_status_t WriteValue(AParcel* p, T v) {
  static_assert(sizeof(T) == 4 || sizeof(T) == 8);
  p->Write(&v, sizeof v);
  return STATUS_OK;
}

template <typename T>
binder_status_t ReadValue(const AParcel* p, T* v) {
  return p->Read(v, sizeof *v);
}

// Restores the read position unless committed.
class PositionGuard {
 public:
  // The position can be moved through a const parcel, so a failed read would otherwise leave it
  // midway. Guards nest: an inner commit does not stop an outer guard from rewinding further.
  explicit PositionGuard(const AParcel* p) : p_(p), saved_(p->pos) {}
  ~PositionGuard() {
    if (!committed_) p_->pos = saved_;
  }
  binder_status_t Commit() {
    committed_ = true;
    return STATUS_OK;
  }

 private:
  const AParcel* p_;
  size_t saved_;
  bool committed_ = false;
};

// The order matters: the offset is taken before Write moves pos, and the map entry is added after
// it, because Write would erase an entry in the range it covers. Beyond the type the record's
// words stay zero; the node or fd is found only through the map.
void WriteObject(AParcel* p, uint32_t type, AParcel::Object object) {
  size_t at = p->pos;
  uint32_t record[4] = {type, 0, 0, 0};
  p->Write(record, sizeof record);
  object.type = type;
  p->objects[at] = std::move(object);
}

// The object record at the read position, which must be of one of the types.
binder_status_t ReadObject(const AParcel* p, uint32_t type_a, uint32_t type_b,
                           const AParcel::Object** object) {
  // An object is recognised by its map entry at exactly this offset, not by the bytes there. A
  // failure leaves pos unmoved. The pointer handed out refers to the map entry and dies when that
  // entry is overwritten or cleared.
  if (p->remaining() == 0) return STATUS_NOT_ENOUGH_DATA;
  auto it = p->objects.find(p->pos);
  if (it == p->objects.end() || (it->second.type != type_a && it->second.type != type_b)) {
    ALOGE("parcel: no object of the expected type at offset %zu", p->pos);
    return STATUS_BAD_TYPE;
  }
  *object = &it->second;
  p->pos += kObjectSize;
  return STATUS_OK;
}

// Scalar arrays: int32 count (-1 for null), elements, padding.
template <typename T>
binder_status_t WriteArray(AParcel* p, const T* data, int32_t length) {
  if (length < -1 || (length > 0 && data == nullptr)) return STATUS_BAD_VALUE;
  AParcel_writeInt32(p, length);
  if (length <= 0) return STATUS_OK;
  size_t bytes = sizeof(T) * static_cast<size_t>(length);
  // Zero-filled, so padding bytes are defined: five int8 values copy 5 bytes and write 8.
  std::vector<uint8_t> buf(Pad4(bytes), 0);
  std::memcpy(buf.data(), data, bytes);
  p->Write(buf.data(), buf.size());
  return STATUS_OK;
}

template <typename T>
binder_status_t ReadArray(const AParcel* p, void* arrayData, bool (*allocator)(void*, int32_t, T**)) {
  PositionGuard guard(p);
  int32_t length;
  if (binder_status_t st = AParcel_readInt32(p, &length); st != STATUS_OK) return st;
  if (length < -1) return STATUS_BAD_VALUE;
  // In 64 bits: a count near INT32_MAX must not wrap on 32-bit targets.
  uint64_t wide = length > 0 ? uint64_t{sizeof(T)} * static_cast<uint64_t>(length) : 0;
  // The plain size is tested before the padded one, so rounding up cannot overflow. Both tests
  // come before the allocator, so an impossible count never causes an allocation.
  if (wide > p->remaining()) return STATUS_NOT_ENOUGH_DATA;
  size_t bytes = static_cast<size_t>(wide);
  if (Pad4(bytes) > p->remaining()) return STATUS_NOT_ENOUGH_DATA;
  T* out = nullptr;
  // The allocator hears -1 for a null array and may decline it, which is reported as an unexpected
  // null rather than lack of memory.
  if (!allocator(arrayData, length, &out)) return length < 0 ? STATUS_UNEXPECTED_NULL : STATUS_NO_MEMORY;
  if (length > 0) {
    if (out == nullptr) return STATUS_NO_MEMORY;
    std::memcpy(out, p->data.data() + p->pos, bytes);
    p->pos += Pad4(bytes);
  }
  return guard.Commit();
}

}  // namespace

void AParcel::Clear() {
  // The map holds plain node pointers, so their strong references are given back by hand before
  // the entries go.
  for (auto& [offset, object] : objects) {
    if (object.node != nullptr) AIBinder_decStrong(object.node);
  }
  objects.clear();
  data.clear();
  pos = 0;
}

void AParcel::Write(const void* bytes, size_t size) {
  if (size == 0) return;
  if (!objects.empty()) {
    // Finds records the write overlaps, including one that began earlier: with 16-byte records and
    // pos 20 the search starts at 5, as a record at 4 ends just at 20. An overwritten record must
    // lose its entry, or a reader would get an object whose bytes are gone.
    auto it = objects.lower_bound(pos >= kObjectSize ? pos - kObjectSize + 1 : 0);
    while (it != objects.end() && it->first < pos + size) {
      if (it->second.node != nullptr) AIBinder_decStrong(it->second.node);
      it = objects.erase(it);
    }
  }
  // Writing in the middle overwrites in place and keeps the bytes after it; only a write past the
  // end grows the buffer. No padding is added here, so callers pass whole multiples of 4.
  if (pos + size > data.size()) data.resize(pos + size);
  std::memcpy(data.data() + pos, bytes, size);
  pos += size;
}

binder_status_t AParcel::Read(void* out, size_t size) const {
  if (remaining() < size) return STATUS_NOT_ENOUGH_DATA;
  std::memcpy(out, data.data() + pos, size);
  // Steps over the padding too; the clamp below keeps pos inside data whose last value came
  // without it.
  pos += Pad4(size);
  if (pos > data.size()) pos = data.size();
  return STATUS_OK;
}

namespace torvane::binder {

// The count is in UTF-16 units without the terminator: "ab" writes 2, then 6 bytes padded to 8.
// Invalid UTF-8 is refused before anything is written, so the parcel stays as it was.
binder_status_t WriteString(AParcel* p, std::optional<std::string_view> s) {
  if (!s) return AParcel_writeInt32(p, -1);
  std::u16string units;
  if (!Utf8ToUtf16(*s, &units)) {
    ALOGE("parcel: refusing a string that is not valid UTF-8");
    return STATUS_BAD_VALUE;
  }
  AParcel_writeInt32(p, static_cast<int32_t>(units.size()));
  std::vector<uint8_t> buf(Pad4((units.size() + 1) * 2), 0);
  std::memcpy(buf.data(), units.data(), units.size() * 2);
  p->Write(buf.data(), buf.size());
  return STATUS_OK;
}

binder_status_t ReadString(const AParcel* p, std::optional<std::string>* s) {
  PositionGuard guard(p);
  int32_t length;
  if (binder_status_t st = AParcel_readInt32(p, &length); st != STATUS_OK) return st;
  if (length == -1) {
    *s = std::nullopt;
    return guard.Commit();
  }
  if (length < 0) return STATUS_BAD_VALUE;
  // The terminator's unit is not in the count, so length 2 needs 6 bytes, then 8 with padding.
  uint64_t wide = (static_cast<uint64_t>(length) + 1) * 2;  // no wrap on 32-bit targets
  if (wide > p->remaining()) return STATUS_NOT_ENOUGH_DATA;
  size_t bytes = Pad4(static_cast<size_t>(wide));
  if (bytes > p->remaining()) return STATUS_NOT_ENOUGH_DATA;
  std::u16string units(static_cast<size_t>(length) + 1, u'\0');
  std::memcpy(units.data(), p->data.data() + p->pos, units.size() * 2);
  if (units.back() != u'\0') return STATUS_BAD_VALUE;
  std::string utf8;
  if (!Utf16ToUtf8(units.data(), static_cast<size_t>(length), &utf8)) {
    ALOGE("parcel: string is not valid UTF-16");
    return STATUS_BAD_VALUE;
  }
  p->pos += bytes;
  *s = std::move(utf8);
  return guard.Commit();
}

std::vector<uint8_t> ParcelBytes(const AParcel* parcel) { return parcel->data; }

}  // namespace torvane::binder

using torvane::binder::ReadString;
using torvane::binder::WriteString;

AParcel* AParcel_create() { return new AParcel; }
void AParcel_delete(AParcel* parcel) { delete parcel; }

binder_status_t AParcel_setDataPosition(const AParcel* parcel, int32_t position) {
  if (position < 0 || static_cast<size_t>(position) > parcel->data.size()) return STATUS_BAD_VALUE;
  parcel->pos = static_cast<size_t>(position);
  return STATUS_OK;
}
int32_t AParcel_getDataPosition(const AParcel* parcel) { return static_cast<int32_t>(parcel->pos); }
int32_t AParcel_getDataSize(const AParcel* parcel) { return static_cast<int32_t>(parcel->data.size()); }
binder_status_t AParcel_reset(AParcel* parcel) {
  parcel->Clear();
  return STATUS_OK;
}

binder_status_t AParcel_marshal(const AParcel* parcel, uint8_t* buffer, size_t start, size_t len) {
  // Bytes alone cannot carry a node or descriptor, so a parcel with objects is refused.
  if (!parcel->objects.empty()) return STATUS_INVALID_OPERATION;
  // Subtracting after the first test avoids a start + len that wraps.
  if (start > parcel->data.size() || len > parcel->data.size() - start) return STATUS_BAD_VALUE;
  if (len > 0) std::memcpy(buffer, parcel->data.data() + start, len);
  return STATUS_OK;
}

binder_status_t AParcel_unmarshal(AParcel* parcel, const uint8_t* buffer, size_t len) {
  // Sizes and positions are reported as int32_t, so longer input could not be described. The Clear
  // below also rewinds, ready for reading.
  if (len > INT32_MAX) return STATUS_BAD_VALUE;
  parcel->Clear();
  parcel->data.assign(buffer, buffer + len);
  return STATUS_OK;
}

binder_status_t AParcel_appendFrom(const AParcel* from, AParcel* to, int32_t start, int32_t len) {
  if (start < 0 || len < 0 || static_cast<size_t>(start) + static_cast<size_t>(len) > from->data.size()) {
    return STATUS_BAD_VALUE;
  }
  // Appends at the end wherever the position was, and leaves it after the new bytes.
  to->pos = to->data.size();
  size_t base = to->pos;
  size_t end = static_cast<size_t>(start) + static_cast<size_t>(len);
  // Copied first: `from` may be `to`, whose buffer the write may move.
  std::vector<uint8_t> bytes(from->data.begin() + start,
                             from->data.begin() + static_cast<std::ptrdiff_t>(end));
  std::map<size_t, AParcel::Object> copies;
  // Only records wholly inside the range keep their object; one cut by either edge is copied as
  // plain bytes.
  for (auto it = from->objects.lower_bound(static_cast<size_t>(start));
       it != from->objects.end() && it->first + kObjectSize <= end; ++it) {
    AParcel::Object copy;
    copy.type = it->second.type;
    if (it->second.node != nullptr) {
      AIBinder_incStrong(it->second.node);
      copy.node = it->second.node;
    }
    if (it->second.fd.get() >= 0) copy.fd.reset(fcntl(it->second.fd.get(), F_DUPFD_CLOEXEC, 0));
    // Offsets are rebased: with start 8 and base 100, a record at 12 lands at 104.
    copies[base + (it->first - static_cast<size_t>(start))] = std::move(copy);
  }
  to->Write(bytes.data(), bytes.size());
  // Entered after Write, which would have erased them from the range it fills.
  for (auto& [offset, object] : copies) to->objects[offset] = std::move(object);
  return STATUS_OK;
}

// A null binder still writes a record, with no node, so the reader finds an object at the offset.
// The node acquired here belongs to the map entry, and Write or Clear releases it later.
binder_status_t AParcel_writeStrongBinder(AParcel* parcel, AIBinder* binder) {
  AParcel::Object object;
  uint32_t type = kObjectBinder;
  if (binder != nullptr) {
    object.node = torvane::binder::AcquireNode(binder);
    if (AIBinder_isRemote(binder)) type = kObjectHandle;
  }
  WriteObject(parcel, type, std::move(object));
  return STATUS_OK;
}

// A null record reads as a null binder with STATUS_OK, so callers that need a binder must test for
// it.
binder_status_t AParcel_readStrongBinder(const AParcel* parcel, AIBinder** binder) {
  const AParcel::Object* object;
  binder_status_t st = ReadObject(parcel, kObjectBinder, kObjectHandle, &object);
  if (st != STATUS_OK) return st;
  *binder = object->node == nullptr ? nullptr : torvane::binder::ViewInCurrentDomain(object->node);
  return STATUS_OK;
}

// A presence flag comes first: 0 alone for no descriptor, 1 followed by a record otherwise. The
// descriptor is duplicated before anything is written, so a failure leaves the parcel unchanged,
// and the caller still owns fd.
binder_status_t AParcel_writeParcelFileDescriptor(AParcel* parcel, int fd) {
  if (fd < 0) return AParcel_writeInt32(parcel, 0);
  AParcel::Object object;
  object.fd.reset(fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (object.fd.get() < 0) {
    ALOGE("parcel: cannot duplicate fd %d: %s", fd, strerror(errno));
    return STATUS_BAD_VALUE;
  }
  AParcel_writeInt32(parcel, 1);
  WriteObject(parcel, kObjectFd, std::move(object));
  return STATUS_OK;
}

binder_status_t AParcel_readParcelFileDescriptor(const AParcel* parcel, int* fd) {
  PositionGuard guard(parcel);
  int32_t present;
  if (binder_status_t st = AParcel_readInt32(parcel, &present); st != STATUS_OK) return st;
  if (present == 0) {
    *fd = -1;
    return guard.Commit();
  }
  const AParcel::Object* object;
  if (binder_status_t st = ReadObject(parcel, kObjectFd, kObjectFd, &object); st != STATUS_OK) {
    return st;
  }
  // The caller owns the duplicate and closes it; the parcel keeps its own, so the record can be
  // read again.
  int copy = fcntl(object->fd.get(), F_DUPFD_CLOEXEC, 0);
  if (copy < 0) {
    ALOGE("parcel: cannot duplicate a received fd: %s", strerror(errno));
    return STATUS_NO_MEMORY;
  }
  *fd = copy;
  return guard.Commit();
}

binder_status_t AParcel_writeStatusHeader(AParcel* parcel, const AStatus* status) {
  // A failed transaction is reported through the return value; nothing is written.
  if (status->exception == EX_TRANSACTION_FAILED) return status->status;
  AParcel_writeInt32(parcel, status->exception);
  if (status->exception == EX_NONE) return STATUS_OK;
  WriteString(parcel, status->message);
  AParcel_writeInt32(parcel, 0);  // no remote stack trace
  if (status->exception == EX_SERVICE_SPECIFIC) AParcel_writeInt32(parcel, status->service_specific);
  return STATUS_OK;
}

// Mirrors AParcel_writeStatusHeader: the exception, then for anything but EX_NONE the message, a
// trace size and, for EX_SERVICE_SPECIFIC only, its code. *status is set on success alone and then
// belongs to the caller.
binder_status_t AParcel_readStatusHeader(const AParcel* parcel, AStatus** status) {
  PositionGuard guard(parcel);
  auto result = std::make_unique<AStatus>();
  binder_status_t st = AParcel_readInt32(parcel, &result->exception);
  if (st != STATUS_OK) return st;
  if (result->exception != EX_NONE) {
    // The writer never puts this value in a header, so finding it means malformed data.
    if (result->exception == EX_TRANSACTION_FAILED) return STATUS_BAD_VALUE;
    std::optional<std::string> message;
    if ((st = ReadString(parcel, &message)) != STATUS_OK) return st;
    result->message = message.value_or("");
    int32_t trace_size;
    if ((st = AParcel_readInt32(parcel, &trace_size)) != STATUS_OK) return st;
    if (trace_size < 0 || static_cast<size_t>(trace_size) > parcel->remaining()) return STATUS_BAD_VALUE;
    parcel->pos += static_cast<size_t>(trace_size);
    if (result->exception == EX_SERVICE_SPECIFIC &&
        (st = AParcel_readInt32(parcel, &result->service_specific)) != STATUS_OK) {
      return st;
    }
  }
  *status = result.release();
  return guard.Commit();
}

// Takes the length as given, so the text need not end in a zero byte; a null pointer or negative
// length writes a null string.
binder_status_t AParcel_writeString(AParcel* parcel, const char* string, int32_t length) {
  if (string == nullptr || length < 0) return WriteString(parcel, std::nullopt);
  return WriteString(parcel, std::string_view(string, static_cast<size_t>(length)));
}

namespace {

// Hands a decoded string to the caller's allocator.
binder_status_t Deliver(const std::optional<std::string>& s, void* stringData,
                        AParcel_stringAllocator allocator) {
  // Lengths given to the allocator include the terminator, 4 for "abc", and -1 stands for null.
  char* buffer = nullptr;
  if (!s) return allocator(stringData, -1, &buffer) ? STATUS_OK : STATUS_UNEXPECTED_NULL;
  if (!allocator(stringData, static_cast<int32_t>(s->size() + 1), &buffer) || buffer == nullptr) {
    return STATUS_NO_MEMORY;
  }
  std::memcpy(buffer, s->c_str(), s->size() + 1);
  return STATUS_OK;
}

}  // namespace

binder_status_t AParcel_readString(const AParcel* parcel, void* stringData,
                                   AParcel_stringAllocator allocator) {
  // ReadString commits its own guard, so this one is what rewinds when the allocator refuses.
  PositionGuard guard(parcel);
  std::optional<std::string> s;
  binder_status_t st = ReadString(parcel, &s);
  if (st == STATUS_OK) st = Deliver(s, stringData, allocator);
  return st == STATUS_OK ? guard.Commit() : st;
}

binder_status_t AParcel_writeStringArray(AParcel* parcel, const void* arrayData, int32_t length,
                                         AParcel_stringArrayElementGetter getter) {
  if (length < 0) return AParcel_writeInt32(parcel, -1);
  // A bad element stops the loop with the count and earlier elements already written; nothing is
  // rolled back.
  AParcel_writeInt32(parcel, length);
  for (int32_t i = 0; i < length; ++i) {
    int32_t n = -1;
    const char* s = getter(arrayData, static_cast<size_t>(i), &n);
    if (binder_status_t st = AParcel_writeString(parcel, s, s == nullptr ? -1 : n); st != STATUS_OK) {
      return st;
    }
  }
  return STATUS_OK;
}

binder_status_t AParcel_readStringArray(const AParcel* parcel, void* arrayData,
                                        AParcel_stringArrayAllocator allocator,
                                        AParcel_stringArrayElementAllocator elementAllocator) {
  PositionGuard guard(parcel);
  int32_t length;
  if (binder_status_t st = AParcel_readInt32(parcel, &length); st != STATUS_OK) return st;
  if (length < -1) return STATUS_BAD_VALUE;
  // Every string takes at least its 4-byte length, so a count of 1000 needs 4000 bytes left; this
  // bounds the count before the allocator sees it.
  if (length > 0 && static_cast<uint64_t>(length) * 4 > parcel->remaining()) return STATUS_NOT_ENOUGH_DATA;
  if (!allocator(arrayData, length)) return length < 0 ? STATUS_UNEXPECTED_NULL : STATUS_NO_MEMORY;
  for (int32_t i = 0; i < length; ++i) {
    std::optional<std::string> s;
    if (binder_status_t st = ReadString(parcel, &s); st != STATUS_OK) return st;
    char* buffer = nullptr;
    int32_t n = s ? static_cast<int32_t>(s->size() + 1) : -1;
    // Elements filled before a failure remain with the caller's array, though the position goes
    // back to the count.
    if (!elementAllocator(arrayData, static_cast<size_t>(i), n, &buffer)) {
      return s ? STATUS_NO_MEMORY : STATUS_UNEXPECTED_NULL;
    }
    if (s) {
      if (buffer == nullptr) return STATUS_NO_MEMORY;
      std::memcpy(buffer, s->c_str(), s->size() + 1);
    }
  }
  return guard.Commit();
}

binder_status_t AParcel_writeParcelableArray(AParcel* parcel, const void* arrayData, int32_t length,
                                             AParcel_writeParcelableElement elementWriter) {
  if (length < 0) return AParcel_writeInt32(parcel, -1);
  AParcel_writeInt32(parcel, length);
  for (int32_t i = 0; i < length; ++i) {
    if (binder_status_t st = elementWriter(parcel, arrayData, static_cast<size_t>(i)); st != STATUS_OK) {
      return st;
    }
  }
  return STATUS_OK;
}

binder_status_t AParcel_readParcelableArray(const AParcel* parcel, void* arrayData,
                                            AParcel_parcelableArrayAllocator allocator,
                                            AParcel_readParcelableElement elementReader) {
  PositionGuard guard(parcel);
  int32_t length;
  if (binder_status_t st = AParcel_readInt32(parcel, &length); st != STATUS_OK) return st;
  if (length < -1) return STATUS_BAD_VALUE;
  // Takes an element to be at least 4 bytes, so an elementReader that consumes less may have its
  // array refused.
  if (length > 0 && static_cast<uint64_t>(length) * 4 > parcel->remaining()) return STATUS_NOT_ENOUGH_DATA;
  if (!allocator(arrayData, length)) return length < 0 ? STATUS_UNEXPECTED_NULL : STATUS_NO_MEMORY;
  for (int32_t i = 0; i < length; ++i) {
    if (binder_status_t st = elementReader(parcel, arrayData, static_cast<size_t>(i)); st != STATUS_OK) {
      return st;
    }
  }
  return guard.Commit();
}

binder_status_t AParcel_writeInt32(AParcel* p, int32_t v) { return WriteValue(p, v); }
binder_status_t AParcel_writeUint32(AParcel* p, uint32_t v) { return WriteValue(p, v); }
binder_status_t AParcel_writeInt64(AParcel* p, int64_t v) { return WriteValue(p, v); }
binder_status_t AParcel_writeUint64(AParcel* p, uint64_t v) { return WriteValue(p, v); }
binder_status_t AParcel_writeFloat(AParcel* p, float v) { return WriteValue(p, v); }
binder_status_t AParcel_writeDouble(AParcel* p, double v) { return WriteValue(p, v); }
// Widened to 4 bytes to keep the data aligned; true is written as 1, and any non-zero value reads
// back as true.
binder_status_t AParcel_writeBool(AParcel* p, bool v) { return WriteValue<int32_t>(p, v ? 1 : 0); }
binder_status_t AParcel_writeChar(AParcel* p, char16_t v) { return WriteValue<int32_t>(p, v); }
// Sign-extended, so -1 is stored as FFFFFFFF and the reader's narrowing gives -1 back.
binder_status_t AParcel_writeByte(AParcel* p, int8_t v) { return WriteValue<int32_t>(p, v); }
binder_status_t AParcel_readInt32(const AParcel* p, int32_t* v) { return ReadValue(p, v); }
binder_status_t AParcel_readUint32(const AParcel* p, uint32_t* v) { return ReadValue(p, v); }
binder_status_t AParcel_readInt64(const AParcel* p, int64_t* v) { return ReadValue(p, v); }
binder_status_t AParcel_readUint64(const AParcel* p, uint64_t* v) { return ReadValue(p, v); }
binder_status_t AParcel_readFloat(const AParcel* p, float* v) { return ReadValue(p, v); }
binder_status_t AParcel_readDouble(const AParcel* p, double* v) { return ReadValue(p, v); }
binder_status_t AParcel_readBool(const AParcel* p, bool* v) {
  int32_t raw;
  binder_status_t st = ReadValue(p, &raw);
  if (st == STATUS_OK) *v = raw != 0;
  return st;
}
binder_status_t AParcel_readChar(const AParcel* p, char16_t* v) {
  int32_t raw;
  binder_status_t st = ReadValue(p, &raw);
  if (st == STATUS_OK) *v = static_cast<char16_t>(raw);
  return st;
}
binder_status_t AParcel_readByte(const AParcel* p, int8_t* v) {
  int32_t raw;
  binder_status_t st = ReadValue(p, &raw);
  if (st == STATUS_OK) *v = static_cast<int8_t>(raw);
  return st;
}

binder_status_t AParcel_writeInt32Array(AParcel* p, const int32_t* a, int32_t n) {
  return WriteArray(p, a, n);
}
binder_status_t AParcel_writeUint32Array(AParcel* p, const uint32_t* a, int32_t n) {
  return WriteArray(p, a, n);
}
binder_status_t AParcel_writeInt64Array(AParcel* p, const int64_t* a, int32_t n) {
  return WriteArray(p, a, n);
}
binder_status_t AParcel_writeFloatArray(AParcel* p, const float* a, int32_t n) { return WriteArray(p, a, n); }
// Elements are packed one byte each, unlike AParcel_writeByte: three take 4 bytes of count and 4
// of padded data.
binder_status_t AParcel_writeByteArray(AParcel* p, const int8_t* a, int32_t n) { return WriteArray(p, a, n); }
binder_status_t AParcel_readInt32Array(const AParcel* p, void* d, AParcel_int32ArrayAllocator a) {
  return ReadArray(p, d, a);
}
binder_status_t AParcel_readUint32Array(const AParcel* p, void* d, AParcel_uint32ArrayAllocator a) {
  return ReadArray(p, d, a);
}
binder_status_t AParcel_readInt64Array(const AParcel* p, void* d, AParcel_int64ArrayAllocator a) {
  return ReadArray(p, d, a);
}
binder_status_t AParcel_readFloatArray(const AParcel* p, void* d, AParcel_floatArrayAllocator a) {
  return ReadArray(p, d, a);
}
binder_status_t AParcel_readByteArray(const AParcel* p, void* d, AParcel_byteArrayAllocator a) {
  return ReadArray(p, d, a);
}
