#include "torvane/paths.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace {

struct PathCase {
  const char* root;  // nullptr: unset
  const char* device_path;
  const char* expected;
};

TEST(PathRoot, MapsUnderTheRootAndIsIdentityWhenUnset) {
  const PathCase cases[] = {
      {nullptr, "/dev/socket/tarnoverd", "/dev/socket/tarnoverd"},
      {"", "/data/kavrisound/kavrisound.db", "/data/kavrisound/kavrisound.db"},
      {"/", "/metadata/ota", "/metadata/ota"},
      {"/tmp/r", "/dev/block/by-name/factorydata", "/tmp/r/dev/block/by-name/factorydata"},
      {"/tmp/r/", "/vendor/etc/audio_config", "/tmp/r/vendor/etc/audio_config"},
      {"/tmp/r", "relative/path", "relative/path"},
      {"/tmp/r", "/", "/tmp/r/"},
  };
  for (const PathCase& c : cases) {
    if (c.root) {
      setenv(torvane::kRootEnv, c.root, 1);
    } else {
      unsetenv(torvane::kRootEnv);
    }
    EXPECT_EQ(torvane::MapPath(c.device_path), c.expected)
        << "root=" << (c.root ? c.root : "(unset)") << " path=" << c.device_path;
  }
  unsetenv(torvane::kRootEnv);
}

}  // namespace
