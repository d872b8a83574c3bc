/*
 * Plays the device side of caption reads for tests: queued or generated input goes in through the
 * push and set methods and comes out through read or ioctl. The base class takes mu_, logs and
 * possibly fails a request, and otherwise hands it to the derived model's hook, then brings the
 * eventfds in line with HasInput. Hooks run with mu_ held and the mutex is not recursive, so they
 * must not call the public methods. Input belongs to the model and not to a handle, so what one
 * handle reads is gone for the others.
 */
#include "device_models.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "ccdataserver/ds_reader.h"

namespace ccdata::testing {

// The handle joins both vectors before UpdateReadable runs, so one opened while input is already
// queued starts out readable. On failure nothing is recorded and opens_ stays as it was.
int ModelBase::Open(int) {
  int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) return -1;
  std::lock_guard<std::mutex> lock(mu_);
  fds_.push_back(fd);
  readable_.push_back(false);
  ++opens_;
  UpdateReadable();
  return fd;
}

// Erases the same index from fds_ and readable_, which must stay parallel. The descriptor itself
// is not closed here, and an unknown fd changes nothing.
void ModelBase::Release(int fd) {
  std::lock_guard<std::mutex> lock(mu_);
  for (size_t i = 0; i < fds_.size(); ++i) {
    if (fds_[i] == fd) {
      fds_.erase(fds_.begin() + i);
      readable_.erase(readable_.begin() + i);
      break;
    }
  }
}

// Tells Ioctl how many bytes it may copy from the caller's argument, so a model whose requests
// take a struct has to override it.
size_t ModelBase::ArgSize(unsigned long request) const {
  return request == VBI_IOC_START ? 0 : sizeof(int32_t);
}

int ModelBase::Ioctl(int, unsigned long request, void* arg) {
  std::lock_guard<std::mutex> lock(mu_);
  // The copy is taken before OnIoctl can write its answer into arg, and before the failure check,
  // so failed requests are logged too. A null arg is logged with no bytes.
  Request r{request, {}};
  if (arg != nullptr) {
    auto* p = static_cast<const uint8_t*>(arg);
    r.arg.assign(p, p + ArgSize(request));
  }
  requests_.push_back(std::move(r));
  // The first entry that matches decides the errno, so a second FailRequest for the same number
  // has no effect. OnIoctl is skipped, which leaves queued input in place.
  for (auto& [number, err] : failures_) {
    if (number == request) {
      errno = err;
      return -1;
    }
  }
  int result = OnIoctl(request, arg);
  UpdateReadable();
  return result;
}

ssize_t ModelBase::Read(int, void* buf, size_t count) {
  std::lock_guard<std::mutex> lock(mu_);
  ssize_t n = OnRead(buf, count);
  UpdateReadable();
  return n;
}

// Default for models that are served through ioctl alone.
ssize_t ModelBase::OnRead(void*, size_t) {
  errno = EINVAL;
  return -1;
}

// Writing 1 raises the eventfd counter from 0 and makes poll report input; reading it back resets
// the counter to 0. readable_ remembers which state a handle is in, so the counter never goes
// above 1 and a single read clears it. If the transfer fails, the flag keeps its old value and the
// next call tries again.
void ModelBase::UpdateReadable() {
  bool want = HasInput();
  for (size_t i = 0; i < fds_.size(); ++i) {
    if (want == readable_[i]) continue;
    uint64_t v = 1;
    if (want) {
      if (write(fds_[i], &v, sizeof(v)) != sizeof(v)) continue;
    } else if (read(fds_[i], &v, sizeof(v)) != sizeof(v)) {
      continue;
    }
    readable_[i] = want;
  }
}

std::vector<Request> ModelBase::Requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

int ModelBase::opens() const {
  std::lock_guard<std::mutex> lock(mu_);
  return opens_;
}

int ModelBase::open_handles() const {
  std::lock_guard<std::mutex> lock(mu_);
  return static_cast<int>(fds_.size());
}

void ModelBase::FailRequest(unsigned long number, int err) {
  std::lock_guard<std::mutex> lock(mu_);
  failures_.push_back({number, err});
}

// --- VbiModel ---

void VbiModel::Push(std::vector<uint8_t> chunk) {
  std::lock_guard<std::mutex> lock(mu_);
  chunks_.push_back(std::move(chunk));
  UpdateReadable();
}

void VbiModel::SetEndless(int endless) {
  std::lock_guard<std::mutex> lock(mu_);
  endless_ = endless;
  UpdateReadable();
}

// Needs no UpdateReadable, since pacing does not change whether there is input.
void VbiModel::SetPace(bool paced) {
  std::lock_guard<std::mutex> lock(mu_);
  paced_ = paced;
}

uint32_t VbiModel::records_served() const {
  std::lock_guard<std::mutex> lock(mu_);
  return seq_;
}

int VbiModel::OnIoctl(unsigned long request, void*) {
  if (request == VBI_IOC_START || request == VBI_IOC_SET_TYPE) return 0;
  errno = ENOTTY;
  return -1;
}

ssize_t VbiModel::OnRead(void* buf, size_t count) {
  // Endless mode comes before the queue: pushed chunks stay untouched until endless_ is back at 0.
  if (endless_ > 0) {
    if (paced_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Whole records only. With endless_ at 4, a 208-byte buffer gets 4 records of 52 bytes, a
    // 100-byte buffer gets 1, and one below 52 bytes gets a result of 0.
    size_t records = std::min<size_t>(count / DS_VBI_RECORD_SIZE, endless_);
    auto* out = static_cast<uint8_t*>(buf);
    for (size_t i = 0; i < records; ++i) {
      uint8_t* rec = out + i * DS_VBI_RECORD_SIZE;
      // The fill must come first, as the sequence number then overwrites its first bytes. Record
      // 300 (0x12c) is filled with 0x2c and starts with the full value 300.
      memset(rec, static_cast<int>(seq_ & 0xff), DS_VBI_RECORD_SIZE);
      memcpy(rec, &seq_, sizeof(seq_));
      ++seq_;
    }
    return static_cast<ssize_t>(records * DS_VBI_RECORD_SIZE);
  }
  if (chunks_.empty()) {
    errno = EAGAIN;
    return -1;
  }
  // One read uses up one chunk, whatever its size. A 100-byte chunk read with a count of 60
  // returns 60 bytes, and the other 40 are dropped with it.
  std::vector<uint8_t> chunk = std::move(chunks_.front());
  chunks_.pop_front();
  size_t n = std::min(count, chunk.size());
  memcpy(buf, chunk.data(), n);
  return static_cast<ssize_t>(n);
}

bool VbiModel::HasInput() const { return endless_ > 0 || !chunks_.empty(); }

// --- CounterModel ---

int CounterModel::OnIoctl(unsigned long, void*) {
  errno = ENOTTY;
  return -1;
}

// Rounds count down to whole words: a count of 10 yields counters 0 and 1 as 8 bytes, and the next
// read starts at 2. memcpy is used because buf need not be aligned.
ssize_t CounterModel::OnRead(void* buf, size_t count) {
  size_t words = count / 4;
  auto* out = static_cast<uint8_t*>(buf);
  for (size_t i = 0; i < words; ++i, ++next_) memcpy(out + 4 * i, &next_, 4);
  return static_cast<ssize_t>(words * 4);
}

// --- UserdataModel ---

void UserdataModel::SetVdecs(int32_t v) {
  std::lock_guard<std::mutex> lock(mu_);
  vdecs_ = v;
}

void UserdataModel::PushRecord(std::vector<uint8_t> payload, uint32_t reported_len) {
  std::lock_guard<std::mutex> lock(mu_);
  // A reported_len of 0 means the real payload size. Another value lets a test announce a length
  // that differs from the bytes copied.
  uint32_t len = reported_len != 0 ? reported_len : static_cast<uint32_t>(payload.size());
  records_.push_back({std::move(payload), len});
  UpdateReadable();
}

void UserdataModel::SetBusy(bool busy) {
  std::lock_guard<std::mutex> lock(mu_);
  busy_ = busy;
  UpdateReadable();
}

size_t UserdataModel::ArgSize(unsigned long request) const {
  return request == USERDATA_IOC_READ ? sizeof(ds_userdata_desc_s) : sizeof(int32_t);
}

int UserdataModel::OnIoctl(unsigned long request, void* arg) {
  switch (request) {
    case USERDATA_IOC_AVAILABLE_VDECS:
      *static_cast<int32_t*>(arg) = vdecs_;
      return 0;
    case USERDATA_IOC_FLUSH_USERDATA:
      return 0;
    // An empty queue is still a success, told apart by a payload_len of 0. The copy is cut to
    // buf_size, while payload_len keeps the length stored with the record.
    case USERDATA_IOC_READ: {
      auto* desc = static_cast<ds_userdata_desc_s*>(arg);
      desc->word = 0x55;
      desc->driver[0] = 0xa1;
      if (records_.empty()) {
        desc->payload_len = 0;
        desc->driver[6] = busy_ ? 2 : 0;
        return 0;
      }
      auto [payload, len] = std::move(records_.front());
      records_.pop_front();
      auto* dst = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(desc->buf_addr));
      if (!payload.empty()) memcpy(dst, payload.data(), std::min<size_t>(payload.size(), desc->buf_size));
      desc->payload_len = len;
      // The count is taken after the pop, so it includes the record just returned: three queued
      // records report 3, 2 and 1, and a further read reports 0.
      desc->driver[6] = busy_ ? 2 : static_cast<uint32_t>(1 + records_.size());
      return 0;
    }
    default:
      errno = ENOTTY;
      return -1;
  }
}

// Busy alone makes the handles readable, so a reader can be woken and find no record.
bool UserdataModel::HasInput() const { return busy_ || !records_.empty(); }

// --- MediaproxyModel ---

void MediaproxyModel::Push(Message m) {
  std::lock_guard<std::mutex> lock(mu_);
  messages_.push_back(std::move(m));
  UpdateReadable();
}

size_t MediaproxyModel::ArgSize(unsigned long request) const {
  return request == MEDIAPROXY_IOC_READ ? sizeof(ds_mediaproxy_req_s) : sizeof(int32_t);
}

int MediaproxyModel::OnIoctl(unsigned long request, void* arg) {
  // Other requests succeed without touching arg or the queue.
  if (request != MEDIAPROXY_IOC_READ) return 0;
  if (messages_.empty()) {
    errno = EAGAIN;
    return -1;
  }
  Message m = std::move(messages_.front());
  messages_.pop_front();
  auto* req = static_cast<ds_mediaproxy_req_s*>(arg);
  auto* dst = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(req->buf_addr));
  // Clears the whole header first, so bytes 20..23 and those from 72 up to the payload read as
  // zero once the words and the pattern are in.
  memset(dst, 0, DS_MEDIAPROXY_PAYLOAD_OFFSET);
  uint32_t len = static_cast<uint32_t>(m.payload.size());
  // The length word holds the full payload size even when the copy below is cut to the buffer.
  uint32_t words[5] = {m.word0, m.word1, m.type, 0x77, len};
  memcpy(dst, words, sizeof(words));
  for (int i = 24; i < 72; ++i) dst[i] = static_cast<uint8_t>(i);
  size_t room = req->buf_size - DS_MEDIAPROXY_PAYLOAD_OFFSET;
  if (!m.payload.empty()) {
    memcpy(dst + DS_MEDIAPROXY_PAYLOAD_OFFSET, m.payload.data(), std::min<size_t>(room, m.payload.size()));
  }
  return 0;
}

bool MediaproxyModel::HasInput() const { return !messages_.empty(); }

}  // namespace ccdata::testing
