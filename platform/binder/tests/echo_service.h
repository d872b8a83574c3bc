// The echo service of the binder tests and of the test peer: echoes, keeps
// what was posted and by whom, calls back the callback it was given, and
// tells who calls.
#pragma once

#include <android/binder_ibinder.h>
#include <torvane/binder_domain.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "echo_interface.h"

namespace aidl::torvane::test {

using ::ndk::ScopedAStatus;

// Binder may run calls on several threads at once, so state kept between calls is touched only
// under mu_; reverse, whoCalls, fail and readFd keep none.
class EchoService : public BnEcho {
 public:
  ScopedAStatus echo(const std::string& text, std::string* out) override {
    *out = text;
    std::shared_ptr<IEchoCallback> cb;
    {
      std::lock_guard<std::mutex> lock(mu_);
      cb = callback_;
    }
    // Called without mu_ held, so a callback may call back into this service without deadlocking.
    // The local copy keeps it alive if setCallback replaces it meanwhile. Its status is dropped:
    // echo succeeds even if the callback fails.
    if (cb) cb->onEcho(text);
    return ScopedAStatus::ok();
  }
  ScopedAStatus reverse(const std::vector<int32_t>& in, std::vector<int32_t>* out) override {
    out->assign(in.rbegin(), in.rend());
    return ScopedAStatus::ok();
  }
  ScopedAStatus post(int32_t seq) override {
    std::lock_guard<std::mutex> lock(mu_);
    posted_.push_back(seq);
    // Read here because the calling ids belong to the call this thread is serving; post_caller
    // could not ask for them later.
    post_pid_ = AIBinder_getCallingPid();
    post_uid_ = AIBinder_getCallingUid();
    return ScopedAStatus::ok();
  }
  ScopedAStatus posted(std::vector<int32_t>* out) override {
    std::lock_guard<std::mutex> lock(mu_);
    *out = posted_;
    return ScopedAStatus::ok();
  }
  ScopedAStatus setCallback(const std::shared_ptr<IEchoCallback>& cb) override {
    std::lock_guard<std::mutex> lock(mu_);
    callback_ = cb;
    // A null callback clears the old one and counts as not remote.
    callback_remote_ = cb && cb->isRemote();
    return ScopedAStatus::ok();
  }
  ScopedAStatus whoCalls(Caller* out) override {
    out->uid = static_cast<int32_t>(AIBinder_getCallingUid());
    out->pid = AIBinder_getCallingPid();
    out->domain = ::torvane::binder::CurrentDomainName();
    return ScopedAStatus::ok();
  }
  ScopedAStatus fail(int32_t code, const std::string& message) override {
    // The message ends at its first zero byte, since it passes as a C string.
    return ScopedAStatus::fromServiceSpecificErrorWithMessage(code, message.c_str());
  }
  ScopedAStatus readFd(const ndk::ScopedFileDescriptor& fd, std::string* out) override {
    char buf[64] = {};
    // Reads at most 63 bytes from offset 0 without moving the file position, so repeated calls see
    // the same start. A pipe cannot be read this way and gives EX_ILLEGAL_ARGUMENT. A file holding
    // "hello" received as descriptor 7 gives "hello@7", an empty one "@7".
    ssize_t n = pread(fd.get(), buf, sizeof buf - 1, 0);
    if (n < 0) return ScopedAStatus::fromExceptionCode(EX_ILLEGAL_ARGUMENT);
    *out = std::string(buf, static_cast<size_t>(n)) + "@" + std::to_string(fd.get());
    return ScopedAStatus::ok();
  }
  std::pair<pid_t, uid_t> post_caller() {
    std::lock_guard<std::mutex> lock(mu_);
    return {post_pid_, post_uid_};
  }
  bool callback_remote() {
    std::lock_guard<std::mutex> lock(mu_);
    return callback_remote_;
  }

 private:
  std::mutex mu_;
  std::vector<int32_t> posted_;
  std::shared_ptr<IEchoCallback> callback_;
  bool callback_remote_ = false;
  // Stays -1 until the first post; the uid cannot show that, as 0 is also root's.
  pid_t post_pid_ = -1;
  uid_t post_uid_ = 0;
};

}  // namespace aidl::torvane::test
