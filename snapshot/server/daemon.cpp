/*
 * Parses the command line, blocks signals and then runs the snapshot server in one of three modes.
 * With --socket_handoff it passes its sockets to a running instance and returns. With --no_socket
 * it creates and starts a handler for each argument, reports readiness and waits for a socket.
 * Otherwise it opens the named socket and serves it. A separate thread collects signals for the
 * life of the process and shares user_server_ with the main thread, interrupting it on SIGINT or
 * SIGTERM.
 */
#include "daemon.h"

#include <android-base/logging.h>
#include <android-base/properties.h>
#include <android-base/strings.h>
#include <errno.h>
#include <fcntl.h>
#include <gflags/gflags.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <limits>

#include "snapshot/tarnoverd_client.h"

DEFINE_string(socket, torvane::snapshot::kTarnoverdSocket, "Named socket or socket path.");
DEFINE_bool(no_socket, false, "If true, no socket is used. Each additional argument is an INIT message.");
DEFINE_bool(socket_handoff, false,
            "If true, perform a socket hand-off with an existing tarnoverd instance, then exit.");
DEFINE_bool(user_snapshot, false, "If true, user-space snapshots are used");
DEFINE_bool(io_uring, false, "If true, io_uring feature is enabled");
DEFINE_bool(o_direct, false, "If true, enable direct reads on source device");
DEFINE_bool(skip_verification, false, "If true, skip verification of partitions");
DEFINE_int32(cow_op_merge_size, 0, "number of operations to be processed at once");
DEFINE_int32(worker_count, 4, "number of worker threads used to serve I/O requests to dm-user");
DEFINE_int32(verify_block_size, 1 * 1024 * 1024, "block sized used during verification of snapshots");
DEFINE_int32(num_verify_threads, 3, "number of threads used during verification phase");

namespace {

// The handlers take these flags as unsigned or as counts: a value out of
// range is refused at start instead of wrapping.
bool CheckRange(const char* flag, int32_t value, int32_t min) {
  // Returning false makes gflags reject the value and end the program during parsing.
  // --worker_count=0, for example, fails the minimum of 1.
  if (value >= min) return true;
  LOG(ERROR) << "Invalid --" << flag << "=" << value << ": must be at least " << min;
  return false;
}
bool AtLeastZero(const char* flag, int32_t value) { return CheckRange(flag, value, 0); }
bool AtLeastOne(const char* flag, int32_t value) { return CheckRange(flag, value, 1); }

}  // namespace

// The value is later cast to uint32_t, where -1 would become 4294967295.
DEFINE_validator(cow_op_merge_size, &AtLeastZero);
DEFINE_validator(worker_count, &AtLeastOne);
// A verification read size of 0 would read nothing and report success.
DEFINE_validator(verify_block_size, &AtLeastOne);
DEFINE_validator(num_verify_threads, &AtLeastZero);  // 0: the default thread count

namespace torvane {
namespace snapshot {
namespace {

// The signals that HandleSignals() waits for. Others stay blocked and are not acted on here.
constexpr int kHandledSignals[] = {SIGINT, SIGTERM, SIGPIPE, SIGUSR1};

}  // namespace

Daemon& Daemon::Instance() {
  static Daemon daemon;
  return daemon;
}

Daemon::Daemon() = default;

// The signal thread uses user_server_, so it must be joined before the members are destroyed; that
// can take one 100 ms slice. joinable() covers a start that was refused before the thread existed.
Daemon::~Daemon() {
  user_server_.ClearServerRunning();
  stopping_.store(true);
  if (signal_thread_.joinable()) signal_thread_.join();
}

bool Daemon::StartDaemon(int argc, char** argv) {
  // With true, gflags removes the flags from argv and lowers argc, so arg_start up to argc are the
  // remaining arguments.
  int arg_start = gflags::ParseCommandLineFlags(&argc, &argv, true);
  if (FLAGS_user_snapshot || IsUserspaceSnapshotsEnabled()) {
    LOG(INFO) << "Starting daemon for user-space snapshots.....";
    return StartServerForUserspaceSnapshots(arg_start, argc, argv);
  }
  LOG(ERROR) << "Userspace snapshots not enabled. No support for legacy snapshots";
  return false;
}

bool Daemon::IsUserspaceSnapshotsEnabled() {
  const std::string release =
      android::base::GetProperty("ro.vendor.build.version.release_or_codename", "unknown");
  // A substring match, so "12.1" passes too. The default "unknown" does not match and leaves the
  // decision to the second property.
  if (release.find("12") != std::string::npos) {
    LOG(INFO) << "Userspace snapshots enabled as vendor partition is on Android: " << release;
    return true;
  }
  return android::base::GetBoolProperty("ro.virtual_ab.userspace.snapshots.enabled", false);
}

// Has to run before other threads are created, because a new thread inherits the mask of its
// creator.
void Daemon::MaskAllSignals() {
  sigset_t mask;
  sigfillset(&mask);
  if (pthread_sigmask(SIG_SETMASK, &mask, nullptr) != 0) LOG(ERROR) << "Failed to set sigprocmask";
}

bool Daemon::StartServerForUserspaceSnapshots(int arg_start, int argc, char** argv) {
  // Signals are taken synchronously by one thread rather than by an
  // asynchronous handler: every thread blocks them, so none is interrupted
  // in the middle of its work, and the stop path runs in a normal thread.
  MaskAllSignals();
  signal_thread_ = std::thread([this] { HandleSignals(); });
  // HandleSignals() passes a stop signal on only while this is set, so it comes before the calls
  // that block.
  user_server_.SetServerRunning();

  if (FLAGS_socket_handoff) return user_server_.RunForSocketHandoff();

  if (FLAGS_no_socket) {
    HandlerOptions options;
    options.num_worker_threads = FLAGS_worker_count;
    options.use_iouring = FLAGS_io_uring;
    options.o_direct = FLAGS_o_direct;
    options.skip_verification = FLAGS_skip_verification;
    options.cow_op_merge_size = static_cast<uint32_t>(FLAGS_cow_op_merge_size);
    options.verify_block_size = static_cast<uint32_t>(FLAGS_verify_block_size);
    options.num_verify_threads = static_cast<uint32_t>(FLAGS_num_verify_threads);
    for (int i = arg_start; i < argc; i++) {
      // <device name>,<cow device>,<backing device>,<base device for merging>
      auto parts = android::base::Split(argv[i], ",");
      // Empty fields count as parts, but a comma inside a path makes a fifth one and is refused.
      if (parts.size() != 4) {
        LOG(ERROR) << "Malformed message, expected at least four sub-arguments.";
        return false;
      }
      auto handler = user_server_.AddHandler(parts[0], parts[1], parts[2], parts[3], options);
      if (!handler) return false;
      // Each device is serving before the next is added. A failure returns at once, with the
      // earlier ones already started.
      if (!user_server_.StartHandler(parts[0])) return false;
    }
    TarnoverdClient client;
    // Sent only after the last handler has started, so whoever waits for it finds the devices
    // served.
    client.NotifyTransitionDaemonIsReady();
    return user_server_.WaitForSocket();
  }

  if (!user_server_.Start(FLAGS_socket)) return false;
  return user_server_.Run();
}

void Daemon::HandleSignals() {
  sigset_t handled;
  sigemptyset(&handled);
  for (int sig : kHandledSignals) sigaddset(&handled, sig);
  const timespec slice = {0, 100 * 1000 * 1000};  // to notice stopping_
  while (!stopping_.load()) {
    int signal = sigtimedwait(&handled, nullptr, &slice);
    if (signal < 0) continue;  // EAGAIN (time-out) or EINTR
    LOG(DEBUG) << "Tarnoverd received signal: " << signal;
    switch (signal) {
      case SIGINT:
      case SIGTERM:
        if (user_server_.IsServerRunning()) user_server_.Interrupt();
        break;
      case SIGUSR1:
        LOG(INFO) << "Received SIGUSR1, attaching to proxy socket";
        break;
      // As the signal is blocked, writing to a closed peer fails with EPIPE instead of ending the
      // daemon.
      case SIGPIPE:
        LOG(ERROR) << "Received SIGPIPE signal";
        break;
      default:
        LOG(ERROR) << "Received unknown signal " << signal;
        break;
    }
  }
}

}  // namespace snapshot
}  // namespace torvane
