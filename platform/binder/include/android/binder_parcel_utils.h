// C++ reading and writing of parcels: strings, vectors, optionals, binders,
// file descriptors and parcelables, as generated NDK code calls them
// (AParcel_writeData / AParcel_readData and the named helpers).
//
// A parcelable is any type with writeToParcel(AParcel*) const and
// readFromParcel(const AParcel*). Written as a value it is preceded by an
// int32 presence marker (1, or 0 for an empty optional); reading a 0 marker
// into a required value gives STATUS_UNEXPECTED_NULL.
#pragma once

#include <android/binder_auto_utils.h>
#include <android/binder_parcel.h>

#include <concepts>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace ndk {

// Puts the read position back when a read fails.
class ReadGuard {
 public:
  // Construct it before the first read of a value, since the position saved here is the one a
  // failure returns to.
  explicit ReadGuard(const AParcel* parcel) : parcel_(parcel), pos_(AParcel_getDataPosition(parcel)) {}
  // Passes the status through, so a function can end with `return guard(st)` for both outcomes:
  // STATUS_OK leaves the position after the value, and anything else moves it back.
  binder_status_t operator()(binder_status_t st) const {
    if (st != STATUS_OK) AParcel_setDataPosition(parcel_, pos_);
    return st;
  }

 private:
  const AParcel* parcel_;
  int32_t pos_;
};

// Matched by shape alone: no base class is needed, but both methods must return exactly
// binder_status_t.
template <typename T>
concept Parcelable = requires(const T& ct, T& t, AParcel* out, const AParcel* in) {
  { ct.writeToParcel(out) } -> std::same_as<binder_status_t>;
  { t.readFromParcel(in) } -> std::same_as<binder_status_t>;
};

// The types that have a scalar call of their own in the parcel API. The match is exact, so int16_t
// or plain char is not a scalar here and ends at the static_assert in AParcel_writeData.
template <typename T>
inline constexpr bool kIsScalar =
    std::is_same_v<T, int32_t> || std::is_same_v<T, uint32_t> || std::is_same_v<T, int64_t> ||
    std::is_same_v<T, uint64_t> || std::is_same_v<T, float> || std::is_same_v<T, double> ||
    std::is_same_v<T, bool> || std::is_same_v<T, int8_t> || std::is_same_v<T, uint8_t> ||
    std::is_same_v<T, char16_t>;

// Together with IsOptional, lets AParcel_writeData and AParcel_readData recognise a container and
// pick its overload at compile time.
template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};
template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

namespace internal {

inline bool StringAllocator(void* data, int32_t length, char** buffer) {
  // `length` counts the NUL, so even an empty string arrives as 1; a null string arrives as -1 and
  // is refused here.
  if (length <= 0) return false;  // null into a required string: STATUS_UNEXPECTED_NULL
  auto* s = static_cast<std::string*>(data);
  // The string keeps room for its own terminator beyond size(), which is where the NUL lands. For
  // "abcd" the length is 5: the string is resized to 4 and the fifth byte falls on the terminator.
  s->resize(static_cast<size_t>(length) - 1);
  *buffer = s->data();
  return true;
}
inline bool OptionalStringAllocator(void* data, int32_t length, char** buffer) {
  auto* s = static_cast<std::optional<std::string>*>(data);
  // Null is a valid value here: returning true accepts it, and no buffer is supplied because there
  // is nothing to copy.
  if (length < 0) {
    *s = std::nullopt;
    return true;
  }
  // A length that includes the NUL cannot be 0, and subtracting 1 from it as a size_t would wrap
  // to a huge size.
  if (length == 0) return false;
  s->emplace(static_cast<size_t>(length) - 1, '\0');
  *buffer = (*s)->data();
  return true;
}

}  // namespace internal

inline binder_status_t AParcel_writeString(AParcel* parcel, const std::string& s) {
  // The global function is named with `::` because the overloads in this namespace hide it. The
  // byte count is passed along, so the NUL is not searched for.
  return ::AParcel_writeString(parcel, s.data(), static_cast<int32_t>(s.size()));
}
inline binder_status_t AParcel_readString(const AParcel* parcel, std::string* s) {
  // Reading goes into a temporary, so a failure after the buffer was allocated leaves *s as it
  // was.
  std::string tmp;
  binder_status_t st = ::AParcel_readString(parcel, &tmp, internal::StringAllocator);
  if (st == STATUS_OK) *s = std::move(tmp);
  return st;
}
inline binder_status_t AParcel_writeString(AParcel* parcel, const std::optional<std::string>& s) {
  // A length of -1 is the wire form of null, which keeps an empty optional distinct from an empty
  // string (length 0).
  if (!s) return ::AParcel_writeString(parcel, nullptr, -1);
  return AParcel_writeString(parcel, *s);
}
inline binder_status_t AParcel_readString(const AParcel* parcel, std::optional<std::string>* s) {
  std::optional<std::string> tmp;
  binder_status_t st = ::AParcel_readString(parcel, &tmp, internal::OptionalStringAllocator);
  if (st == STATUS_OK) *s = std::move(tmp);
  return st;
}

// Binders and descriptors. The required forms refuse null.
inline binder_status_t AParcel_writeRequiredStrongBinder(AParcel* parcel, const SpAIBinder& b) {
  // Checked before anything is written, so a refused null adds nothing to the parcel.
  if (b.get() == nullptr) return STATUS_UNEXPECTED_NULL;
  return AParcel_writeStrongBinder(parcel, b.get());
}
inline binder_status_t AParcel_writeNullableStrongBinder(AParcel* parcel, const SpAIBinder& b) {
  return AParcel_writeStrongBinder(parcel, b.get());
}
inline binder_status_t AParcel_readNullableStrongBinder(const AParcel* parcel, SpAIBinder* b) {
  AIBinder* raw = nullptr;
  binder_status_t st = AParcel_readStrongBinder(parcel, &raw);
  // The reference read belongs to the caller, so set takes it over without adding one and drops
  // whatever *b held.
  if (st == STATUS_OK) b->set(raw);
  return st;
}
inline binder_status_t AParcel_readRequiredStrongBinder(const AParcel* parcel, SpAIBinder* b) {
  ReadGuard guard(parcel);
  SpAIBinder tmp;
  binder_status_t st = AParcel_readNullableStrongBinder(parcel, &tmp);
  if (st != STATUS_OK) return st;
  // A null binder is still a complete record, so reading it succeeded and moved the position past
  // it. The guard moves it back, so the caller can read the same record again as nullable.
  if (tmp.get() == nullptr) return guard(STATUS_UNEXPECTED_NULL);
  *b = std::move(tmp);
  return STATUS_OK;
}
inline binder_status_t AParcel_writeRequiredParcelFileDescriptor(AParcel* parcel,
                                                                 const ScopedFileDescriptor& fd) {
  // Any negative descriptor counts as none, matching ScopedFileDescriptor's empty value.
  if (fd.get() < 0) return STATUS_UNEXPECTED_NULL;
  return AParcel_writeParcelFileDescriptor(parcel, fd.get());
}
inline binder_status_t AParcel_writeNullableParcelFileDescriptor(AParcel* parcel,
                                                                 const ScopedFileDescriptor& fd) {
  return AParcel_writeParcelFileDescriptor(parcel, fd.get());
}
inline binder_status_t AParcel_readNullableParcelFileDescriptor(const AParcel* parcel,
                                                                ScopedFileDescriptor* fd) {
  int raw = -1;
  binder_status_t st = AParcel_readParcelFileDescriptor(parcel, &raw);
  // The descriptor read is a fresh duplicate owned by the caller; set closes the one *fd held
  // before.
  if (st == STATUS_OK) fd->set(raw);
  return st;
}
inline binder_status_t AParcel_readRequiredParcelFileDescriptor(const AParcel* parcel,
                                                                ScopedFileDescriptor* fd) {
  ReadGuard guard(parcel);
  ScopedFileDescriptor tmp;
  binder_status_t st = AParcel_readNullableParcelFileDescriptor(parcel, &tmp);
  if (st != STATUS_OK) return st;
  // As with binders, the null record was consumed by a successful read and has to be given back.
  if (tmp.get() < 0) return guard(STATUS_UNEXPECTED_NULL);
  *fd = std::move(tmp);
  return STATUS_OK;
}

// Parcelables.
template <Parcelable P>
binder_status_t AParcel_writeParcelable(AParcel* parcel, const P& p) {
  // The marker goes first so that the reader can tell a value from a null. If writeToParcel then
  // fails, nothing here takes the marker out again.
  binder_status_t st = AParcel_writeInt32(parcel, 1);
  return st != STATUS_OK ? st : p.writeToParcel(parcel);
}
// Reads the marker and then the fields into a fresh P, moved to *p only when all of it succeeded.
// P must therefore be default constructible and movable. Any non-zero marker means present.
template <Parcelable P>
binder_status_t AParcel_readParcelable(const AParcel* parcel, P* p) {
  ReadGuard guard(parcel);
  int32_t present = 0;
  binder_status_t st = AParcel_readInt32(parcel, &present);
  if (st != STATUS_OK) return st;
  if (present == 0) return guard(STATUS_UNEXPECTED_NULL);
  P value;
  // A failure halfway through the fields rewinds to before the marker, not just to the start of
  // the fields.
  if ((st = value.readFromParcel(parcel)) != STATUS_OK) return guard(st);
  *p = std::move(value);
  return STATUS_OK;
}
template <Parcelable P>
binder_status_t AParcel_writeNullableParcelable(AParcel* parcel, const std::optional<P>& p) {
  // An empty optional is the marker alone, four bytes. A present one has the same bytes as a
  // required parcelable, so either reader accepts it.
  if (!p) return AParcel_writeInt32(parcel, 0);
  return AParcel_writeParcelable(parcel, *p);
}
template <Parcelable P>
binder_status_t AParcel_readNullableParcelable(const AParcel* parcel, std::optional<P>* p) {
  ReadGuard guard(parcel);
  int32_t present = 0;
  binder_status_t st = AParcel_readInt32(parcel, &present);
  if (st != STATUS_OK) return st;
  // Absence is a successful read here: the position stays after the marker and any earlier value
  // in *p is cleared.
  if (present == 0) {
    *p = std::nullopt;
    return STATUS_OK;
  }
  P value;
  st = value.readFromParcel(parcel);
  if (st == STATUS_OK) *p = std::move(value);
  return guard(st);
}

// Declared ahead because the recursion runs both ways: WriteVector and ReadVector call these for
// their elements, and these call the vector functions. For an element type such as std::string,
// argument-dependent lookup would not search this namespace later on.
template <typename T>
binder_status_t AParcel_writeData(AParcel* parcel, const T& value);
template <typename T>
binder_status_t AParcel_readData(const AParcel* parcel, T* value);

namespace internal {

// REQUIRES: T is a type listed in kIsScalar, or an enum's underlying type from that list; the last
// branch treats whatever is left as char16_t. A uint8_t travels as int8_t with the same bits: 200
// is written as -56.
template <typename T>
binder_status_t WriteScalar(AParcel* p, T v) {
  if constexpr (std::is_same_v<T, int32_t>)
    return AParcel_writeInt32(p, v);
  else if constexpr (std::is_same_v<T, uint32_t>)
    return AParcel_writeUint32(p, v);
  else if constexpr (std::is_same_v<T, int64_t>)
    return AParcel_writeInt64(p, v);
  else if constexpr (std::is_same_v<T, uint64_t>)
    return AParcel_writeUint64(p, v);
  else if constexpr (std::is_same_v<T, float>)
    return AParcel_writeFloat(p, v);
  else if constexpr (std::is_same_v<T, double>)
    return AParcel_writeDouble(p, v);
  else if constexpr (std::is_same_v<T, bool>)
    return AParcel_writeBool(p, v);
  else if constexpr (std::is_same_v<T, int8_t>)
    return AParcel_writeByte(p, v);
  else if constexpr (std::is_same_v<T, uint8_t>)
    return AParcel_writeByte(p, static_cast<int8_t>(v));
  else
    return AParcel_writeChar(p, v);
}
// Mirrors WriteScalar branch for branch. A uint8_t is filled through an int8_t pointer, which
// restores the original bits: -56 reads back as 200.
template <typename T>
binder_status_t ReadScalar(const AParcel* p, T* v) {
  if constexpr (std::is_same_v<T, int32_t>)
    return AParcel_readInt32(p, v);
  else if constexpr (std::is_same_v<T, uint32_t>)
    return AParcel_readUint32(p, v);
  else if constexpr (std::is_same_v<T, int64_t>)
    return AParcel_readInt64(p, v);
  else if constexpr (std::is_same_v<T, uint64_t>)
    return AParcel_readUint64(p, v);
  else if constexpr (std::is_same_v<T, float>)
    return AParcel_readFloat(p, v);
  else if constexpr (std::is_same_v<T, double>)
    return AParcel_readDouble(p, v);
  else if constexpr (std::is_same_v<T, bool>)
    return AParcel_readBool(p, v);
  else if constexpr (std::is_same_v<T, int8_t>)
    return AParcel_readByte(p, v);
  else if constexpr (std::is_same_v<T, uint8_t>)
    return AParcel_readByte(p, reinterpret_cast<int8_t*>(v));
  else
    return AParcel_readChar(p, v);
}

// Vectors: an int32 count (-1 for null), then the elements.
template <typename T>
binder_status_t WriteVector(AParcel* p, const std::vector<T>* v) {
  // Null is a count of -1, which the reader tells apart from an empty vector's count of 0.
  if (v == nullptr) return AParcel_writeInt32(p, -1);
  // Element types with an array call and contiguous storage are handed over in one piece; the rest
  // go through the loop in the last branch. ReadVector must split the types the same way, or the
  // two sides could disagree on the layout.
  if constexpr (std::is_same_v<T, int8_t> || std::is_same_v<T, uint8_t>) {
    return AParcel_writeByteArray(p, reinterpret_cast<const int8_t*>(v->data()),
                                  static_cast<int32_t>(v->size()));
  } else if constexpr (std::is_same_v<T, int32_t>) {
    return AParcel_writeInt32Array(p, v->data(), static_cast<int32_t>(v->size()));
  } else if constexpr (std::is_same_v<T, int64_t>) {
    return AParcel_writeInt64Array(p, v->data(), static_cast<int32_t>(v->size()));
  } else if constexpr (std::is_same_v<T, float>) {
    return AParcel_writeFloatArray(p, v->data(), static_cast<int32_t>(v->size()));
  } else {
    // The count goes first, then each element through AParcel_writeData, which is how nested
    // vectors work. The loop stops at the first failure and returns it, for instance when an
    // element is a null SpAIBinder.
    binder_status_t st = AParcel_writeInt32(p, static_cast<int32_t>(v->size()));
    for (size_t i = 0; st == STATUS_OK && i < v->size(); ++i) {
      // std::vector<bool> packs its bits and has no data() to pass. Calling AParcel_writeBool
      // directly converts whatever operator[] yields to a plain bool, without deducing a template
      // type from it.
      if constexpr (std::is_same_v<T, bool>)
        st = AParcel_writeBool(p, (*v)[i]);
      else
        st = AParcel_writeData(p, (*v)[i]);
    }
    return st;
  }
}

// The callback for the array reads. `data` must point to a std::optional<std::vector<T>> with this
// same T, since the void* hides any mismatch.
template <typename T>
bool ArrayAllocator(void* data, int32_t length, T** out) {
  auto* v = static_cast<std::optional<std::vector<T>>*>(data);
  // A null array empties the optional and leaves *out unset, as there are no elements to store.
  if (length < 0) {
    *v = std::nullopt;
    return true;
  }
  // The vector gets its full size now, because the parcel code writes the elements straight
  // through *out.
  v->emplace(static_cast<size_t>(length));
  *out = (*v)->data();
  return true;
}

// Reads into *out, which is left empty for a null vector.
template <typename T>
binder_status_t ReadVector(const AParcel* p, std::optional<std::vector<T>>* out) {
  if constexpr (std::is_same_v<T, int8_t> || std::is_same_v<T, uint8_t>) {
    // The byte array call wants an int8_t allocator, so uint8_t data is read as int8_t too and
    // then converted element by element, -56 becoming 200 again.
    std::optional<std::vector<int8_t>> tmp;
    binder_status_t st = AParcel_readByteArray(p, &tmp, ArrayAllocator<int8_t>);
    if (st != STATUS_OK) return st;
    if (!tmp)
      *out = std::nullopt;
    else
      out->emplace(tmp->begin(), tmp->end());
    return STATUS_OK;
  } else if constexpr (std::is_same_v<T, int32_t>) {
    return AParcel_readInt32Array(p, out, ArrayAllocator<int32_t>);
  } else if constexpr (std::is_same_v<T, int64_t>) {
    return AParcel_readInt64Array(p, out, ArrayAllocator<int64_t>);
  } else if constexpr (std::is_same_v<T, float>) {
    return AParcel_readFloatArray(p, out, ArrayAllocator<float>);
  } else {
    int32_t n = 0;
    binder_status_t st = AParcel_readInt32(p, &n);
    if (st != STATUS_OK) return st;
    // Any negative count is taken as null, not only -1.
    if (n < 0) {
      *out = std::nullopt;
      return STATUS_OK;
    }
    // Each element takes at least four bytes: refuse counts the data cannot hold.
    if (static_cast<int64_t>(n) * 4 > AParcel_getDataSize(p) - AParcel_getDataPosition(p)) {
      // With 40 bytes left, a count of 10 passes and 11 is refused, before reserve can allocate
      // for it. The product is 64-bit: in 32 bits, a count of 0x40000000 times 4 would wrap to 0
      // and slip through.
      return STATUS_NOT_ENOUGH_DATA;
    }
    std::vector<T> v;
    v.reserve(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
      // Value-initialised, so a scalar starts at zero. T must be default constructible.
      T e{};
      if constexpr (std::is_same_v<T, bool>)
        st = AParcel_readBool(p, &e);
      else
        st = AParcel_readData(p, &e);
      // Returns with the position in the middle of the array and *out untouched; the guard in
      // AParcel_readVector rewinds to before the count.
      if (st != STATUS_OK) return st;
      // Moved, not copied, which is what allows move-only elements such as ScopedFileDescriptor.
      v.push_back(std::move(e));
    }
    *out = std::move(v);
    return STATUS_OK;
  }
}

}  // namespace internal

template <typename T>
binder_status_t AParcel_writeVector(AParcel* parcel, const std::vector<T>& v) {
  return internal::WriteVector(parcel, &v);
}
template <typename T>
binder_status_t AParcel_writeVector(AParcel* parcel, const std::optional<std::vector<T>>& v) {
  // An empty optional becomes the null pointer that WriteVector turns into a count of -1.
  return internal::WriteVector(parcel, v ? &*v : nullptr);
}
template <typename T>
binder_status_t AParcel_readVector(const AParcel* parcel, std::vector<T>* v) {
  // A vector inside a vector has its own guard: the inner one rewinds to its own count, then the
  // outer one to the start of the whole value.
  ReadGuard guard(parcel);
  std::optional<std::vector<T>> tmp;
  binder_status_t st = internal::ReadVector(parcel, &tmp);
  if (st != STATUS_OK) return guard(st);
  // A required vector may be empty but not null: a count of 0 is accepted, while -1 ends here with
  // the position restored.
  if (!tmp) return guard(STATUS_UNEXPECTED_NULL);
  *v = std::move(*tmp);
  return STATUS_OK;
}
template <typename T>
binder_status_t AParcel_readVector(const AParcel* parcel, std::optional<std::vector<T>>* v) {
  ReadGuard guard(parcel);
  std::optional<std::vector<T>> tmp;
  binder_status_t st = internal::ReadVector(parcel, &tmp);
  // Unlike the overload above, a null vector is a success and leaves *v as std::nullopt.
  if (st == STATUS_OK) *v = std::move(tmp);
  return guard(st);
}

// Any value generated code passes: scalars, enums, strings, binders, file
// descriptors, parcelables, vectors and optionals of them.
template <typename T>
binder_status_t AParcel_writeData(AParcel* parcel, const T& value) {
  // The branches are tried in order at compile time, and only the matching one is instantiated. A
  // new type needs its branch here and in AParcel_readData, or what is written cannot be read
  // back.
  if constexpr (kIsScalar<T>) {
    return internal::WriteScalar(parcel, value);
  } else if constexpr (std::is_enum_v<T>) {
    // An enum takes the wire form of its underlying type, so changing that type changes the
    // layout.
    return internal::WriteScalar(parcel, static_cast<std::underlying_type_t<T>>(value));
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::optional<std::string>>) {
    // The optional string is matched here, ahead of the general optional branch, where std::string
    // would fail the Parcelable check.
    return AParcel_writeString(parcel, value);
  } else if constexpr (std::is_same_v<T, SpAIBinder>) {
    // A bare SpAIBinder or ScopedFileDescriptor is a required value, so null gives
    // STATUS_UNEXPECTED_NULL. A binder that may be null is passed as std::optional<SpAIBinder>.
    return AParcel_writeRequiredStrongBinder(parcel, value);
  } else if constexpr (std::is_same_v<T, ScopedFileDescriptor>) {
    return AParcel_writeRequiredParcelFileDescriptor(parcel, value);
  } else if constexpr (IsVector<T>::value) {
    return AParcel_writeVector(parcel, value);
  } else if constexpr (IsOptional<T>::value) {
    using U = typename T::value_type;
    if constexpr (IsVector<U>::value) {
      return AParcel_writeVector(parcel, value);
    } else if constexpr (std::is_same_v<U, SpAIBinder>) {
      // An empty optional and an optional holding a null binder are written alike, as a null
      // binder.
      return AParcel_writeNullableStrongBinder(parcel, value ? *value : SpAIBinder());
    } else {
      // Optionals of scalars, enums and ScopedFileDescriptor stop at this check and do not
      // compile.
      static_assert(Parcelable<U>, "unsupported optional type");
      return AParcel_writeNullableParcelable(parcel, value);
    }
  } else {
    static_assert(Parcelable<T>, "unsupported parcel type");
    return AParcel_writeParcelable(parcel, value);
  }
}

template <typename T>
binder_status_t AParcel_readData(const AParcel* parcel, T* value) {
  if constexpr (kIsScalar<T>) {
    return internal::ReadScalar(parcel, value);
  } else if constexpr (std::is_enum_v<T>) {
    // Read into the underlying type first, so *value changes only on success. A number that
    // matches no enumerator is stored as it is.
    std::underlying_type_t<T> raw{};
    binder_status_t st = internal::ReadScalar(parcel, &raw);
    if (st == STATUS_OK) *value = static_cast<T>(raw);
    return st;
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::optional<std::string>>) {
    return AParcel_readString(parcel, value);
  } else if constexpr (std::is_same_v<T, SpAIBinder>) {
    return AParcel_readRequiredStrongBinder(parcel, value);
  } else if constexpr (std::is_same_v<T, ScopedFileDescriptor>) {
    return AParcel_readRequiredParcelFileDescriptor(parcel, value);
  } else if constexpr (IsVector<T>::value) {
    return AParcel_readVector(parcel, value);
  } else if constexpr (IsOptional<T>::value) {
    using U = typename T::value_type;
    if constexpr (IsVector<U>::value) {
      return AParcel_readVector(parcel, value);
    } else if constexpr (std::is_same_v<U, SpAIBinder>) {
      // Null always comes back as std::nullopt, never as an optional holding a null binder, so
      // callers need to test only the optional.
      SpAIBinder b;
      binder_status_t st = AParcel_readNullableStrongBinder(parcel, &b);
      if (st == STATUS_OK) {
        if (b.get() == nullptr)
          *value = std::nullopt;
        else
          *value = std::move(b);
      }
      return st;
    } else {
      // No assertion is needed for this branch: AParcel_readNullableParcelable is itself limited
      // to Parcelable types.
      return AParcel_readNullableParcelable(parcel, value);
    }
  } else {
    static_assert(Parcelable<T>, "unsupported parcel type");
    return AParcel_readParcelable(parcel, value);
  }
}

}  // namespace ndk
