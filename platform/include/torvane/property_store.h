// The property store shared between processes.
//
// One file per property in the folder MapPath("/dev/__properties__"), holding
// the value. Writers write a temporary file and rename it into place, so a
// reader sees the old or the new value, never a part. Waiters watch the
// folder with inotify. Tests seed "ro." properties by writing the files
// before a program starts, as init would.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace torvane {

inline constexpr size_t kPropertyValueMax = 92;  // including the NUL

// The store's folder for the current path root.
std::string PropertyDir();

// True for a name the store accepts: 1..255 characters of [A-Za-z0-9_.:@-],
// no leading dot.
bool IsValidPropertyName(std::string_view name);

std::optional<std::string> ReadProperty(std::string_view name);

// Fails for an invalid name, a value of kPropertyValueMax bytes or more
// (except "ro." ones, which may be long, as on the device), or a "ro."
// property that already has a value.
bool WriteProperty(std::string_view name, std::string_view value);

// Waits until pred(value-or-nullopt) holds. False on time-out.
template <typename Pred>
bool WaitProperty(std::string_view name, std::chrono::milliseconds timeout, Pred pred);

bool WaitPropertyFor(std::string_view name, std::chrono::milliseconds timeout,
                     bool (*pred)(const std::optional<std::string>&, const void*), const void* arg);

template <typename Pred>
bool WaitProperty(std::string_view name, std::chrono::milliseconds timeout, Pred pred) {
  return WaitPropertyFor(
      name, timeout,
      [](const std::optional<std::string>& v, const void* p) { return (*static_cast<const Pred*>(p))(v); },
      &pred);
}

}  // namespace torvane
