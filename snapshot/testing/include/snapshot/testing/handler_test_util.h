// Test helpers of the handler suites: a small version-1/2 COW file builder
// (uncompressed, unclustered) with its expected image, and an in-process
// block server that records every reply part.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "handler/cow_access.h"

namespace torvane::snapshot::testing {

inline std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; i += 4) {
    uint32_t r = rng();
    memcpy(&v[i], &r, std::min<size_t>(4, n - i));
  }
  return v;
}

inline bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& data) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
  close(fd);
  return ok;
}

inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::vector<uint8_t> out;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  uint8_t buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof(buf))) > 0) out.insert(out.end(), buf, buf + n);
  close(fd);
  return out;
}

// One operation of a version-1/2 file. Copy: source is a block of the
// source device; xor: a byte offset into it; replace and xor carry 4096
// bytes of data.
struct V2Op {
  uint8_t type;
  uint64_t new_block;
  uint64_t source = 0;
  std::vector<uint8_t> data;
};

// Writes a version-1/2 COW file: header (38 bytes), scratch area
// (version 2 with buffer_size), then an unclustered operation stream with
// each operation's data behind it, then the footer.
class V2CowBuilder {
 public:
  uint16_t major = 2;
  uint32_t block_size = 4096;
  uint32_t buffer_size = 0;
  uint64_t num_merge_ops = 0;
  std::vector<V2Op> ops;

  void Copy(uint64_t new_block, uint64_t src_block) { ops.push_back({kCowCopyOp, new_block, src_block, {}}); }
  void Zero(uint64_t new_block) { ops.push_back({kCowZeroOp, new_block, 0, {}}); }
  void Replace(uint64_t new_block, std::vector<uint8_t> data) {
    ops.push_back({kCowReplaceOp, new_block, 0, std::move(data)});
  }
  void Xor(uint64_t new_block, uint64_t src_offset, std::vector<uint8_t> data) {
    ops.push_back({kCowXorOp, new_block, src_offset, std::move(data)});
  }

  std::vector<uint8_t> Build() const {
    std::vector<uint8_t> f;
    CowHeader h{};
    h.prefix.magic = kCowMagicNumber;
    h.prefix.major_version = major;
    h.prefix.minor_version = 0;
    h.prefix.header_size = sizeof(CowHeader);
    h.footer_size = sizeof(CowFooter);
    h.op_size = sizeof(CowOperationV2);
    h.block_size = block_size;
    h.cluster_ops = 0;
    h.num_merge_ops = num_merge_ops;
    h.buffer_size = buffer_size;
    Append(&f, &h, sizeof(h));
    if (major >= 2 && buffer_size != 0) f.resize(f.size() + buffer_size, 0);
    for (const V2Op& op : ops) {
      CowOperationV2 o{};
      o.type = op.type;
      o.compression = 0;
      o.data_length = static_cast<uint16_t>(op.data.size());
      o.new_block = op.new_block;
      o.source = op.source;
      if (op.type == kCowReplaceOp) o.source = f.size() + sizeof(o);
      Append(&f, &o, sizeof(o));
      if (!op.data.empty()) Append(&f, op.data.data(), op.data.size());
    }
    CowFooter footer{};
    footer.op.type = kCowFooterOp;
    footer.op.ops_size = ops.size() * sizeof(CowOperationV2);
    footer.op.num_ops = ops.size();
    Append(&f, &footer, sizeof(footer));
    return f;
  }

  // The new image: the base image with every operation applied; copy and
  // xor read the source image.
  std::vector<uint8_t> Expected(const std::vector<uint8_t>& base, const std::vector<uint8_t>& source) const {
    std::vector<uint8_t> img = base;
    for (const V2Op& op : ops) {
      uint8_t* dst = &img[op.new_block * 4096];
      switch (op.type) {
        case kCowCopyOp:
          memcpy(dst, &source[op.source * 4096], 4096);
          break;
        case kCowZeroOp:
          memset(dst, 0, 4096);
          break;
        case kCowReplaceOp:
          memcpy(dst, op.data.data(), 4096);
          break;
        case kCowXorOp:
          for (size_t i = 0; i < 4096; i++) dst[i] = source[op.source + i] ^ op.data[i];
          break;
      }
    }
    return img;
  }

 private:
  static void Append(std::vector<uint8_t>* f, const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    f->insert(f->end(), b, b + n);
  }
};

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
