/*
 * Starts and stops the socket servers around a test and hands out connected clients. SetUp
 * prepares the run folder and an endless source of up to 4 records per read; StartUnix and StartIp
 * must succeed before Unix and Tcp can connect. TearDown stops just the servers whose start
 * succeeded.
 */
#include "server_fixture.h"

#include <cstdlib>

namespace ccdata::testing {

int BoundPort(const torvane::testing::LogCapture& log) {
  int port = -1;
  for (const auto& line : log.Lines()) {
    size_t at = line.message.find("ip server bound to ");
    if (at == std::string::npos) continue;
    size_t colon = line.message.find(':', at);
    if (colon != std::string::npos) port = atoi(line.message.c_str() + colon + 1);
  }
  return port;
}

void SocketServerTest::SetUp() {
  torvane::testing::MakeDirs(root_.path() + "/run");
  vbi_->SetEndless(4);
}

void SocketServerTest::TearDown() {
  if (unix_running_) socket_server_stop_unix();
  if (ip_running_) socket_server_stop_ip();
}

bool SocketServerTest::StartUnix() {
  unix_running_ = socket_server_start_unix(kSocketPath) == 0;
  return unix_running_;
}

bool SocketServerTest::StartIp() {
  ip_running_ = socket_server_start_ip(0) == 0;
  port_ = BoundPort(log_);
  return ip_running_ && port_ > 0;
}

RawClient SocketServerTest::Unix() {
  RawClient c;
  EXPECT_TRUE(c.ConnectUnix(socket_path()));
  return c;
}

RawClient SocketServerTest::Tcp() {
  RawClient c;
  EXPECT_TRUE(c.ConnectTcp(port_));
  return c;
}

}  // namespace ccdata::testing
