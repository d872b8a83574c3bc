/*
 * Checks how device paths map under a configurable root, and how MakeDirs creates folders and
 * reports failure. The mapping test sets the root variable itself, while the folder test works in
 * a TempRoot.
 */
#include "torvane/paths.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "torvane/make_dirs.h"
#include "torvane/testing/log_capture.h"
#include "torvane/testing/temp_root.h"

namespace {

struct PathCase {
  const char* root;  // nullptr: unset
  const char* device_path;
  const char* expected;
};

// An empty root and "/" act like an unset one. A trailing slash on the root does not double the
// separator, and a relative path comes back unchanged. The device path "/" keeps its slash, giving
// "/tmp/r/".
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
  // The variable belongs to the process, so the last case's root would otherwise reach later
  // tests.
  unsetenv(torvane::kRootEnv);
}

bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The cases share one root and run in order: the second "/a/b/c" finds the folder made by the
// first. "/data/file" is a regular file, so it fails both as the target and as a parent.
TEST(MakeDirs, MakesMissingParentsAndFailsLoudlyOnAFileInTheWay) {
  torvane::testing::TempRoot root;
  root.WriteFile("/data/file", "x");
  struct Case {
    const char* device_path;
    bool made;
  } cases[] = {
      {"/a/b/c", true}, {"/a/b/c", true},  // already there
      {"/a//d/", true}, {"/data", true},  {"/data/file", false}, {"/data/file/x", false},
  };
  for (const Case& c : cases) {
    // A fresh capture for each case keeps the count to that case: no line on success, exactly one
    // on failure.
    torvane::testing::LogCapture logs;
    std::string path = root.Map(c.device_path);
    EXPECT_EQ(torvane::MakeDirs(path), c.made) << c.device_path;
    EXPECT_EQ(IsFolder(path), c.made) << c.device_path;
    EXPECT_EQ(logs.Lines().size(), c.made ? 0u : 1u) << c.device_path;
  }
}

}  // namespace
