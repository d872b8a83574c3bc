/*
 * Plays the kernel's end of dm-user channels over sequenced-packet sockets. An accept thread, or
 * Socketpair(), adds channels to a shared list; Submit() picks one, and Exchange() sends the
 * request header and gathers the response messages. The mutex mu_ guards the list and the last
 * error, while each channel's own mutex is held for one exchange and is taken only without mu_
 * held. Remove() stops the accept thread before it closes the sockets, and the destructor calls it
 * too.
 */
#include "torvane/testing/fake_dm_user.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>

#include "torvane/dm_user.h"
#include "torvane/paths.h"
#include "torvane/testing/watchdog.h"

namespace torvane::testing {
namespace {

// Room for the largest message a channel carries, with some to spare so that
// an oversized one shows as too long rather than cut.
constexpr size_t kMaxMessage = sizeof(DmUserHeader) + (2u << 20);

// Gives poll a timeout that is never negative, since poll takes a negative one as no limit. A
// deadline already past gives 0, and the upper bound keeps the value within an int.
int RemainingMs(std::chrono::steady_clock::time_point deadline) {
  auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return 0;
  return left.count() > 1000000 ? 1000000 : static_cast<int>(left.count());
}

}  // namespace

FakeDmUser::FakeDmUser() = default;

FakeDmUser::FakeDmUser(const std::string& name) {
  path_ = MapPath("/dev/dm-user/" + name);
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), ec);
  // bind fails when the path already exists, so a socket left by an earlier run is removed first.
  unlink(path_.c_str());
  sockaddr_un addr;
  memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path_.size() >= sizeof addr.sun_path) {
    SetError("control path too long: " + path_);
    return;
  }
  memcpy(addr.sun_path, path_.data(), path_.size());
  android::base::unique_fd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (!fd.ok() || bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(fd.get(), 16) != 0 || !android::base::Pipe(&wake_read_, &wake_write_)) {
    SetError(std::string("cannot listen at ") + path_ + ": " + strerror(errno));
    return;
  }
  // Set only once every step has succeeded, so listening() is true just for a working socket. The
  // thread starts last because it polls both this descriptor and the wake pipe.
  listen_fd_ = std::move(fd);
  accept_thread_ = std::thread([this] { AcceptLoop(); });
}

FakeDmUser::~FakeDmUser() { Remove(); }

void FakeDmUser::AcceptLoop() {
  for (;;) {
    pollfd p[2] = {{listen_fd_.get(), POLLIN, 0}, {wake_read_.get(), POLLIN, 0}};
    int n = poll(p, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The wake pipe is looked at first, so a removal wins over a connection that arrives with it.
    if (p[1].revents != 0) return;
    if (p[0].revents & POLLIN) {
      android::base::unique_fd fd(accept4(listen_fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (fd.ok()) {
        SizeDmUserChannel(fd.get());
        AddChannel(std::move(fd));
      }
    }
  }
}

void FakeDmUser::AddChannel(android::base::unique_fd fd) {
  auto ch = std::make_shared<Channel>();
  ch->fd = std::move(fd);
  std::lock_guard<std::mutex> lock(mu_);
  // A channel that arrives after Remove() is not kept; its descriptor closes as ch goes out of
  // scope.
  if (removed_) return;
  channels_.push_back(std::move(ch));
}

android::base::unique_fd FakeDmUser::Socketpair() {
  android::base::unique_fd ours, theirs;
  if (!android::base::Socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, &ours, &theirs)) return {};
  SizeDmUserChannel(ours.get());
  SizeDmUserChannel(theirs.get());
  AddChannel(std::move(ours));
  return theirs;
}

size_t FakeDmUser::Channels() const {
  std::lock_guard<std::mutex> lock(mu_);
  size_t n = 0;
  for (const auto& ch : channels_) {
    if (!ch->dead) ++n;
  }
  return n;
}

bool FakeDmUser::WaitForChannels(size_t n, std::chrono::milliseconds timeout) const {
  return WaitUntil([&] { return Channels() >= n; }, timeout);
}

void FakeDmUser::SetError(const std::string& text) {
  std::lock_guard<std::mutex> lock(mu_);
  last_error_ = text;
}

std::string FakeDmUser::LastError() const {
  std::lock_guard<std::mutex> lock(mu_);
  return last_error_;
}

// Runs one request to its end; the caller holds ch->mu. The first message must start with a header
// that echoes the request, and later messages are payload alone. On failure the caller must not
// use the channel again.
bool FakeDmUser::Exchange(Channel* ch, const DmUserHeader& req,
                          std::chrono::steady_clock::time_point deadline, DmUserResponse* out,
                          std::string* why, bool* gone) {
  *gone = false;
  ssize_t sent;
  do {
    // MSG_NOSIGNAL turns a vanished peer into an error here instead of a SIGPIPE that would end
    // the test process.
    sent = send(ch->fd.get(), &req, sizeof req, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  // Only a failed send sets *gone: the request was not taken, so Submit() may offer it to another
  // channel.
  if (sent != static_cast<ssize_t>(sizeof req)) {
    *gone = true;
    *why = std::string("send failed: ") + strerror(errno);
    return false;
  }
  std::vector<uint8_t>& buf = ch->buffer;
  if (buf.size() != kMaxMessage) buf.resize(kMaxMessage);
  bool first = true;
  for (;;) {
    pollfd p{ch->fd.get(), POLLIN, 0};
    // The time left is worked out anew for each message, so the deadline covers the whole
    // response.
    int n = poll(&p, 1, RemainingMs(deadline));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *why = first ? "no response in time" : "response incomplete in time";
      return false;
    }
    ssize_t got;
    do {
      // MSG_TRUNC makes recv return the message's real length even when it was cut to the buffer,
      // which is what the size check below relies on.
      got = recv(ch->fd.get(), buf.data(), buf.size(), MSG_TRUNC);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
      *why = got == 0 ? "channel closed before the response was complete"
                      : std::string("recv: ") + strerror(errno);
      return false;
    }
    size_t size = static_cast<size_t>(got);
    if (size > buf.size()) {
      *why = "message of " + std::to_string(size) + " bytes is too long";
      return false;
    }
    out->writes.push_back(size);
    const uint8_t* data = buf.data();
    if (first) {
      first = false;
      if (size < sizeof(DmUserHeader)) {
        *why = "response of " + std::to_string(size) + " bytes is shorter than a header";
        return false;
      }
      DmUserHeader resp;
      memcpy(&resp, data, sizeof resp);
      if (resp.seq != req.seq || resp.flags != req.flags || resp.sector != req.sector ||
          resp.len != req.len) {
        *why = "response header does not echo the request";
        return false;
      }
      if (resp.type != kDmUserRespSuccess && resp.type != kDmUserRespError) {
        *why = "response type " + std::to_string(resp.type);
        return false;
      }
      out->type = resp.type;
      data += sizeof resp;
      size -= sizeof resp;
      if (resp.type == kDmUserRespError) {
        if (size != 0) {
          *why = "error response carries a payload";
          return false;
        }
        return true;
      }
    }
    out->payload.insert(out->payload.end(), data, data + size);
    // A write is complete with its header alone. A 1 MiB read answered in two equal halves records
    // messages of 524328 and 524288 bytes, the first 40 larger for the header, and ends when the
    // payload reaches 1048576.
    uint64_t expected = req.type == kDmUserReqRead ? req.len : 0;
    if (out->payload.size() == expected) return true;
    if (out->payload.size() > expected) {
      *why = "payload longer than the request";
      return false;
    }
  }
}

std::optional<DmUserResponse> FakeDmUser::Submit(const DmUserRequest& request,
                                                 std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + Scaled(timeout);
  // The sequence number and the deadline are fixed once, so a retry on another channel reuses
  // both.
  DmUserHeader req{seq_.fetch_add(1), request.type, request.flags, request.sector, request.len};
  for (;;) {
    // An idle live channel if there is one, else the next live one in turn
    // (waited for). Channel locks are taken only without mu_ held.
    std::vector<std::shared_ptr<Channel>> live;
    {
      std::lock_guard<std::mutex> lock(mu_);
      for (size_t i = 0; i < channels_.size(); ++i) {
        // Starts one place further on each pass: with three channels and next_ at 4 the order is
        // 1, 2, 0.
        auto& c = channels_[(next_ + i) % channels_.size()];
        if (!c->dead) live.push_back(c);
      }
      ++next_;
    }
    // Declared before the lock so that the reference outlives it: the mutex lives inside the
    // channel, which Remove() may meanwhile drop from the list.
    std::shared_ptr<Channel> ch;
    std::unique_lock<std::mutex> cl;
    for (auto& c : live) {
      std::unique_lock<std::mutex> attempt(c->mu, std::try_to_lock);
      if (attempt.owns_lock()) {
        ch = c;
        cl = std::move(attempt);
        break;
      }
    }
    if (!ch && !live.empty()) {
      ch = live.front();
      cl = std::unique_lock<std::mutex>(ch->mu);
    }
    if (!ch) {
      SetError("no live channel");
      return std::nullopt;
    }
    // The channel may have died while this call waited for its lock; the next pass leaves dead
    // ones out.
    if (ch->dead) continue;
    DmUserResponse resp;
    std::string why;
    bool gone = false;
    if (Exchange(ch.get(), req, deadline, &resp, &why, &gone)) return resp;
    if (gone) {
      ch->dead = true;  // the block server behind it has ended: try another
      continue;
    }
    // A broken exchange leaves the channel out of step: drop it.
    ch->dead = true;
    SetError(why);
    return std::nullopt;
  }
}

std::optional<std::vector<uint8_t>> FakeDmUser::Read(uint64_t sector, uint64_t len,
                                                     std::chrono::milliseconds timeout) {
  auto resp = Submit({kDmUserReqRead, sector, len, 0}, timeout);
  if (!resp) return std::nullopt;
  // An error response is a complete exchange for Submit(), so it is turned into a failure here.
  if (resp->type != kDmUserRespSuccess) {
    SetError("read answered with an error");
    return std::nullopt;
  }
  return std::move(resp->payload);
}

// May be called again, as the destructor does: each step first checks whether there is still
// something to stop or close. Joining the accept thread comes first because that thread polls the
// descriptors closed below.
void FakeDmUser::Remove() {
  if (accept_thread_.joinable()) {
    char c = 0;
    ssize_t ignored = write(wake_write_.get(), &c, 1);
    (void)ignored;
    accept_thread_.join();
  }
  wake_read_.reset();
  wake_write_.reset();
  if (listen_fd_.ok()) {
    listen_fd_.reset();
    // Closing a unix socket leaves its path behind, so the path is removed separately.
    unlink(path_.c_str());
  }
  std::vector<std::shared_ptr<Channel>> channels;
  {
    std::lock_guard<std::mutex> lock(mu_);
    removed_ = true;
    // The list is taken out under mu_ and the channels are closed after its release, so no channel
    // lock is awaited while mu_ is held. Taking each channel's lock lets an exchange in progress
    // finish before its descriptor goes.
    channels.swap(channels_);
  }
  for (auto& ch : channels) {
    std::lock_guard<std::mutex> cl(ch->mu);
    if (ch->fd.ok()) {
      shutdown(ch->fd.get(), SHUT_RDWR);
      ch->fd.reset();
    }
    ch->dead = true;
  }
}

}  // namespace torvane::testing
