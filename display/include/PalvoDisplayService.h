// PalvoDisplayService: the display service's binder object. The display
// composer constructs it with its display adapter and publishes it; clients
// send display commands as JSON text ({"cmd": name, parameters...}), each
// turned into one adapter call, and the waiting variant answers
// {"ret": result}. It also hands out the screen-capture and white-board
// buffers as native handles.
//
// The service owns no thread: its methods run on the host's binder threads,
// several at once. The stack of requests in flight is the only shared state.
#pragma once

#include <aidl/vendor/torvane/hardware/palvodisplay2/BnPalvoDisplay.h>
#include <json/json.h>
#include <palvo/DisplayAdapter.h>
#include <pthread.h>

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace aidl::vendor::torvane::hardware::palvodisplay2 {

// A stack under a pthread mutex; each operation holds it.
template <typename T>
class SafeStack {
 public:
  SafeStack() : ok_(pthread_mutex_init(&mutex_, nullptr) == 0) {}
  ~SafeStack() {
    if (ok_) pthread_mutex_destroy(&mutex_);
  }
  SafeStack(const SafeStack&) = delete;
  SafeStack& operator=(const SafeStack&) = delete;

  // Whether the mutex could be made (without it the stack is unguarded).
  bool initialized() const { return ok_; }

  void push(const T& value) {
    Hold hold(this);
    items_.push_back(value);
  }
  // Copies the newest element into `out`; false when empty.
  bool top(T& out) {
    Hold hold(this);
    if (items_.empty()) return false;
    out = items_.back();
    return true;
  }
  // Removes the newest element, if any.
  void pop() {
    Hold hold(this);
    if (!items_.empty()) items_.pop_back();
  }
  size_t size() {
    Hold hold(this);
    return items_.size();
  }
  // In one hold: pushes `value` while fewer than `limit` elements are held;
  // otherwise empties the stack into `drained`, newest first, and returns
  // false.
  bool pushBelow(size_t limit, const T& value, std::vector<T>& drained) {
    Hold hold(this);
    if (items_.size() < limit) {
      items_.push_back(value);
      return true;
    }
    drained.assign(items_.rbegin(), items_.rend());
    items_.clear();
    return false;
  }

 private:
  struct Hold {
    explicit Hold(SafeStack* s) : stack(s) {
      if (stack->ok_) pthread_mutex_lock(&stack->mutex_);
    }
    ~Hold() {
      if (stack->ok_) pthread_mutex_unlock(&stack->mutex_);
    }
    SafeStack* stack;
  };

  pthread_mutex_t mutex_;
  bool ok_;
  std::deque<T> items_;
};

class PalvoDisplayService : public BnPalvoDisplay {
 public:
  // Requests in flight at which the next one is refused.
  static constexpr size_t kRecursionLimit = 10;

  // Without an adapter every command is refused.
  PalvoDisplayService();
  explicit PalvoDisplayService(const std::shared_ptr<palvo::DisplayAdapter>& adapter);
  ~PalvoDisplayService() override;

  binder_status_t dump(int fd, const char** args, uint32_t numArgs) override;
  binder_status_t handleShellCommand(int in, int out, int err, const char** argv, uint32_t argc) override;

  ::ndk::ScopedAStatus sendMessage(const std::string& in_request) override;
  ::ndk::ScopedAStatus sendMessageWaitReply(const std::string& in_request, std::string* out_reply) override;
  ::ndk::ScopedAStatus captureDisplayScreen(
      int64_t in_unused1, int64_t in_unused2,
      ::aidl::android::hardware::common::NativeHandle* out_handle) override;
  ::ndk::ScopedAStatus getWhiteBoardHanle(
      int64_t in_unused1, int64_t in_unused2,
      ::aidl::android::hardware::common::NativeHandle* out_handle) override;

  // Requests in flight (for diagnosis).
  size_t inFlight() { return mStack.size(); }

 protected:
  // The stub's binder, marked to inherit the caller's real-time scheduling.
  ::ndk::SpAIBinder createBinder() override;

 private:
  // Parses and handles one request; false (after one log line) when it was
  // refused or could not be parsed.
  bool handleRequest(const std::string& request, Json::Value& reply);
  bool checkRecursionRecordAndPush(const std::string& request);
  void handleMessage(const Json::Value& request, Json::Value& reply);
  ::ndk::ScopedAStatus handOutBuffer(bool capture, ::aidl::android::hardware::common::NativeHandle* out);

  SafeStack<std::string> mStack;
  std::shared_ptr<palvo::DisplayAdapter> mAdapter;
};

}  // namespace aidl::vendor::torvane::hardware::palvodisplay2
