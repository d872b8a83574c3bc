// A temporary path root for one test: a fresh folder named by TORVANE_ROOT
// while alive, removed afterwards.
#pragma once

#include <string>
#include <string_view>

#include "torvane/make_dirs.h"

namespace torvane::testing {

class TempRoot {
 public:
  TempRoot();
  ~TempRoot();
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  const std::string& path() const { return path_; }
  // The host path of a device path under this root.
  std::string Map(std::string_view device_path) const;
  // Creates the parent folders of a device path and writes content there.
  void WriteFile(std::string_view device_path, std::string_view content) const;
  // Seeds a property before a program starts, as init would (also "ro.").
  void SeedProperty(std::string_view name, std::string_view value) const;

 private:
  std::string path_;
  std::string saved_root_;
  bool had_root_ = false;
};

// The platform's folder maker, for tests that lay out a root.
using torvane::MakeDirs;

}  // namespace torvane::testing
