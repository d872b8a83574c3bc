// A shared library built against the Debian libbase alone, loaded with
// dlopen by the platform tests.
#include <android-base/properties.h>

#include <string>

extern "C" __attribute__((visibility("default"))) bool plugin_get_property(const char* key, char* out,
                                                                           unsigned size) {
  std::string v = android::base::GetProperty(key, "");
  if (v.size() + 1 > size) return false;
  v.copy(out, v.size());
  out[v.size()] = '\0';
  return true;
}
