// What the echo service's tests share: the interface's names and a callback
// that records the texts it is called back with.
#pragma once

#include <android/binder_auto_utils.h>
#include <torvane/binder_domain.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "echo_interface.h"
#include "echo_service.h"

namespace torvane::binder::echo_test {

using aidl::torvane::test::BnEcho;
using aidl::torvane::test::BnEchoCallback;
using aidl::torvane::test::Caller;
using aidl::torvane::test::EchoService;
using aidl::torvane::test::IEcho;
using aidl::torvane::test::IEchoCallback;
using ndk::ScopedAStatus;
using ndk::SharedRefBase;
using ndk::SpAIBinder;

class RecordingCallback : public BnEchoCallback {
 public:
  // With tag_domain each text is kept as "<text>/<domain it arrived in>".
  explicit RecordingCallback(bool tag_domain = false) : tag_domain_(tag_domain) {}
  ~RecordingCallback() override {
    if (destroyed != nullptr) *destroyed = true;
  }
  ScopedAStatus onEcho(const std::string& text) override {
    std::lock_guard<std::mutex> lock(mu_);
    texts_.push_back(tag_domain_ ? text + "/" + CurrentDomainName() : text);
    return ScopedAStatus::ok();
  }
  std::vector<std::string> Texts() {
    std::lock_guard<std::mutex> lock(mu_);
    return texts_;
  }
  // Set to true when the callback is destroyed.
  std::atomic<bool>* destroyed = nullptr;

 private:
  const bool tag_domain_;
  std::mutex mu_;
  std::vector<std::string> texts_;
};

}  // namespace torvane::binder::echo_test
