// An in-process block server for the handler suites: it serves the read
// requests handed to it and records every reply part.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "handler/cow_access.h"

namespace torvane::snapshot::testing {

// A block server that serves a list of read requests handed to it and
// records every reply part.
class RecordingBlockServer : public IBlockServer {
 public:
  struct Request {
    uint64_t sector;
    uint64_t size;
    bool write = false;  // refused without reaching the delegate
  };

  RecordingBlockServer(IBlockServer::Delegate* delegate, uint32_t size)
      : delegate_(delegate), buffer_(size), capacity_(size) {}

  bool ProcessRequests() override {
    Request r;
    {
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, [&] { return closed_ || !pending_.empty(); });
      if (pending_.empty()) return false;
      r = pending_.front();
      pending_.pop_front();
    }
    fill_ = 0;
    bool ok = !r.write && delegate_->RequestSectors(r.sector, r.size);
    std::lock_guard<std::mutex> lock(mu_);
    results_.push_back(ok);
    done_cv_.notify_all();
    return ok;
  }
  void* GetResponseBuffer(uint32_t size, uint32_t to_write) override {
    if (fill_ + size > capacity_) return nullptr;
    void* p = &buffer_[fill_];
    fill_ += to_write;
    return p;
  }
  bool SendBufferedIo() override {
    std::lock_guard<std::mutex> lock(mu_);
    sends_.emplace_back(buffer_.begin(), buffer_.begin() + fill_);
    fill_ = 0;
    return true;
  }
  // Test side.
  void Push(uint64_t sector, uint64_t size, bool write = false) {
    std::lock_guard<std::mutex> lock(mu_);
    pending_.push_back({sector, size, write});
    cv_.notify_all();
  }
  void Close() {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }
  bool WaitResults(size_t n) {
    std::unique_lock<std::mutex> lock(mu_);
    return done_cv_.wait_for(lock, std::chrono::seconds(60), [&] { return results_.size() >= n; });
  }
  std::vector<std::vector<uint8_t>> Sends() {
    std::lock_guard<std::mutex> lock(mu_);
    return sends_;
  }
  std::vector<bool> Results() {
    std::lock_guard<std::mutex> lock(mu_);
    return results_;
  }
  void ClearSends() {
    std::lock_guard<std::mutex> lock(mu_);
    sends_.clear();
  }
  // Serves one request on the calling thread: for tests that drive a
  // worker directly.
  bool Serve(uint64_t sector, uint64_t size) {
    fill_ = 0;
    return delegate_->RequestSectors(sector, size);
  }

 private:
  IBlockServer::Delegate* delegate_;
  std::vector<uint8_t> buffer_;
  size_t capacity_;
  size_t fill_ = 0;
  std::mutex mu_;
  std::condition_variable cv_, done_cv_;
  std::deque<Request> pending_;
  std::vector<bool> results_;
  std::vector<std::vector<uint8_t>> sends_;
  bool closed_ = false;
};

// Opens recording servers until the device is removed. The servers stay
// alive (for the test to inspect) after the worker dropped them.
class RecordingOpener : public IBlockServerOpener {
 public:
  std::unique_ptr<IBlockServer> Open(IBlockServer::Delegate* delegate, uint32_t buffer_size) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (removed_) return nullptr;
    auto s = std::make_shared<RecordingBlockServer>(delegate, buffer_size);
    servers_.push_back(s);
    return std::make_unique<Handle>(s);
  }
  // Closes every server and refuses new ones.
  void Remove() {
    std::lock_guard<std::mutex> lock(mu_);
    removed_ = true;
    for (auto& s : servers_) s->Close();
  }
  size_t Opened() {
    std::lock_guard<std::mutex> lock(mu_);
    return servers_.size();
  }
  // Every server opened, in order.
  std::vector<RecordingBlockServer*> servers() {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<RecordingBlockServer*> out;
    for (auto& s : servers_) out.push_back(s.get());
    return out;
  }

 private:
  // What the worker owns: a handle on a server the opener keeps.
  class Handle : public IBlockServer {
   public:
    explicit Handle(std::shared_ptr<RecordingBlockServer> s) : s_(std::move(s)) {}
    ~Handle() override { s_->Close(); }
    bool ProcessRequests() override { return s_->ProcessRequests(); }
    void* GetResponseBuffer(uint32_t size, uint32_t to_write) override {
      return s_->GetResponseBuffer(size, to_write);
    }
    bool SendBufferedIo() override { return s_->SendBufferedIo(); }

   private:
    std::shared_ptr<RecordingBlockServer> s_;
  };

  std::mutex mu_;
  std::vector<std::shared_ptr<RecordingBlockServer>> servers_;
  bool removed_ = false;
};

}  // namespace torvane::snapshot::testing
