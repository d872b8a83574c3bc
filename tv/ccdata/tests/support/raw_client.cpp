/*
 * Gives tests a blocking socket client that turns the server's byte stream into messages, plus
 * counts of this process's threads and descriptors. After a connect, Command sends a request and
 * waits in ReadUntil, which polls and calls Drain; Drain receives bytes and has Parse cut them
 * into messages. Bytes of an unfinished message stay in pending_ between calls, so a message may
 * arrive in any number of pieces.
 */
#include "raw_client.h"

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace ccdata::testing {

RawClient::~RawClient() { Close(); }

bool RawClient::ConnectUnix(const std::string& host_path) {
  Close();
  fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  // The test is >= because the path needs a closing NUL, which the zeroed addr supplies. On
  // failure fd_ may stay open until the next Close.
  if (fd_ < 0 || host_path.size() >= sizeof(addr.sun_path)) return false;
  memcpy(addr.sun_path, host_path.data(), host_path.size());
  // Non-blocking, so a full backlog fails (EAGAIN) instead of blocking.
  int flags = fcntl(fd_, F_GETFL);
  fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
  bool ok = connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  // Back to the earlier flags, so Send can wait for room. Drain does not depend on this, as it
  // passes MSG_DONTWAIT.
  fcntl(fd_, F_SETFL, flags);
  return ok;
}

bool RawClient::ConnectTcp(int port) {
  Close();
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return false;
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
}

void RawClient::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  // A partial message from the old connection would otherwise be put in front of the next
  // connection's first bytes.
  pending_.clear();
}

void RawClient::Reset() {
  // Linger switched on with a time of 0 makes a TCP close drop unsent data and send a reset. It
  // must be set before the close.
  linger l = {1, 0};
  setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
  Close();
}

void RawClient::SetReceiveBuffer(int bytes) { setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes)); }

bool RawClient::Send(const std::vector<uint8_t>& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error return instead of a SIGPIPE that would end the test process.
    ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Loops until the socket has no more data. Messages completed before the close are in out even
// when the result is false, so callers should look at them first.
bool RawClient::Drain(std::vector<WireMessage>* out) {
  for (;;) {
    uint8_t buf[65536];
    ssize_t n = recv(fd_, buf, sizeof(buf), MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
    if (n == 0) return false;
    pending_.insert(pending_.end(), buf, buf + n);
    std::vector<uint8_t> rest;
    for (auto& m : Parse(pending_, &rest)) out->push_back(std::move(m));
    pending_ = std::move(rest);
  }
}

bool RawClient::ReadUntil(const std::function<bool(const WireMessage&)>& pred,
                          std::chrono::milliseconds timeout, std::vector<WireMessage>* seen) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p = {fd_, POLLIN, 0};
    // Waits in slices of 10 ms so that the deadline is checked again on a quiet socket.
    if (poll(&p, 1, 10) <= 0) continue;
    std::vector<WireMessage> got;
    bool open = Drain(&got);
    // Runs before the check of open, so a match that arrived together with the close still counts.
    // Messages decoded after the match in the same pass are not kept.
    for (auto& m : got) {
      bool done = pred(m);
      if (seen != nullptr) seen->push_back(std::move(m));
      if (done) return true;
    }
    if (!open) return false;
  }
  return false;
}

std::string RawClient::Command(const std::string& text, std::chrono::milliseconds timeout,
                               std::vector<WireMessage>* other) {
  if (!Send(Control(text))) return "";
  std::string answer;
  ReadUntil(
      [&](const WireMessage& m) {
        // Type 2 is the response; its text ends the wait, and messages of other types do not.
        if (m.type == 2) {
          answer = m.text();
          return true;
        }
        if (other != nullptr) other->push_back(m);
        return false;
      },
      timeout);
  return answer;
}

bool RawClient::WaitClosed(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p = {fd_, POLLIN, 0};
    if (poll(&p, 1, 10) <= 0) continue;
    std::vector<WireMessage> ignored;
    // Incoming data is thrown away while waiting. A receive error such as a connection reset
    // counts as closed too.
    if (!Drain(&ignored)) return true;
  }
  return false;
}

namespace {

// Skips names that start with a dot, which covers "." and "..". Returns -1 if the folder can't be
// opened.
int CountEntries(const char* dir) {
  DIR* d = opendir(dir);
  if (d == nullptr) return -1;
  int n = 0;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') ++n;
  }
  closedir(d);
  return n;
}

}  // namespace

int CountThreads() { return CountEntries("/proc/self/task"); }
int CountFds() { return CountEntries("/proc/self/fd") - 1; }  // less the folder's own descriptor

std::vector<int> ThreadsNamed(const std::string& prefix) {
  std::vector<int> out;
  DIR* d = opendir("/proc/self/task");
  if (d == nullptr) return out;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    // A thread may end between readdir and this open. Its name then stays empty and matches no
    // prefix but the empty one.
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name.rfind(prefix, 0) == 0) out.push_back(atoi(e->d_name));
  }
  closedir(d);
  return out;
}

}  // namespace ccdata::testing
