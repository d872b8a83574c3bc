/*
 * Runs programs in forked children with a merged environment and captured output, and creates
 * control sockets for such a child to inherit. Start builds everything in the parent, forks, and
 * registers the pid with Watchdog; Wait, WaitExit and the destructor reap the child and take the
 * pid off again. A pid_ above 0 means a child not yet reaped, and the methods that touch the
 * process test it first. FakeInit's env() and fds() fit Start's env and keep_fds, and CloseSockets
 * has to come after Start because a child inherits only descriptors open at the fork.
 */
#include "torvane/testing/child_process.h"

#include <android-base/unique_fd.h>
#include <cutils/sockets.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "torvane/make_dirs.h"
#include "torvane/paths.h"
#include "torvane/testing/watchdog.h"

extern char** environ;

namespace torvane::testing {

// SIGKILL cannot be caught, so the blocking waitpid does not depend on the child's cooperation.
// The output file goes with the object, so its text has to be read before.
ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    int status;
    waitpid(pid_, &status, 0);
    Watchdog::ForgetPid(pid_);
  }
  if (!out_path_.empty()) unlink(out_path_.c_str());
}

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env, const std::vector<int>& keep_fds) {
  std::vector<std::string> argv_s;
  // With an emulator E, program P and args {a}, argv becomes {E, P, a}, and execve below runs
  // argv[0]. The variable is taken as one word, without splitting.
  if (const char* emu = getenv("TORVANE_EMULATOR"); emu && *emu && !host_program_) argv_s.push_back(emu);
  argv_s.push_back(program);
  argv_s.insert(argv_s.end(), args.begin(), args.end());

  std::map<std::string, std::string> merged;
  for (char** e = environ; *e; ++e) {
    const char* eq = strchr(*e, '=');
    // Splits at the first '=', so "A=b=c" gives name "A" and value "b=c".
    if (eq) merged[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
  }
  for (const auto& [k, v] : env) merged[k] = v;
  std::vector<std::string> env_s;
  for (const auto& [k, v] : merged) env_s.push_back(k + "=" + v);

  // Everything the child needs is built before fork: after it only
  // async-signal-safe calls run.
  std::vector<char*> argv, envp;
  // These pointers refer into argv_s and env_s, which must not grow or change from here until
  // execve.
  for (auto& s : argv_s) argv.push_back(s.data());
  argv.push_back(nullptr);
  for (auto& s : env_s) envp.push_back(s.data());
  envp.push_back(nullptr);

  const char* tmp = getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/torvane-child.XXXXXX";
  // mkstemp replaces the X's in place, so templ holds the real file name afterwards.
  android::base::unique_fd out_fd(mkstemp(templ.data()));
  if (out_fd < 0) return false;
  out_path_ = templ;

  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    for (int fd : keep_fds) {
      int flags = fcntl(fd, F_GETFD);
      // execve closes descriptors marked FD_CLOEXEC. Clearing the mark here, after the fork,
      // leaves the parent's own copy marked.
      if (flags >= 0) fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC);
    }
    int input = open(stdin_path_.c_str(), O_RDONLY);
    // 126 tells an unreadable stdin file from 127, a failed execve. _exit keeps the child from
    // running exit handlers and flushing stdio buffers copied from the parent.
    if (input < 0) _exit(126);
    dup2(input, 0);
    dup2(out_fd, 1);
    // Both streams share one file offset, so their text interleaves instead of overwriting.
    dup2(out_fd, 2);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  pid_ = pid;
  Watchdog::KillOnExpiry(pid_);
  return true;
}

// The child is polled before the clock is read, so a timeout of 0 still reaps one that has exited.
// Reaping resets pid_, so a second Wait returns nullopt at once.
std::optional<int> ChildProcess::Wait(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return std::nullopt;
  auto deadline = std::chrono::steady_clock::now() + Scaled(timeout);
  for (;;) {
    int status;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      Watchdog::ForgetPid(pid_);
      pid_ = -1;
      return status;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

std::optional<int> ChildProcess::WaitExit(std::chrono::milliseconds timeout) {
  std::optional<int> status = Wait(timeout);
  if (!status) return std::nullopt;
  // Exit code 3 gives 3; death by SIGKILL gives -9.
  if (WIFEXITED(*status)) return WEXITSTATUS(*status);
  if (WIFSIGNALED(*status)) return -WTERMSIG(*status);
  return std::nullopt;
}

void ChildProcess::Signal(int sig) {
  if (pid_ > 0) kill(pid_, sig);
}

bool ChildProcess::Running() {
  if (pid_ <= 0) return false;
  siginfo_t info;
  memset(&info, 0, sizeof info);
  // WNOWAIT leaves an exited child to be reaped, so a later Wait still gets its status. While it
  // runs, WNOHANG returns with si_pid at 0.
  if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
  return info.si_pid == 0;
}

std::string ChildProcess::Output() const {
  std::ifstream in(out_path_);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::pair<int, std::string> RunHostTool(const std::string& program, const std::vector<std::string>& args,
                                        std::chrono::milliseconds timeout) {
  ChildProcess child;
  child.SetHostProgram();
  if (!child.Start(program, args)) return {-1, "cannot start " + program};
  std::optional<int> rc = child.WaitExit(timeout);
  return {rc.value_or(-1000), child.Output()};
}

FakeInit::~FakeInit() { CloseSockets(); }

int FakeInit::CreateSocket(const std::string& name, int type) {
  if (!torvane::MakeDirs(torvane::MapPath("/dev/socket"))) return -1;
  int fd = socket_local_server(name.c_str(), ANDROID_SOCKET_NAMESPACE_RESERVED, type);
  if (fd < 0) return -1;
  sockets_[name] = fd;
  // The value is the descriptor number in decimal: name "x" on fd 7 ends in "x=7". The child must
  // therefore hold the socket under that same number.
  env_[std::string(ANDROID_SOCKET_ENV_PREFIX) + name] = std::to_string(fd);
  return fd;
}

std::vector<int> FakeInit::fds() const {
  std::vector<int> out;
  for (const auto& [name, fd] : sockets_) out.push_back(fd);
  return out;
}

void FakeInit::CloseSockets() {
  for (const auto& [name, fd] : sockets_) close(fd);
  sockets_.clear();
}

}  // namespace torvane::testing
