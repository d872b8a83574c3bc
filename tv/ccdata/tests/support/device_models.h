// Models of the caption data devices for tests, installed through the
// platform's character-device seam. Each open handle is an eventfd that the
// model keeps readable while it has input, so the readers' poll runs as on
// the device.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "torvane/chardev.h"

namespace ccdata::testing {

struct Request {
  unsigned long number;
  std::vector<uint8_t> arg;  // the argument's bytes as the caller passed them (before the model answered)
};

class ModelBase : public torvane::chardev::DeviceModel {
 public:
  int Open(int flags) override;
  void Release(int fd) override;
  int Ioctl(int fd, unsigned long request, void* arg) override;
  ssize_t Read(int fd, void* buf, size_t count) override;

  std::vector<Request> Requests() const;
  int opens() const;
  int open_handles() const;
  // Makes every later request with this number fail with errno err.
  void FailRequest(unsigned long number, int err);

 protected:
  // Under mu_. Return the driver's result; -1 with errno set.
  virtual int OnIoctl(unsigned long request, void* arg) = 0;
  virtual ssize_t OnRead(void* buf, size_t count);
  virtual bool HasInput() const = 0;
  virtual size_t ArgSize(unsigned long request) const;
  // Re-arms or clears readability of every handle after input changed. Under mu_.
  void UpdateReadable();

  mutable std::mutex mu_;

 private:
  std::vector<int> fds_;
  std::vector<bool> readable_;
  std::vector<Request> requests_;
  std::vector<std::pair<unsigned long, int>> failures_;
  int opens_ = 0;
};

// "/dev/vbi": reads hand out queued chunks, or, when endless, a rate-driven
// source: each read waits 1 ms and gives up to records_per_read 52-byte
// records, each stamped with a sequence number (first 4 bytes, then its low
// byte repeated).
class VbiModel : public ModelBase {
 public:
  void Push(std::vector<uint8_t> chunk);
  void SetEndless(int records_per_read);
  void SetPace(bool paced);  // endless reads wait 1 ms (the default) or not at all
  uint32_t records_served() const;

 protected:
  int OnIoctl(unsigned long request, void* arg) override;
  ssize_t OnRead(void* buf, size_t count) override;
  bool HasInput() const override;

 private:
  std::deque<std::vector<uint8_t>> chunks_;
  int endless_ = 0;
  bool paced_ = true;
  uint32_t seq_ = 0;
};

// A byte stream of little-endian 32-bit counters 0, 1, 2, ... in reads of
// whatever size is asked (a multiple of 4 bytes); always readable.
class CounterModel : public ModelBase {
 protected:
  int OnIoctl(unsigned long request, void* arg) override;
  ssize_t OnRead(void* buf, size_t count) override;
  bool HasInput() const override { return true; }

 private:
  uint32_t next_ = 0;
};

// "/dev/qvstream_userdata": AVAILABLE_VDECS answers vdecs; READ copies the
// next queued record into the caller's buffer (at most its size) and
// reports the record's length; the word at byte 44 is 1 + the records left,
// or always 2 when busy.
class UserdataModel : public ModelBase {
 public:
  void SetVdecs(int32_t v);
  void PushRecord(std::vector<uint8_t> payload, uint32_t reported_len = 0);
  void SetBusy(bool busy);

 protected:
  int OnIoctl(unsigned long request, void* arg) override;
  bool HasInput() const override;
  size_t ArgSize(unsigned long request) const override;

 private:
  int32_t vdecs_ = 0;
  std::deque<std::pair<std::vector<uint8_t>, uint32_t>> records_;
  bool busy_ = false;
};

// "/dev/mediaproxy": READ writes the next queued message into the request's
// buffer: words 0, 1, 2 and 4, a pattern in bytes 24..71, the payload from
// byte 536 (cut to the buffer).
class MediaproxyModel : public ModelBase {
 public:
  struct Message {
    uint32_t word0, word1, type;
    std::vector<uint8_t> payload;
  };
  void Push(Message m);

 protected:
  int OnIoctl(unsigned long request, void* arg) override;
  bool HasInput() const override;
  size_t ArgSize(unsigned long request) const override;

 private:
  std::deque<Message> messages_;
};

// Installs a model for the life of the guard.
template <typename Model>
class Installed {
 public:
  explicit Installed(std::string path) : path_(std::move(path)), model_(std::make_shared<Model>()) {
    torvane::chardev::InstallModel(path_, model_);
  }
  ~Installed() { torvane::chardev::RemoveModel(path_); }
  Model* operator->() const { return model_.get(); }
  Model& operator*() const { return *model_; }

 private:
  std::string path_;
  std::shared_ptr<Model> model_;
};

}  // namespace ccdata::testing
