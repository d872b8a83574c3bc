// A client of tarnoverd's control socket for tests: one connection to the
// reserved local socket of that name (under the path root), text commands
// out, replies in, every wait bounded (and scaled for slow runs).
#pragma once

#include <android-base/unique_fd.h>

#include <chrono>
#include <optional>
#include <string>

namespace torvane::snapshot::testing {

class ControlClient {
 public:
  // Connects at once; connected() says whether it worked.
  explicit ControlClient(std::string socket = "tarnoverd");

  // Connects again, retrying until the socket takes the connection or
  // retry_for has passed.
  bool Connect(std::chrono::milliseconds retry_for = std::chrono::milliseconds(0));
  bool connected() const { return fd_.ok(); }
  int fd() const { return fd_.get(); }
  void Close() { fd_.reset(); }

  bool Send(const std::string& text);
  // The next reply; "" when the connection ended (closed or reset) without
  // one; nullopt when nothing came within timeout or reading failed.
  std::optional<std::string> Reply(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Send, then Reply.
  std::optional<std::string> Ask(const std::string& text,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Ask with failures as text, for logs and comparisons: "<send failed>",
  // "<no reply>". Without reply, only sends ("" when sent).
  std::string Command(const std::string& text, bool reply = true,
                      std::chrono::milliseconds timeout = std::chrono::seconds(30));

 private:
  std::string socket_;
  android::base::unique_fd fd_;
};

// One command on a fresh connection to the socket; its reply as Ask gives
// it, nullopt also when no connection could be made.
std::optional<std::string> AskOnce(const std::string& text, const std::string& socket = "tarnoverd",
                                   std::chrono::milliseconds timeout = std::chrono::seconds(30));
// Sends a command that gets no reply ("stop", "detach") on a fresh
// connection and closes it.
bool TellOnce(const std::string& text, const std::string& socket = "tarnoverd");

}  // namespace torvane::snapshot::testing
