// A scratch partition image under a temporary path root, and helpers to look
// at its bytes and at what the store prints.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "brenquil.h"
#include "brenquil_internal.h"
#include "torvane/testing/child_process.h"
#include "torvane/testing/temp_root.h"

namespace brenquil_test {

// Large enough for both areas (the second ends at 0x701B9F).
inline constexpr uint32_t kImageSize = 0x710000;
inline constexpr char kPartition[] = "/dev/block/by-name/factorydata";

using Bytes = std::vector<uint8_t>;

inline Bytes FromHex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

inline std::string ToHex(const Bytes& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (uint8_t b : bytes) {
    s += kDigits[b >> 4];
    s += kDigits[b & 15];
  }
  return s;
}

// Runs fn with standard output redirected to a file; returns what it printed.
inline std::string CaptureStdout(const std::function<void()>& fn) {
  fflush(stdout);
  const char* tmp = getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/brenquil-out.XXXXXX";
  int fd = mkstemp(templ.data());
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  unlink(templ.c_str());
  int saved = dup(1);
  dup2(fd, 1);
  fn();
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  std::string out;
  char buf[65536];
  ssize_t n;
  off_t off = 0;
  while ((n = pread(fd, buf, sizeof buf, off)) > 0) {
    out.append(buf, static_cast<size_t>(n));
    off += n;
  }
  close(fd);
  return out;
}

// Runs the console with the given arguments (after the program name).
inline std::string RunCmd(std::vector<std::string> args) {
  std::vector<char*> argv;
  static char program[] = "brenquil_console";
  argv.push_back(program);
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string out = CaptureStdout([&] { brenquil_cmd(static_cast<int>(argv.size() - 1), argv.data()); });
  return out;
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    atDbgLevel = 0;
    brenquil_pre_init();
    path_ = root_.Map(kPartition);
    CreateImage(kImageSize, 0);
  }
  void TearDown() override { atDbgLevel = 0; }

  // A fresh image of size bytes, each holding fill.
  void CreateImage(uint32_t size, uint8_t fill) {
    root_.WriteFile(kPartition, std::string(size, static_cast<char>(fill)));
  }

  Bytes Image() const {
    Bytes out;
    FILE* f = fopen(path_.c_str(), "rb");
    if (f == nullptr) return out;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    fclose(f);
    return out;
  }

  Bytes At(uint32_t offset, uint32_t length) const {
    Bytes out(length);
    int fd = open(path_.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(pread(fd, out.data(), length, offset), static_cast<ssize_t>(length));
    close(fd);
    return out;
  }

  void Put(uint32_t offset, const Bytes& bytes) const {
    int fd = open(path_.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
    close(fd);
  }

  // A record as the format lays it out: CRC, length, data.
  static Bytes Record(uint16_t crc, uint32_t length, const Bytes& data) {
    Bytes out = {static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8)};
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(length >> (8 * i)));
    out.insert(out.end(), data.begin(), data.end());
    return out;
  }

  static const brenquil_descr_t& D(uint32_t idx) { return brenquil_descr[idx]; }

  torvane::testing::TempRoot root_;
  std::string path_;
};

// Oracle scripts run on this machine, never under the emulator.
using torvane::testing::RunHostTool;

}  // namespace brenquil_test
