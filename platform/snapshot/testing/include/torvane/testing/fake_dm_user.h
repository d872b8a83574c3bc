// A fake dm-user kernel for tests: it plays the kernel's side of one dm-user
// device's control file.
//
// It listens on a unix sequenced-packet socket at the device's mapped
// control path ("/dev/dm-user/<name>"), where torvane::OpenDmUserControl
// connects; every connection is one channel (one block server on the
// daemon's side). In-process tests take channels from Socketpair() instead.
// Requests go out as 40-byte headers; responses come back as messages, one
// per write of the daemon, whose sizes are kept so that tests see how a
// response was split.
#pragma once

#include <android-base/unique_fd.h>
#include <stdint.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace torvane::testing {

// The request and response header, 40 bytes, in the machine's byte order.
struct DmUserHeader {
  uint64_t seq;
  uint64_t type;
  uint64_t flags;
  uint64_t sector;
  uint64_t len;
};
static_assert(sizeof(DmUserHeader) == 40);

inline constexpr uint64_t kDmUserReqRead = 0;
inline constexpr uint64_t kDmUserReqWrite = 1;
inline constexpr uint64_t kDmUserRespSuccess = 0;
inline constexpr uint64_t kDmUserRespError = 1;

struct DmUserRequest {
  uint64_t type = kDmUserReqRead;
  uint64_t sector = 0;
  uint64_t len = 0;
  uint64_t flags = 0;
};

struct DmUserResponse {
  uint64_t type = 0;             // kDmUserRespSuccess or kDmUserRespError
  std::vector<uint8_t> payload;  // the data of a successful read
  std::vector<size_t> writes;    // size of each message; the first includes the header
};

class FakeDmUser {
 public:
  // Listens at the mapped "/dev/dm-user/<name>" (under the current path root).
  explicit FakeDmUser(const std::string& name);
  // No listening socket: channels come from Socketpair() only.
  FakeDmUser();
  ~FakeDmUser();
  FakeDmUser(const FakeDmUser&) = delete;
  FakeDmUser& operator=(const FakeDmUser&) = delete;

  bool listening() const { return listen_fd_.ok(); }
  const std::string& path() const { return path_; }

  // A new channel over a socketpair: returns the daemon's end; not ok() on
  // failure.
  android::base::unique_fd Socketpair();

  // Channels connected so far and not seen closed.
  size_t Channels() const;
  bool WaitForChannels(size_t n, std::chrono::milliseconds timeout) const;

  // Sends one request on a live channel (an idle one when there is one, as
  // a kernel hands each request to whichever worker reads; a channel whose
  // peer has gone is dropped and the next one tried) and
  // collects its whole response: a successful read until len bytes of
  // payload arrived, an error response as a header alone. nullopt when no
  // channel takes the request, the response does not echo the request's
  // seq, flags, sector and len, is malformed, or does not complete within
  // timeout; LastError() then says why.
  std::optional<DmUserResponse> Submit(const DmUserRequest& request, std::chrono::milliseconds timeout);

  // Reads len bytes at sector, in one request; nullopt unless it succeeded.
  std::optional<std::vector<uint8_t>> Read(uint64_t sector, uint64_t len, std::chrono::milliseconds timeout);

  std::string LastError() const;

  // Removes the device: closes every channel and the listening socket, so
  // that the daemon's reads of the control file fail and its workers end.
  void Remove();

 private:
  struct Channel {
    std::mutex mu;  // held for one exchange
    android::base::unique_fd fd;
    std::atomic<bool> dead{false};
    std::vector<uint8_t> buffer;  // receive buffer, reused by every exchange
  };

  void AcceptLoop();
  void AddChannel(android::base::unique_fd fd);
  void SetError(const std::string& text);
  // One request on one channel; false with the reason in *why; *gone when the
  // peer had gone before the request was taken.
  bool Exchange(Channel* ch, const DmUserHeader& req, std::chrono::steady_clock::time_point deadline,
                DmUserResponse* out, std::string* why, bool* gone);

  std::string path_;
  android::base::unique_fd listen_fd_;
  android::base::unique_fd wake_read_, wake_write_;
  std::thread accept_thread_;
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<Channel>> channels_;
  size_t next_ = 0;
  std::atomic<uint64_t> seq_{1};
  std::string last_error_;
  bool removed_ = false;
};

}  // namespace torvane::testing
