// Both socket servers of the library started in this process under a
// temporary path root, with the device models installed.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "ccdataserver/ds_socket.h"
#include "device_models.h"
#include "raw_client.h"
#include "torvane/testing/log_capture.h"
#include "torvane/testing/temp_root.h"
#include "torvane/testing/watchdog.h"

namespace ccdata::testing {

inline constexpr const char kSocketPath[] = "/run/ccdataserver.sock";

// The port the TCP server logged as bound, or -1.
int BoundPort(const torvane::testing::LogCapture& log);

class SocketServerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  bool StartUnix();
  bool StartIp();
  std::string socket_path() const { return root_.Map(kSocketPath); }
  RawClient Unix();
  RawClient Tcp();

  torvane::testing::LogCapture log_;
  torvane::testing::TempRoot root_;
  Installed<VbiModel> vbi_{"/dev/vbi"};  // the block source
  int port_ = -1;
  bool unix_running_ = false, ip_running_ = false;
};

}  // namespace ccdata::testing
