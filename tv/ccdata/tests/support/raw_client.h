// A test client over raw sockets, written from the message format alone.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "test_transport.h"

namespace ccdata::testing {

class RawClient {
 public:
  RawClient() = default;
  ~RawClient();
  RawClient(RawClient&& o) noexcept : fd_(o.fd_), pending_(std::move(o.pending_)) { o.fd_ = -1; }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;
  RawClient& operator=(RawClient&& o) noexcept {
    if (this != &o) {
      Close();
      fd_ = o.fd_;
      pending_ = std::move(o.pending_);
      o.fd_ = -1;
    }
    return *this;
  }

  bool ConnectUnix(const std::string& host_path);  // false at once when the backlog is full
  bool ConnectTcp(int port);                       // 127.0.0.1
  int fd() const { return fd_; }
  void Close();
  // Closes with a reset (SO_LINGER 0).
  void Reset();
  void SetReceiveBuffer(int bytes);

  bool Send(const std::vector<uint8_t>& bytes);
  // Reads whole messages until pred holds or timeout; false on time-out or
  // when the server closed the socket first.
  bool ReadUntil(const std::function<bool(const WireMessage&)>& pred, std::chrono::milliseconds timeout,
                 std::vector<WireMessage>* seen = nullptr);
  // Sends a control message and returns the response text ("" on time-out);
  // other messages are passed to other (when given) and dropped.
  std::string Command(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(5),
                      std::vector<WireMessage>* other = nullptr);
  // True when the server closed the connection within timeout.
  bool WaitClosed(std::chrono::milliseconds timeout);
  // Reads what is there without waiting: whole messages appended to out;
  // false once the server closed the socket.
  bool Drain(std::vector<WireMessage>* out);

 private:
  int fd_ = -1;
  std::vector<uint8_t> pending_;
};

// Threads and open descriptors of this process, from /proc.
int CountThreads();
int CountFds();
// Thread ids whose name (comm) starts with prefix.
std::vector<int> ThreadsNamed(const std::string& prefix);

}  // namespace ccdata::testing
