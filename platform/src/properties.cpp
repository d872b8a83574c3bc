// The shared property store, with libbase's and libcutils' interfaces on top.

#include <android-base/file.h>
#include <android-base/logging.h>
#include <android-base/parsebool.h>
#include <android-base/parseint.h>
#include <android-base/properties.h>
#include <android-base/scopeguard.h>
#include <android-base/unique_fd.h>
#include <cutils/properties.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "torvane/make_dirs.h"
#include "torvane/paths.h"
#include "torvane/property_store.h"

namespace torvane {

// Each property is one file in this folder, named after the property and holding its bare value.
std::string PropertyDir() { return MapPath("/dev/__properties__"); }

// The name becomes a file name, so '/' is refused and a property cannot lie outside the folder.
// Refusing a leading '.' also keeps the ".tmp." files of WriteProperty() from being read as
// properties.
bool IsValidPropertyName(std::string_view name) {
  if (name.empty() || name.size() > 255 || name.front() == '.') return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
              c == '.' || c == ':' || c == '@' || c == '-';
    if (!ok) return false;
  }
  return name.find("..") == std::string_view::npos;
}

// An invalid name, a missing file and a failed read all give nullopt. A property set to "" gives
// an empty string instead, a difference that WaitForPropertyCreation() relies on.
std::optional<std::string> ReadProperty(std::string_view name) {
  if (!IsValidPropertyName(name)) return std::nullopt;
  std::string path = PropertyDir() + "/" + std::string(name);
  android::base::unique_fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd < 0) return std::nullopt;  // unset
  std::string value;
  if (!android::base::ReadFdToString(fd, &value)) {
    PLOG(ERROR) << "Failed to read property " << name << " from " << path;
    return std::nullopt;
  }
  return value;
}

// Writes the value to a temporary file and then gives it the final name in one step, so a reader
// sees the old value or the whole new one, never a part.
bool WriteProperty(std::string_view name, std::string_view value) {
  if (!IsValidPropertyName(name)) {
    LOG(ERROR) << "Failed to set property: invalid name \"" << name << "\"";
    return false;
  }
  // The length limit does not apply to "ro." names, so readers can meet values longer than
  // kPropertyValueMax.
  bool read_only = name.substr(0, 3) == "ro.";
  if (!read_only && value.size() >= kPropertyValueMax) {
    LOG(ERROR) << "Failed to set property " << name << ": value of " << value.size() << " bytes is too long";
    return false;
  }
  // property_get() hands out C strings, which would end at the NUL.
  if (value.find('\0') != std::string_view::npos) {
    LOG(ERROR) << "Failed to set property " << name << ": value holds a NUL byte";
    return false;
  }
  std::string dir = PropertyDir();
  if (!MakeDirs(dir)) return false;
  std::string path = dir + "/" + std::string(name);
  static std::atomic<unsigned> counter{0};
  // The process id keeps processes apart and the counter keeps threads apart. The file must be in
  // the same folder because link() and rename() do not cross file systems.
  std::string tmp = dir + "/.tmp." + std::to_string(getpid()) + "." + std::to_string(counter++);
  android::base::unique_fd fd(open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (fd < 0) {
    PLOG(ERROR) << "Failed to set property " << name << ": cannot create " << tmp;
    return false;
  }
  // Runs on success too: link() leaves the temporary name behind as a second name for the file.
  // After rename() that name is gone and the unlink() finds nothing.
  auto remove_tmp = android::base::make_scope_guard([&tmp] { unlink(tmp.c_str()); });
  // close() can report a late write error, so its result counts. release() gives up ownership
  // first, so the descriptor is not closed twice.
  if (!android::base::WriteFully(fd, value.data(), value.size()) || close(fd.release()) != 0) {
    PLOG(ERROR) << "Failed to set property " << name << ": cannot write " << tmp;
    return false;
  }
  // A read-only property is set once: link() refuses an existing name.
  if (read_only ? link(tmp.c_str(), path.c_str()) != 0 : rename(tmp.c_str(), path.c_str()) != 0) {
    if (read_only && errno == EEXIST) {
      LOG(ERROR) << "Failed to set property " << name << ": read-only and already set";
    } else {
      PLOG(ERROR) << "Failed to set property " << name << ": cannot move it into " << path;
    }
    return false;
  }
  return true;
}

// Calls pred with the current value until it accepts or time runs out. The value is tested before
// the deadline, so a zero timeout still gets one check and a change during the last wait is still
// seen.
bool WaitPropertyFor(std::string_view name, std::chrono::milliseconds timeout,
                     bool (*pred)(const std::optional<std::string>&, const void*), const void* arg) {
  using Clock = std::chrono::steady_clock;
  // Saturate: milliseconds::max() means forever.
  const bool forever = timeout >= std::chrono::hours(24 * 365);
  // A timeout of a year or more takes the fixed maximum, because adding milliseconds::max() to
  // now() would overflow.
  const Clock::time_point deadline = forever ? Clock::time_point::max() : Clock::now() + timeout;
  // Without a folder or inotify the loop below still rechecks every 100 ms.
  std::string dir = PropertyDir();
  android::base::unique_fd ifd;
  if (MakeDirs(dir)) {
    ifd.reset(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    // WriteProperty() shows up here as IN_MOVED_TO for a rename and as IN_CREATE for a link. The
    // watch is in place before the first read, so a change between the read and the poll is
    // queued, not lost.
    if (ifd < 0 || inotify_add_watch(ifd, dir.c_str(), IN_MOVED_TO | IN_CREATE | IN_CLOSE_WRITE) < 0) {
      PLOG(WARNING) << "Cannot watch " << dir << "; waiting for property " << name << " by polling";
      ifd.reset();
    }
  }
  for (;;) {
    if (pred(ReadProperty(name), arg)) return true;
    Clock::time_point now = Clock::now();
    if (now >= deadline) return false;
    // Wake on any change in the folder; recheck at least every 100 ms in
    // case an event was missed.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    // The count of milliseconds is rounded down, so add one: with 0.4 ms left it is 0, and a wait
    // of 0 would spin until the deadline. The cap of 100 also keeps the huge value of an endless
    // wait from reaching the cast.
    int wait_ms = static_cast<int>(left < 100 ? left + 1 : 100);
    if (ifd >= 0) {
      pollfd p{ifd, POLLIN, 0};
      if (poll(&p, 1, wait_ms) > 0) {
        char buf[4096];
        // Empty the queue, or the next poll() would return at once for old events. The descriptor
        // is non-blocking, so the loop ends when nothing is left.
        while (read(ifd, buf, sizeof buf) > 0) {
        }
      }
    } else {
      usleep(static_cast<useconds_t>(wait_ms) * 1000);
    }
  }
}

}  // namespace torvane

namespace android {
namespace base {

// A property set to "" counts as unset here and yields the default.
std::string GetProperty(const std::string& key, const std::string& default_value) {
  std::optional<std::string> v = torvane::ReadProperty(key);
  return v && !v->empty() ? *v : default_value;
}

bool GetBoolProperty(const std::string& key, bool default_value) {
  // An unset property arrives as "", which does not parse as a boolean and so leads to the
  // default, like any other unknown word.
  switch (ParseBool(GetProperty(key, ""))) {
    case ParseBoolResult::kTrue:
      return true;
    case ParseBoolResult::kFalse:
      return false;
    case ParseBoolResult::kError:
      break;
  }
  return default_value;
}

template <typename T>
T GetIntProperty(const std::string& key, T default_value, T min, T max) {
  T result;
  std::string value = GetProperty(key, "");
  // A value outside the range is not clamped: with max 100, "250" gives default_value. result is
  // uninitialized until ParseInt() succeeds, so it is returned only then.
  if (!value.empty() && ParseInt(value.c_str(), &result, min, max)) return result;
  return default_value;
}

template <typename T>
T GetUintProperty(const std::string& key, T default_value, T max) {
  T result;
  std::string value = GetProperty(key, "");
  if (!value.empty() && ParseUint(value.c_str(), &result, max)) return result;
  return default_value;
}

// The templates are defined in this source file, so each type that callers use has to be
// instantiated here or it will not link.
template int8_t GetIntProperty(const std::string&, int8_t, int8_t, int8_t);
template int16_t GetIntProperty(const std::string&, int16_t, int16_t, int16_t);
template int32_t GetIntProperty(const std::string&, int32_t, int32_t, int32_t);
template int64_t GetIntProperty(const std::string&, int64_t, int64_t, int64_t);
template uint8_t GetUintProperty(const std::string&, uint8_t, uint8_t);
template uint16_t GetUintProperty(const std::string&, uint16_t, uint16_t);
template uint32_t GetUintProperty(const std::string&, uint32_t, uint32_t);
template uint64_t GetUintProperty(const std::string&, uint64_t, uint64_t);
#if defined(__LP64__)
// On LP64 int64_t is long, which leaves long long as a separate type to cover; on 32-bit it is the
// other way round.
template long long GetIntProperty(const std::string&, long long, long long, long long);
template unsigned long long GetUintProperty(const std::string&, unsigned long long, unsigned long long);
#else
template long GetIntProperty(const std::string&, long, long, long);
template unsigned long GetUintProperty(const std::string&, unsigned long, unsigned long);
#endif

bool SetProperty(const std::string& key, const std::string& value) {
  return torvane::WriteProperty(key, value);
}

bool WaitForProperty(const std::string& key, const std::string& expected_value,
                     std::chrono::milliseconds relative_timeout) {
  return torvane::WaitProperty(key, relative_timeout, [&](const std::optional<std::string>& v) {
    // Works on the raw value, so waiting for "" succeeds only once the property exists and is
    // empty.
    return v.has_value() && *v == expected_value;
  });
}

bool WaitForPropertyCreation(const std::string& key, std::chrono::milliseconds relative_timeout) {
  return torvane::WaitProperty(key, relative_timeout,
                               [](const std::optional<std::string>& v) { return v.has_value(); });
}

}  // namespace base
}  // namespace android

extern "C" {

// The caller's buffer must hold PROPERTY_VALUE_MAX bytes. A longer value or default is cut to one
// byte less, and the result is the length after the cut.
int property_get(const char* key, char* value, const char* default_value) {
  std::optional<std::string> v;
  if (key != nullptr) v = torvane::ReadProperty(key);
  const char* src = (v && !v->empty()) ? v->c_str() : default_value;
  if (src == nullptr) src = "";
  size_t len = strnlen(src, PROPERTY_VALUE_MAX - 1);
  memcpy(value, src, len);
  value[len] = '\0';
  return static_cast<int>(len);
}

int8_t property_get_bool(const char* key, int8_t default_value) {
  if (key == nullptr) return default_value;
  return android::base::GetBoolProperty(key, default_value != 0) ? 1 : 0;
}

// cutils' integers: strtoll base 0 (so a leading 0 is octal, unlike
// libbase's decimal-or-hex), surrounding white space ignored.
static int64_t GetIntInRange(const char* key, int64_t default_value, int64_t min, int64_t max) {
  if (key == nullptr) return default_value;
  std::optional<std::string> v = torvane::ReadProperty(key);
  if (!v || v->empty()) return default_value;
  const char* s = v->c_str();
  char* end = nullptr;
  errno = 0;
  long long n = strtoll(s, &end, 0);
  // strtoll() sets errno only on failure, hence the reset above. end == s means that no digits
  // were found.
  if (end == s || errno == ERANGE) return default_value;
  while (*end == ' ' || *end == '\t' || *end == '\n') ++end;
  // Trailing text other than blanks voids the number: "010" gives 8 and "10 " gives 10, but "10 x"
  // gives the default.
  if (*end != '\0' || n < min || n > max) return default_value;
  return n;
}

int64_t property_get_int64(const char* key, int64_t default_value) {
  return GetIntInRange(key, default_value, INT64_MIN, INT64_MAX);
}

int32_t property_get_int32(const char* key, int32_t default_value) {
  // The range check and the 32-bit default mean that the cast loses nothing.
  return static_cast<int32_t>(GetIntInRange(key, default_value, INT32_MIN, INT32_MAX));
}

int property_set(const char* key, const char* value) {
  if (key == nullptr) {
    LOG(ERROR) << "property_set: no name";
    return -EINVAL;
  }
  // A null value is stored as "", so the property then exists but property_get() returns its
  // default.
  return torvane::WriteProperty(key, value == nullptr ? "" : value) ? 0 : -1;
}

}  // extern "C"
