// System properties, libbase's interface, over the shared property store
// (torvane/property_store.h). Replaces the host libbase's per-process map so
// that a property set by one process is seen by every other.
#pragma once

#include <chrono>
#include <limits>
#include <string>

namespace android {
namespace base {

std::string GetProperty(const std::string& key, const std::string& default_value);

// "1", "y", "yes", "on", "true" are true; "0", "n", "no", "off", "false" are
// false; anything else gives default_value.
bool GetBoolProperty(const std::string& key, bool default_value);

// The value parsed as a decimal, hex (0x) or octal (0) integer within
// [min, max]; default_value when unset, unparsable or out of range.
template <typename T>
T GetIntProperty(const std::string& key, T default_value, T min = std::numeric_limits<T>::min(),
                 T max = std::numeric_limits<T>::max());

template <typename T>
T GetUintProperty(const std::string& key, T default_value, T max = std::numeric_limits<T>::max());

// False when the key or value is invalid, or a "ro." property already has a value.
bool SetProperty(const std::string& key, const std::string& value);

// Waits until key has expected_value. False on time-out.
bool WaitForProperty(const std::string& key, const std::string& expected_value,
                     std::chrono::milliseconds relative_timeout = std::chrono::milliseconds::max());

// Waits until key has any value. False on time-out.
bool WaitForPropertyCreation(const std::string& key,
                             std::chrono::milliseconds relative_timeout = std::chrono::milliseconds::max());

}  // namespace base
}  // namespace android
