// The tarnoverd process: flags, mode choice and signal handling around the
// control server.
#pragma once

#include <thread>

#include "snapshot/user_snapshot_server.h"

namespace android {
namespace snapshot {

class Daemon {
 public:
  // The one instance, made on first use; the signal handler reaches it too.
  static Daemon& Instance();
  ~Daemon();
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  bool StartDaemon(int argc, char** argv);

 private:
  Daemon();
  bool IsUserspaceSnapshotsEnabled();
  bool StartServerForUserspaceSnapshots(int arg_start, int argc, char** argv);
  void MaskAllSignalsExceptIntAndTerm();
  static void SignalHandler(int signal);
  // Writes the log lines of delivered signals, outside signal context.
  void ReportSignals();

  UserSnapshotServer user_server_;
  int signal_pipe_[2] = {-1, -1};
  std::thread signal_reporter_;
};

}  // namespace snapshot
}  // namespace android
