/*
 * Serves a daemon's control socket: clients send short comma-separated commands, and the replies
 * are built from what a handler manager answers. Start or WaitForSocket puts a listening
 * descriptor into sockfd_ and into entry 0 of watched_fds_; Run then polls that list together with
 * a wake-up pipe. A readable client passes through HandleClient, Recv, Receivemsg and Sendmsg, one
 * command at a time on the thread of the loop. The stop and detach commands and Interrupt set
 * terminating_, which ends the loop. RunForSocketHandoff and WaitForSocket are the two ends of a
 * hand-off that passes the listening socket from one process to another.
 */
#include "snapshot/user_snapshot_server.h"

#include <android-base/cmsg.h>
#include <android-base/logging.h>
#include <android-base/properties.h>
#include <cutils/sockets.h>
#include <errno.h>
#include <fcntl.h>
#include <fs_mgr/file_wait.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "torvane/paths.h"

namespace torvane {
namespace snapshot {
namespace {

// The bytes of one recv are taken as one whole command and are not joined with those of the next,
// so a command has to fit in this size.
constexpr size_t kMaxMessage = 512;
// While out of descriptors, the listening socket is tried again this often.
constexpr int kAcceptRetryMs = 100;
// Only the presence of this file counts: AddHandler then turns verification off.
constexpr char kBootWithoutSlotSwitch[] = "/metadata/ota/snapshot-boot-without-slot-switch";
// StartWithSocket sets the ready property only if this socket exists, that is, when there is a
// service to take the request.
constexpr char kPropertyServiceSocket[] = "/dev/socket/property_service";

// The size test comes first because the subtraction would wrap for a short s. For "system-init"
// and "-init" the comparison starts at 11 - 5 = 6.
bool EndsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool Exists(const std::string& device_path) {
  return access(torvane::MapPath(device_path).c_str(), F_OK) == 0;
}

// Sends one byte without raising SIGPIPE.
ssize_t SendByte(int fd, char c) {
  ssize_t n;
  do {
    n = send(fd, &c, 1, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n;
}

// The hand-off passes the daemon's control socket: only a peer of this
// process's user (or root) may take part in it. *uid is the peer's, or -1.
bool PeerTrusted(int sock, long* uid) {
  ucred cred{};
  socklen_t len = sizeof cred;
  *uid = -1;
  // The kernel recorded these credentials when the connection was set up, so they tell who
  // connected or listened, not who holds the descriptor now.
  if (getsockopt(sock, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
  *uid = static_cast<long>(cred.uid);
  return cred.uid == 0 || cred.uid == geteuid();
}

}  // namespace

UserSnapshotServer::UserSnapshotServer(std::unique_ptr<ISnapshotHandlerManager> handlers,
                                       std::unique_ptr<IBlockServerFactory> block_server_factory)
    : handlers_(std::move(handlers)), block_server_factory_(std::move(block_server_factory)) {
  // Both ends are non-blocking: the write in a signal handler must not hang on a full pipe, and
  // DrainWakeups reads until nothing is left.
  if (pipe2(wake_fds_, O_CLOEXEC | O_NONBLOCK) != 0) {
    PLOG(FATAL) << "Failed to create the server's wake-up pipe";
  }
}

// Clients are closed first, then the block server factory goes before the handler manager, and the
// descriptors that Interrupt uses go last.
UserSnapshotServer::~UserSnapshotServer() {
  // Entry 0 is the listening socket, closed below.
  for (size_t i = 1; i < watched_fds_.size(); ++i) close(watched_fds_[i].fd);
  block_server_factory_.reset();
  handlers_.reset();
  // The exchange leaves -1 behind, so a socket already closed by Interrupt is not closed a second
  // time.
  int fd = sockfd_.exchange(-1);
  if (fd >= 0) close(fd);
  for (int w : wake_fds_) {
    if (w >= 0) close(w);
  }
}

// Empty fields between delimiters are kept, but a trailing delimiter adds none: "a,,b" gives three
// parts, "start," just one, and an empty message gives none. The part counts tested in Receivemsg
// depend on this.
void UserSnapshotServer::Parsemsg(const std::string& msg, char delim, std::vector<std::string>* out) {
  out->clear();
  size_t start = 0;
  while (start < msg.size()) {
    size_t pos = msg.find(delim, start);
    if (pos == std::string::npos) {
      out->push_back(msg.substr(start));
      break;
    }
    out->push_back(msg.substr(start, pos - start));
    start = pos + 1;
  }
}

bool UserSnapshotServer::Start(const std::string& socketname) {
  bool start_listening = true;
  // A socket inherited from init is bound but still needs listen, hence start_listening stays true
  // for it.
  int fd = android_get_control_socket(socketname.c_str());
  if (fd < 0) {
    fd = socket_local_server(socketname.c_str(), ANDROID_SOCKET_NAMESPACE_RESERVED, SOCK_STREAM);
    if (fd < 0) {
      PLOG(ERROR) << "Failed to create server socket " << socketname;
      return false;
    }
    start_listening = false;  // socket_local_server listens already
  }
  sockfd_.store(fd);
  return StartWithSocket(start_listening);
}

// Expects the socket in sockfd_ and has to run before Run, which takes entry 0 of the watch list
// for the listening socket.
bool UserSnapshotServer::StartWithSocket(bool start_listening) {
  int fd = sockfd_.load();
  if (start_listening && listen(fd, 4) < 0) {
    PLOG(ERROR) << "listen socket failed";
    return false;
  }
  // Inserted at the front, because Run and the destructor treat entry 0 as the listening socket
  // and the entries after it as clients.
  watched_fds_.insert(watched_fds_.begin(), pollfd{fd, POLLIN, 0});
  is_socket_present_ = true;
  // The property is set after listen, so whoever waits for it can connect at once. Without the
  // property service the step is skipped and the start still succeeds.
  if (Exists(kPropertyServiceSocket)) {
    if (!android::base::SetProperty(kTarnoverdReadyProperty, "true")) {
      LOG(ERROR) << "Failed to set tarnoverd.ready property";
      return false;
    }
  }
  LOG(DEBUG) << "Tarnoverd server now accepting connections";
  return true;
}

void UserSnapshotServer::WakeLoop() {
  char c = 1;
  ssize_t ignored = write(wake_fds_[1], &c, 1);  // a full pipe already wakes the loop
  (void)ignored;
}

// Empties the pipe, so that several wake-ups cost one pass. A byte left behind would make every
// following poll return at once.
void UserSnapshotServer::DrainWakeups() {
  char buf[64];
  while (read(wake_fds_[0], buf, sizeof buf) > 0) {
  }
}

void UserSnapshotServer::Interrupt() {
  // Only async-signal-safe calls: this runs in the signal handler.
  int fd = sockfd_.exchange(-1);
  if (fd >= 0) close(fd);
  // The flag is set before the wake-up, so the loop finds it set when poll returns.
  terminating_.store(true);
  WakeLoop();
}

// Returns true only after terminating_ was seen and the handler threads were joined, and false if
// poll fails. A stop command takes effect at the next turn of the loop, after the other ready
// clients of the same pass were served.
bool UserSnapshotServer::Run() {
  LOG(INFO) << "Now listening on tarnoverd socket";
  std::vector<pollfd> fds;
  for (;;) {
    if (terminating_.load()) {
      handlers_->JoinAllThreads();
      return true;
    }
    // The wake-up pipe, then the watch list. While out of descriptors the
    // listening socket is not watched: it is tried again when a client
    // goes, or after a short pause.
    fds.assign(1, pollfd{wake_fds_[0], POLLIN, 0});
    // Entry i of watched_fds_ sits at i + 1 here, because the pipe takes place 0. The list is
    // rebuilt on each turn, since clients come and go.
    for (const pollfd& w : watched_fds_) fds.push_back(pollfd{w.fd, w.events, 0});
    // Clearing the events instead of leaving the entry out keeps the i + 1 mapping intact.
    if (accept_paused_ && fds.size() > 1) fds[1].events = 0;
    int rv = poll(fds.data(), fds.size(), accept_paused_ ? kAcceptRetryMs : -1);
    if (rv < 0) {
      // A signal handler may have run, so go back and look at terminating_ first.
      if (errno == EINTR) continue;
      PLOG(ERROR) << "poll failed";
      return false;
    }
    if (rv == 0) {
      accept_paused_ = false;  // the pause is over: try the listening socket again
      continue;
    }
    if (fds[0].revents != 0) DrainWakeups();
    // Copied before AcceptClient appends to the list: a new client starts with revents 0 and is
    // not read until the next poll reports it.
    for (size_t i = 0; i < watched_fds_.size(); ++i) watched_fds_[i].revents = fds[i + 1].revents;

    // Once interrupted, entry 0 is a closed descriptor: accept nothing more.
    if (!watched_fds_.empty() && watched_fds_[0].revents != 0 && !terminating_.load()) AcceptClient();

    // After an erase the index stays, because the next client has moved into its place: if client
    // 1 of 3 leaves, the former client 2 is now at 1 and is looked at next.
    for (size_t i = 1; i < watched_fds_.size();) {
      if (watched_fds_[i].revents != 0 && !HandleClient(watched_fds_[i].fd, watched_fds_[i].revents)) {
        close(watched_fds_[i].fd);
        watched_fds_.erase(watched_fds_.begin() + static_cast<std::ptrdiff_t>(i));
        accept_paused_ = false;  // a descriptor is free again
        continue;
      }
      ++i;
    }
  }
}

// Takes one client per call. Others still queued make the next poll report the socket again, and a
// failed accept does not end the loop.
void UserSnapshotServer::AcceptClient() {
  int fd;
  do {
    // Non-blocking: a client that does not read its replies must never
    // hold the loop in send.
    fd = accept4(sockfd_.load(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == EMFILE || errno == ENFILE) {
      // The pending client stays queued; one line per episode.
      if (!out_of_fds_) PLOG(ERROR) << "accept4 failed; not accepting until a descriptor is free";
      // The two flags live for different times: accept_paused_ is cleared after each pause or when
      // a client goes, while out_of_fds_ stays set until an accept succeeds, so the error is
      // logged once.
      out_of_fds_ = true;
      accept_paused_ = true;
      return;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) PLOG(ERROR) << "accept4 failed";
    return;
  }
  if (out_of_fds_) LOG(INFO) << "Accepting clients again";
  out_of_fds_ = false;
  watched_fds_.push_back(pollfd{fd, POLLIN, 0});
}

// A false result tells Run to close the descriptor and drop the entry; this function closes
// nothing itself.
bool UserSnapshotServer::HandleClient(int fd, int revents) {
  std::string str;
  bool would_block;
  if (!Recv(fd, &str, &would_block)) return false;
  if (would_block) return true;
  // An empty receive on a stream socket is the end of the peer's stream,
  // with or without the hang-up flag (a half-closed peer has none).
  if (str.empty()) {
    LOG(DEBUG) << "Tarnoverd client disconnected";
    return false;
  }
  if (!Receivemsg(fd, str)) {
    LOG(ERROR) << "Encountered error handling client message, revents: " << revents;
    return false;
  }
  return true;
}

// False means a receive error. True covers three cases: data, no data yet (*would_block is set),
// and an empty string for the end of the stream.
bool UserSnapshotServer::Recv(int fd, std::string* data, bool* would_block) {
  *would_block = false;
  char buf[kMaxMessage];
  ssize_t n;
  do {
    n = recv(fd, buf, sizeof buf, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    *would_block = true;  // nothing to read after all
    return true;
  }
  if (n < 0) {
    PLOG(ERROR) << "recv failed";
    return false;
  }
  data->assign(buf, static_cast<size_t>(n));
  return true;
}

// The whole message has to go out in one send. The rest of a partial one is not sent later, so the
// client would hold a broken reply and is dropped instead.
bool UserSnapshotServer::Sendmsg(int fd, const std::string& msg) {
  ssize_t n;
  do {
    n = send(fd, msg.data(), msg.size(), MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    // Its unread replies fill the socket: a client that does not read is
    // dropped rather than waited for.
    LOG(ERROR) << "Client does not read its replies; dropping it";
    return false;
  }
  if (n < 0) {
    PLOG(ERROR) << "Tarnoverd:server: send() failed";
    return false;
  }
  if (static_cast<size_t>(n) < msg.size()) {
    LOG(ERROR) << "Partial send; expected " << msg.size() << " bytes, sent " << n;
    return false;
  }
  return true;
}

// The result says whether to keep the connection, not whether the command worked: a "fail" that
// was delivered still returns true. Malformed forms of known commands keep the client, an unknown
// command drops it.
bool UserSnapshotServer::Receivemsg(int fd, const std::string& str) {
  std::vector<std::string> out;
  Parsemsg(str, ',', &out);
  const std::string cmd = out.empty() ? std::string() : out[0];

  if (cmd == "init") {
    // init,<name>,<cow device>,<backing device>,<base device for merging>
    if (out.size() != 5) {
      LOG(ERROR) << "Malformed init message, " << out.size() << " parts";
      return Sendmsg(fd, "fail");
    }
    auto handler = AddHandler(out[1], out[2], out[3], out[4], HandlerOptions{});
    if (!handler) {
      LOG(ERROR) << "Failed to add handler for: " << out[1];
      return Sendmsg(fd, "fail");
    }
    // The count becomes the second part of the reply, and 0 is treated as a failed setup.
    uint64_t num_sectors = handlers_->GetNumSectors(*handler);
    if (num_sectors == 0) {
      // A refused init leaves nothing behind: the device can be set up again.
      LOG(ERROR) << "Device " << out[1] << " has no sectors; removing its handler";
      // Our own reference is given up first, so that this function does not keep the handler alive
      // while the manager deletes it.
      handler.reset();
      handlers_->DeleteHandler(out[1]);
      return Sendmsg(fd, "fail");
    }
    return Sendmsg(fd, "success," + std::to_string(num_sectors));
  }
  if (cmd == "start") {
    // start,<name>
    if (out.size() != 2) {
      LOG(ERROR) << "Malformed start message, " << out.size() << " parts";
      return Sendmsg(fd, "fail");
    }
    if (!StartHandler(out[1])) return Sendmsg(fd, "fail");
    return Sendmsg(fd, "success");
  }
  // No reply is sent. The threads are joined here, so no other client is served until they have
  // finished.
  if (cmd == "stop") {
    terminating_.store(true);
    handlers_->JoinAllThreads();
    return true;
  }
  if (cmd == "query") {
    // "passive" can be answered only in the rest of the pass in which the flag was set, since Run
    // returns at its next check.
    return Sendmsg(fd, terminating_.load() ? "passive" : "active");
  }
  if (cmd == "delete") {
    // delete,<name>
    if (out.size() != 2) {
      LOG(ERROR) << "Malformed delete message, " << out.size() << " parts";
      return Sendmsg(fd, "fail");
    }
    handlers_->DeleteHandler(out[1]);
    return Sendmsg(fd, "success");
  }
  // Unlike stop, this asks only the merge threads to end and leaves the joining to Run. It sends
  // no reply either.
  if (cmd == "detach") {
    handlers_->TerminateMergeThreads();
    terminating_.store(true);
    return true;
  }
  if (cmd == "supports") {
    // supports,<feature>
    if (out.size() != 2) {
      LOG(ERROR) << "Malformed supports message, " << out.size() << " parts";
      return Sendmsg(fd, "fail");
    }
    return Sendmsg(fd, out[1] == "second_stage_socket_handoff" ? "success" : "fail");
  }
  if (cmd == "initiate_merge") {
    // initiate_merge,<name>
    if (out.size() != 2) {
      LOG(ERROR) << "Malformed initiate-merge message, " << out.size() << " parts";
      return Sendmsg(fd, "fail");
    }
    return Sendmsg(fd, handlers_->InitiateMerge(out[1]) ? "success" : "fail");
  }
  if (cmd == "merge_percent") {
    char text[64];
    // Always six decimals, so 12.5 is sent as "12.500000".
    snprintf(text, sizeof text, "%.6f", handlers_->GetMergePercentage());
    return Sendmsg(fd, text);
  }
  if (cmd == "getstatus") {
    // getstatus,<name>
    if (out.size() != 2) {
      LOG(ERROR) << "Malformed getstatus message, " << out.size() << " parts";
      // Errors are answered with a status word rather than "fail", so the caller always reads a
      // merge status.
      return Sendmsg(fd, "snapshot-merge-failed");
    }
    std::string status = handlers_->GetMergeStatus(out[1]);
    return Sendmsg(fd, status.empty() ? "snapshot-merge-failed" : status);
  }
  if (cmd == "update-verify") {
    return Sendmsg(fd, handlers_->GetVerificationStatus() ? "success" : "fail");
  }
  if (cmd == "pause_merge") {
    handlers_->PauseMerge();
    return Sendmsg(fd, "success");
  }
  if (cmd == "resume_merge") {
    handlers_->ResumeMerge();
    return Sendmsg(fd, "success");
  }
  LOG(ERROR) << "Received unknown message type from client";
  Sendmsg(fd, "fail");
  return false;
}

std::shared_ptr<HandlerThread> UserSnapshotServer::AddHandler(const std::string& device_name,
                                                              const std::string& cow_device_path,
                                                              const std::string& backing_device,
                                                              const std::string& base_path_merge,
                                                              HandlerOptions options) {
  auto opener = block_server_factory_->CreateOpener(device_name);
  // Verification is switched off on the manager as a whole, not for one device, and before the
  // handler is added. Since StartWithSocket sets is_socket_present_, this applies to each handler
  // that comes from an init message.
  if (options.skip_verification || EndsWith(device_name, "-init") || is_socket_present_ ||
      Exists(kBootWithoutSlotSwitch)) {
    handlers_->DisableVerification();
  }
  return handlers_->AddHandler(device_name, cow_device_path, backing_device, base_path_merge, opener,
                               options);
}

bool UserSnapshotServer::StartHandler(const std::string& device_name) {
  return handlers_->StartHandler(device_name);
}

// The sending end of the hand-off. Setup and transfer errors are fatal, so the function returns
// only once the other side has answered or closed the connection.
bool UserSnapshotServer::RunForSocketHandoff() {
  int proxy_fd = android_get_control_socket(kTarnoverdSocketProxy);
  if (proxy_fd < 0) PLOG(FATAL) << "Proxy could not get android control socket " << kTarnoverdSocketProxy;
  int server_fd = android_get_control_socket(kTarnoverdSocket);
  if (server_fd < 0) PLOG(FATAL) << "Proxy could not get android control socket " << kTarnoverdSocket;
  if (listen(proxy_fd, 4) < 0) PLOG(FATAL) << "Proxy listen socket failed";
  // Set only once the proxy socket listens, because WaitForSocket connects as soon as it sees the
  // property.
  if (!android::base::SetProperty(kTarnoverdProxyReadyProperty, "true")) {
    LOG(FATAL) << "Proxy failed to set ready property";
  }
  int client;
  for (;;) {
    do {
      client = accept4(proxy_fd, nullptr, nullptr, SOCK_CLOEXEC);
    } while (client < 0 && errno == EINTR);
    if (client < 0) PLOG(FATAL) << "Proxy accept failed";
    long uid;
    if (PeerTrusted(client, &uid)) break;
    LOG(ERROR) << "Proxy refused a connection from uid " << uid;
    close(client);
  }

  // The descriptor travels as ancillary data, which needs an ordinary byte to go with it. The
  // receiver does not look at its value.
  const char code = 'a';
  if (android::base::SendFileDescriptors(client, &code, 1, server_fd) < 0) {
    PLOG(FATAL) << "Proxy could not send file descriptor to tarnoverd";
  }
  char ack;
  ssize_t n;
  do {
    n = recv(client, &ack, 1, 0);  // any byte, or the end of the stream
  } while (n < 0 && errno == EINTR);
  if (n < 0) PLOG(FATAL) << "Proxy could not receive terminating code from tarnoverd";
  close(client);
  close(proxy_fd);
  // This closes only our copy; the receiver's descriptor refers to the same socket, which stays
  // open.
  close(server_fd);
  return true;
}

bool UserSnapshotServer::WaitUntilOrStopped(const std::function<bool(std::chrono::milliseconds)>& wait) {
  // Without time-out, but in slices, so that a stop (SIGTERM) is not held
  // up until the second stage appears.
  while (!terminating_.load()) {
    // A stop is noticed after about one slice of 100 ms at the latest, and false is returned only
    // once terminating_ is set.
    if (wait(std::chrono::milliseconds(100))) return true;
  }
  return false;
}

// The receiving end of the hand-off: wait for the proxy's socket file and then its property,
// connect, check the peer, receive the listening socket, acknowledge it and serve clients. The
// do-while runs once, so that each break reaches the same cleanup. A stop during either wait
// counts as success.
bool UserSnapshotServer::WaitForSocket() {
  bool ok = false;
  int proxy = -1;
  do {
    const std::string proxy_path = torvane::MapPath(std::string("/dev/socket/") + kTarnoverdSocketProxy);
    if (!WaitUntilOrStopped([&](auto slice) { return android::fs_mgr::WaitForFile(proxy_path, slice); })) {
      if (terminating_.load()) {
        ok = true;  // stopped before the hand-off
        break;
      }
      LOG(ERROR) << "Failed to wait for proxy socket, second-stage tarnoverd will fail to connect";
      break;
    }
    // The property store is read afresh on every call: there is no mapped
    // area to re-initialise after the second stage has started.
    if (!WaitUntilOrStopped([](auto slice) {
          return android::base::WaitForProperty(kTarnoverdProxyReadyProperty, "true", slice);
        })) {
      if (terminating_.load()) {
        ok = true;
        break;
      }
      LOG(ERROR) << "Failed to wait for proxy property, second-stage tarnoverd will fail to connect";
      break;
    }
    // A local socket accepts only connections of its own type, so this has to match the type the
    // proxy socket was created with.
    proxy = socket_local_client(kTarnoverdSocketProxy, ANDROID_SOCKET_NAMESPACE_RESERVED, SOCK_SEQPACKET);
    if (proxy < 0) {
      PLOG(ERROR) << "Failed to connect to socket proxy";
      break;
    }
    long uid;
    if (!PeerTrusted(proxy, &uid)) {
      LOG(ERROR) << "Refusing the socket proxy of uid " << uid;
      break;
    }
    char code;
    // These descriptors close themselves if a later step breaks out.
    std::vector<android::base::unique_fd> received;
    if (android::base::ReceiveFileDescriptorVector(proxy, &code, 1, 1, &received) < 0) {
      PLOG(ERROR) << "Failed to receive server socket over proxy";
      break;
    }
    if (received.empty()) {
      LOG(ERROR) << "Expected at least one file descriptor from proxy";
      break;
    }
    if (SendByte(proxy, 'a') < 0) {
      PLOG(ERROR) << "Failed to send ACK to proxy";
      break;
    }
    // release() hands the ownership to sockfd_; otherwise the vector would close the socket at the
    // end of the block.
    sockfd_.store(received[0].release());
    // The proxy called listen on its own socket only, not on this one, so it is done here.
    if (!StartWithSocket(true)) break;
    ok = Run();
  } while (false);
  if (proxy >= 0) close(proxy);
  // Run joins the threads only when it was stopped; this also covers a failed poll and the early
  // exits.
  handlers_->JoinAllThreads();
  return ok;
}

}  // namespace snapshot
}  // namespace torvane
