// Serves properties, device nodes and boot variables through one process-wide object that holds no
// state of its own. The typed property getters parse what getPropertyString returns. A node write
// replaces the mapped file and then appends an escaped line to the write log, which sysfsWrites
// splits and unescapes again. The boot environment is a file of key=value lines that setBootEnv
// rewrites whole under a lock and getBootEnv reads without one.
#define LOG_TAG "HelvatrixClient"

#include <HelvatrixClient.h>
#include <cutils/properties.h>
#include <fcntl.h>
#include <log/log.h>
#include <sys/file.h>
#include <torvane/make_dirs.h>
#include <torvane/paths.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

namespace {

// The part before the last slash: "/data/x/bootenv" gives "/data/x". A path without a slash comes
// back whole.
std::string Dir(const std::string& path) { return path.substr(0, path.rfind('/')); }

// Appends one line under an exclusive lock, so writers of several processes
// keep whole lines in order.
bool AppendLine(const std::string& path, const std::string& line) {
  torvane::MakeDirs(Dir(path));
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  ::flock(fd, LOCK_EX);
  // The line goes out in one write call, and a short write counts as failure.
  bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ::flock(fd, LOCK_UN);
  ::close(fd);
  return ok;
}

// Escapes a value for one line of the log: backslash, tab and newline.
std::string Escape(const std::string& s) {
  // The log uses a raw tab between fields and a newline between records, so neither may appear
  // inside a value. The backslash is doubled so that a value holding a backslash and an n does not
  // come back as a newline.
  std::string out;
  for (char c : s) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += c;
    }
  }
  return out;
}

// Undoes Escape. An escaped character other than n or t stands for itself, which covers the
// doubled backslash; a single backslash at the very end is kept.
std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      char c = s[++i];
      out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Splits at the first '=', so "a=x=y" gives "x=y" for "a". Lines without '=' are dropped, a later
// duplicate wins, and a file that cannot be opened gives an empty map.
std::map<std::string, std::string> ReadEnv(const std::string& path) {
  std::map<std::string, std::string> env;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    if (eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return env;
}

}  // namespace

// Initialised once even when threads race here, and never deleted, so it stays usable while other
// statics are destroyed.
HelvatrixClient* HelvatrixClient::getInstance() {
  static HelvatrixClient* client = new HelvatrixClient;
  return client;
}

bool HelvatrixClient::getPropertyBoolean(const char* key, bool defaultValue) {
  if (key == nullptr) return defaultValue;
  std::string v = getPropertyString(key, "");
  if (v == "1" || v == "y" || v == "yes" || v == "true" || v == "on") return true;
  if (v == "0" || v == "n" || v == "no" || v == "false" || v == "off") return false;
  return defaultValue;
}

int32_t HelvatrixClient::getPropertyInt(const char* key, int32_t defaultValue) {
  if (key == nullptr) return defaultValue;
  std::string v = getPropertyString(key, "");
  // strtoll would turn an empty text into 0 with end at the terminator, which the test below
  // accepts.
  if (v.empty()) return defaultValue;
  errno = 0;
  char* end = nullptr;
  long long n = std::strtoll(v.c_str(), &end, 0);
  // errno catches overflow of long long, *end trailing text such as "12x", and the bounds a number
  // like 99999999999 that fits long long but not int32_t.
  if (errno != 0 || *end != '\0' || n < INT32_MIN || n > INT32_MAX) return defaultValue;
  return static_cast<int32_t>(n);
}

std::string HelvatrixClient::getPropertyString(const char* key, const char* defaultValue) {
  char value[PROPERTY_VALUE_MAX];
  // A null default becomes "", since a std::string cannot be built from null.
  if (key == nullptr) return defaultValue != nullptr ? defaultValue : "";
  property_get(key, value, defaultValue != nullptr ? defaultValue : "");
  return value;
}

bool HelvatrixClient::setProperty(const char* key, const char* value) {
  if (key == nullptr || value == nullptr) return false;
  if (property_set(key, value) != 0) {
    ALOGE("setProperty %s failed", key);
    return false;
  }
  return true;
}

bool HelvatrixClient::writeSysfs(const char* path, const char* value) {
  if (path == nullptr || value == nullptr || path[0] != '/') {
    ALOGE("writeSysfs: no node or value");
    return false;
  }
  std::string file = torvane::MapPath(path);
  torvane::MakeDirs(Dir(file));
  std::ofstream out(file, std::ios::trunc);
  out << value;
  // Closed before the test, so that an error in flushing the buffered bytes shows in the stream
  // state. A failed open is caught there too.
  out.close();
  if (!out) {
    ALOGE("writeSysfs %s failed", path);
    return false;
  }
  // Reached only after the node was written, so refused and failed writes leave no entry. The log
  // keeps the caller's path, not the mapped one.
  AppendLine(torvane::MapPath(helvatrix::kSysfsWriteLog), Escape(path) + '\t' + Escape(value) + '\n');
  return true;
}

// On failure value is left as it was. An empty node is a success and gives "".
bool HelvatrixClient::readSysfs(const char* path, std::string& value) {
  if (path == nullptr || path[0] != '/') return false;
  std::ifstream in(torvane::MapPath(path));
  if (!in) return false;
  std::stringstream s;
  s << in.rdbuf();
  value = s.str();
  return true;
}

bool HelvatrixClient::setBootEnv(const char* key, const char* value) {
  // '=' in the name would move the point where ReadEnv splits, and a newline would start another
  // entry. '=' in the value does no harm.
  if (key == nullptr || value == nullptr || *key == '\0' || std::strpbrk(key, "=\n") != nullptr ||
      std::strchr(value, '\n') != nullptr) {
    ALOGE("setBootEnv: bad name or value");
    return false;
  }
  std::string path = torvane::MapPath(helvatrix::kBootEnvFile);
  torvane::MakeDirs(Dir(path));
  // Read, change, write a temporary file and rename it into place, under a
  // lock shared by every process of the root.
  int lockFd = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lockFd < 0) return false;
  ::flock(lockFd, LOCK_EX);
  // Read under the lock, or a variable set by another process in between would be lost in the
  // rewrite. The lock has its own file because the rename replaces the boot file, and a lock on
  // that would stay with the replaced one.
  std::map<std::string, std::string> env = ReadEnv(path);
  env[key] = value;
  std::string tmp = path + ".tmp";
  bool ok;
  {
    std::ofstream out(tmp, std::ios::trunc);
    for (const auto& [k, v] : env) out << k << '=' << v << '\n';
    out.close();
    // The rename happens only when the whole text was written; otherwise the old file stays in
    // place.
    ok = static_cast<bool>(out) && ::rename(tmp.c_str(), path.c_str()) == 0;
  }
  ::flock(lockFd, LOCK_UN);
  ::close(lockFd);
  if (!ok) ALOGE("setBootEnv %s failed", key);
  return ok;
}

// Needs no lock: the rename swaps the file in one step, so a reader opens either the old or the
// new one. A variable set to "" returns "", not the default.
std::string HelvatrixClient::getBootEnv(const char* key, const char* defaultValue) {
  std::string def = defaultValue != nullptr ? defaultValue : "";
  if (key == nullptr) return def;
  std::map<std::string, std::string> env = ReadEnv(torvane::MapPath(helvatrix::kBootEnvFile));
  auto it = env.find(key);
  return it == env.end() ? def : it->second;
}

namespace helvatrix {

std::vector<SysfsWrite> sysfsWrites() {
  std::vector<SysfsWrite> out;
  std::ifstream in(torvane::MapPath(kSysfsWriteLog));
  std::string line;
  while (std::getline(in, line)) {
    // Escape leaves no raw tab in a field, so the first one is the separator.
    size_t tab = line.find('\t');
    if (tab != std::string::npos)
      out.push_back({Unescape(line.substr(0, tab)), Unescape(line.substr(tab + 1))});
  }
  return out;
}

void clearSysfsWrites() { std::ofstream(torvane::MapPath(kSysfsWriteLog), std::ios::trunc); }

}  // namespace helvatrix
