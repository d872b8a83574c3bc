/*
 * A small client with which tests talk to the control socket: it connects, sends one command and
 * waits a limited time for one reply. Timeouts pass through Scaled, and AskOnce and TellOnce use a
 * fresh connection per call.
 */
#include "snapshot/testing/control_client.h"

#include <cutils/sockets.h>
#include <errno.h>
#include <poll.h>
#include <sys/socket.h>

#include "torvane/testing/watchdog.h"

namespace torvane::snapshot::testing {

// The result of Connect is not reported here; callers ask connected().
ControlClient::ControlClient(std::string socket) : socket_(std::move(socket)) { Connect(); }

bool ControlClient::Connect(std::chrono::milliseconds retry_for) {
  auto attempt = [&] {
    fd_.reset(socket_local_client(socket_.c_str(), ANDROID_SOCKET_NAMESPACE_RESERVED, SOCK_STREAM));
    return fd_.ok();
  };
  // With no retry time there is exactly one attempt.
  if (retry_for.count() == 0) return attempt();
  return torvane::testing::WaitUntil(attempt, torvane::testing::Scaled(retry_for));
}

bool ControlClient::Send(const std::string& text) {
  // A short send counts as failure.
  return fd_.ok() &&
         send(fd_.get(), text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// No value means a timeout or an error, while an empty string means that the server closed the
// connection.
std::optional<std::string> ControlClient::Reply(std::chrono::milliseconds timeout) {
  if (!fd_.ok()) return std::nullopt;
  pollfd p{fd_.get(), POLLIN, 0};
  int n;
  do {
    n = poll(&p, 1, static_cast<int>(torvane::testing::Scaled(timeout).count()));
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return std::nullopt;
  char buf[600];
  ssize_t got;
  do {
    got = recv(fd_.get(), buf, sizeof buf, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0 && errno == ECONNRESET) return "";  // closed with our bytes unread
  if (got < 0) return std::nullopt;
  return std::string(buf, static_cast<size_t>(got));
}

std::optional<std::string> ControlClient::Ask(const std::string& text, std::chrono::milliseconds timeout) {
  if (!Send(text)) return std::nullopt;
  return Reply(timeout);
}

std::string ControlClient::Command(const std::string& text, bool reply, std::chrono::milliseconds timeout) {
  if (!Send(text)) return "<send failed>";
  if (!reply) return "";
  std::optional<std::string> r = Reply(timeout);
  // Folds timeout, error and a closed connection into one text, so a test can compare plain
  // strings.
  return !r || r->empty() ? "<no reply>" : *r;
}

std::optional<std::string> AskOnce(const std::string& text, const std::string& socket,
                                   std::chrono::milliseconds timeout) {
  ControlClient client(socket);
  if (!client.connected()) return std::nullopt;
  return client.Ask(text, timeout);
}

bool TellOnce(const std::string& text, const std::string& socket) {
  ControlClient client(socket);
  return client.Send(text);
}

}  // namespace torvane::snapshot::testing
