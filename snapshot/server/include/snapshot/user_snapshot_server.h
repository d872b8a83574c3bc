// The daemon's control endpoint: a local stream socket on which clients send
// comma-separated text commands, each answered with one text reply, and the
// two sides of the hand-off of that socket between boot stages.
#pragma once

#include <poll.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "snapshot/block_server.h"
#include "snapshot/handler_manager.h"

namespace torvane {
namespace snapshot {

inline constexpr char kTarnoverdSocket[] = "tarnoverd";
inline constexpr char kTarnoverdSocketProxy[] = "tarnoverd_proxy";
inline constexpr char kTarnoverdReadyProperty[] = "tarnoverd.ready";
inline constexpr char kTarnoverdProxyReadyProperty[] = "tarnoverd.proxy_ready";

class UserSnapshotServer {
 public:
  // With the daemon's handler manager and the dm-user block-server factory.
  UserSnapshotServer();
  UserSnapshotServer(std::unique_ptr<ISnapshotHandlerManager> handlers,
                     std::unique_ptr<IBlockServerFactory> block_server_factory);
  ~UserSnapshotServer();
  UserSnapshotServer(const UserSnapshotServer&) = delete;
  UserSnapshotServer& operator=(const UserSnapshotServer&) = delete;

  // Takes the socket of that name from init, or creates it.
  bool Start(const std::string& socketname);
  // Serves until told to stop (true) or waiting fails (false).
  bool Run();
  // Closes the listening socket and ends the server loop. Safe in a signal
  // handler and from any thread.
  void Interrupt();

  // Second stage: passes init's control socket to the first-stage daemon.
  // Failures end the process.
  bool RunForSocketHandoff();
  // First stage: receives the control socket from the second stage and
  // serves it.
  bool WaitForSocket();

  std::shared_ptr<HandlerThread> AddHandler(const std::string& device_name,
                                            const std::string& cow_device_path,
                                            const std::string& backing_device,
                                            const std::string& base_path_merge, HandlerOptions options);
  bool StartHandler(const std::string& device_name);

  void SetServerRunning() { is_server_running_.store(true); }
  void ClearServerRunning() { is_server_running_.store(false); }
  bool IsServerRunning() const { return is_server_running_.load(); }
  bool IsTerminating() const { return terminating_.load(); }

  // Splits msg at every delim as a stream of delimited fields is read: empty
  // fields between delimiters and at the start are kept, a trailing empty
  // field after a final delimiter is not produced.
  static void Parsemsg(const std::string& msg, char delim, std::vector<std::string>* out);

 private:
  bool StartWithSocket(bool start_listening);
  // Repeats wait(slice) until it gives true (true) or the server is told to stop (false).
  bool WaitUntilOrStopped(const std::function<bool(std::chrono::milliseconds)>& wait);
  void AcceptClient();
  bool HandleClient(int fd, int revents);
  // One read of up to 512 bytes; *would_block when there was nothing.
  bool Recv(int fd, std::string* data, bool* would_block);
  bool Sendmsg(int fd, const std::string& msg);
  bool Receivemsg(int fd, const std::string& str);
  void WakeLoop();
  void DrainWakeups();

  std::atomic<int> sockfd_{-1};  // the listening socket
  std::atomic<bool> terminating_{false};
  std::vector<pollfd> watched_fds_;  // [0] the listening socket, then one entry per client
  // Out of descriptors (EMFILE/ENFILE): logged once, the listening socket
  // unwatched until a client goes or a pause ends.
  bool out_of_fds_ = false;
  bool accept_paused_ = false;
  bool is_socket_present_ = false;
  std::atomic<bool> is_server_running_{false};
  std::unique_ptr<ISnapshotHandlerManager> handlers_;
  std::unique_ptr<IBlockServerFactory> block_server_factory_;
  // Interrupt() writes here so that the loop's wait returns on any thread.
  int wake_fds_[2] = {-1, -1};
};

}  // namespace snapshot
}  // namespace torvane
