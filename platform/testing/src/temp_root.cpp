/*
 * Gives a test its own folder as path root by pointing the kRootEnv variable at it, and puts the
 * earlier setting back at the end. Files and seeded properties are written through Map, so they
 * land inside that folder. The environment is shared by the whole process, so nested roots must
 * end in reverse order.
 */
#include "torvane/testing/temp_root.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "torvane/paths.h"
#include "torvane/property_store.h"

namespace torvane::testing {

TempRoot::TempRoot() {
  const char* tmp = getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/torvane-root.XXXXXX";
  char* made = mkdtemp(templ.data());
  if (made == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = made;
  // The flag tells an unset variable from one set to an empty string, so each is restored as it
  // was.
  if (const char* old = getenv(kRootEnv)) {
    had_root_ = true;
    saved_root_ = old;
  }
  setenv(kRootEnv, path_.c_str(), 1);
}

TempRoot::~TempRoot() {
  if (had_root_) {
    setenv(kRootEnv, saved_root_.c_str(), 1);
  } else {
    unsetenv(kRootEnv);
  }
  std::error_code ec;
  // The error_code form reports failure without throwing, which would end the process in a
  // destructor.
  std::filesystem::remove_all(path_, ec);
}

// Plain joining: "/data/x" under "/tmp/r" gives "/tmp/r/data/x", so device_path needs its leading
// slash.
std::string TempRoot::Map(std::string_view device_path) const { return path_ + std::string(device_path); }

void TempRoot::WriteFile(std::string_view device_path, std::string_view content) const {
  std::filesystem::path p(Map(device_path));
  if (!MakeDirs(p.parent_path())) throw std::runtime_error("cannot create the folder of " + p.string());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

// Writes the property's file directly, checking the name but not the value, so a seed may exceed
// the length that SetProperty accepts.
void TempRoot::SeedProperty(std::string_view name, std::string_view value) const {
  if (!IsValidPropertyName(name)) throw std::invalid_argument("bad property name");
  WriteFile("/dev/__properties__/" + std::string(name), value);
}

}  // namespace torvane::testing
