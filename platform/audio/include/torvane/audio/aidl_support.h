// What generated NDK code of the audio interfaces leans on: text forms of
// values (toString) and the shape of AIDL unions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace torvane::generated {

template <typename T>
concept HasToString = requires(const T& t) {
  { t.toString() } -> std::convertible_to<std::string>;
};
template <typename T>
concept HasFreeToString = requires(const T& t) {
  { toString(t) } -> std::convertible_to<std::string>;
};

// The text a generated toString gives for one field value.
template <typename T>
std::string ToString(const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    return v ? "true" : "false";
  } else if constexpr (std::is_same_v<T, std::string>) {
    return v;
  } else if constexpr (HasToString<T>) {
    return v.toString();
  } else if constexpr (std::is_enum_v<T> && HasFreeToString<T>) {
    return toString(v);
  } else if constexpr (std::is_enum_v<T>) {
    return std::to_string(static_cast<std::underlying_type_t<T>>(v));
  } else if constexpr (std::is_arithmetic_v<T>) {
    return std::to_string(v);
  } else if constexpr (HasFreeToString<T>) {
    return toString(v);
  } else {
    return "?";
  }
}
template <typename T>
std::string ToString(const std::vector<T>& v) {
  std::string s = "[";
  for (size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + ToString(v[i]);
  return s + "]";
}
template <typename T>
std::string ToString(const std::optional<T>& v) {
  return v ? ToString(*v) : "null";
}

// The name of a union tag from its table (the number when out of range).
template <typename Tag, size_t N>
std::string TagName(const char* const (&names)[N], Tag tag) {
  auto i = static_cast<size_t>(tag);
  return i < N ? names[i] : std::to_string(static_cast<std::underlying_type_t<Tag>>(tag));
}

// "Name{field: value, ...}", the text of a generated structured parcelable.
inline std::string StructToString(const char* name,
                                  std::initializer_list<std::pair<const char*, std::string>> fields) {
  std::string s = std::string(name) + "{";
  bool first = true;
  for (const auto& [field, value] : fields) {
    s += (first ? "" : ", ") + std::string(field) + ": " + value;
    first = false;
  }
  return s + "}";
}

// Base of a generated union D whose alternatives are D::_value's, in the
// order of D::Tag. D provides `std::variant<...> _value`, `kName` and
// `kTagNames` (the alternatives' names). Reading an alternative that is not
// the current one ends the process, as generated code does.
template <typename D, typename TagT>
class Union {
 public:
  TagT getTag() const { return static_cast<TagT>(self()._value.index()); }

  template <TagT tag>
  const auto& get() const {
    return std::get<static_cast<size_t>(tag)>(self()._value);
  }
  template <TagT tag>
  auto& get() {
    return std::get<static_cast<size_t>(tag)>(self()._value);
  }
  template <TagT tag, typename... Args>
  void set(Args&&... args) {
    self()._value.template emplace<static_cast<size_t>(tag)>(std::forward<Args>(args)...);
  }
  template <TagT tag, typename... Args>
  static D make(Args&&... args) {
    D d;
    d.template set<tag>(std::forward<Args>(args)...);
    return d;
  }

  static const char* tagName(TagT tag) {
    size_t i = static_cast<size_t>(tag);
    return i < std::size(D::kTagNames) ? D::kTagNames[i] : "unknown";
  }
  std::string toString() const {
    return std::string(D::kName) + "{" + tagName(getTag()) + ": " +
           std::visit([](const auto& v) { return ToString(v); }, self()._value) + "}";
  }
  friend bool operator==(const D& a, const D& b) { return a._value == b._value; }

 private:
  const D& self() const { return static_cast<const D&>(*this); }
  D& self() { return static_cast<D&>(*this); }
};

}  // namespace torvane::generated
