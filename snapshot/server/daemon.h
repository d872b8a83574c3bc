// The tarnoverd process: flags, mode choice and signal handling around the
// control server.
#pragma once

#include <atomic>
#include <thread>

#include "snapshot/user_snapshot_server.h"

namespace torvane {
namespace snapshot {

class Daemon {
 public:
  // The one instance, made on first use.
  static Daemon& Instance();
  ~Daemon();
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  bool StartDaemon(int argc, char** argv);

 private:
  Daemon();
  bool IsUserspaceSnapshotsEnabled();
  bool StartServerForUserspaceSnapshots(int arg_start, int argc, char** argv);
  // Blocks every signal in the calling thread and so in every thread it
  // starts later; the handled ones are taken by the signal thread alone.
  void MaskAllSignals();
  // The signal thread: waits for SIGINT, SIGTERM, SIGPIPE and SIGUSR1 with
  // sigtimedwait, logs them and interrupts the server on SIGINT and SIGTERM.
  void HandleSignals();

  UserSnapshotServer user_server_;
  std::atomic<bool> stopping_{false};
  std::thread signal_thread_;
};

}  // namespace snapshot
}  // namespace torvane
