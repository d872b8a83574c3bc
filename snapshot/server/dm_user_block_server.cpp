/*
 * Serves a dm-user control descriptor: one call of ProcessRequests reads a request header, lets
 * the delegate fill the response and writes it back. The header is read straight into the front of
 * the BufferSink, so the response reuses the same bytes and only its type changes. The delegate
 * calls back into GetResponseBuffer and SendBufferedIo while ProcessRequest runs. header_response_
 * is set for a new request and cleared by the first successful write, so the header leaves once,
 * ahead of the first payload.
 */
#include "snapshot/dm_user_block_server.h"

#include <android-base/logging.h>
#include <errno.h>
#include <unistd.h>

#include <new>

#include "torvane/dm_user.h"
#include "torvane/paths.h"

namespace torvane {
namespace snapshot {
namespace {

// Reads exactly size bytes; false at end of file (errno ENOTBLK: the device
// has gone) or on error.
bool ReadFully(int fd, void* data, size_t size) {
  auto* p = static_cast<uint8_t*>(data);
  while (size > 0) {
    ssize_t n = read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    // read gives 0 at end of file without setting errno, so a value is set here that
    // ProcessRequests can tell from a real error.
    if (n == 0) errno = ENOTBLK;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Nothing to write is nothing to send: an empty write would reach a
// message-based channel as an empty message.
bool WriteFully(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

void BufferSink::Initialize(uint32_t header_size, uint32_t payload_size) {
  buffer_.reset();
  buffer_offset_ = 0;
  buffer_size_ = 0;
  header_size_ = 0;
  // The sum is taken in 64 bits: a header of 40 with a payload of UINT32_MAX gives 4294967335,
  // which is refused instead of wrapping to 39. The fields are already cleared, so a refusal or a
  // failed allocation leaves an empty sink.
  uint64_t total = uint64_t{header_size} + payload_size;
  if (total > UINT32_MAX) {
    LOG(ERROR) << "Buffer of " << total << " bytes is too large";
    return;
  }
  buffer_.reset(new (std::nothrow) uint8_t[total]());
  if (!buffer_) {
    LOG(ERROR) << "Failed to allocate a buffer of " << total << " bytes";
    return;
  }
  buffer_size_ = static_cast<uint32_t>(total);
  header_size_ = header_size;
}

void* BufferSink::GetPayloadBuffer(uint32_t size) {
  if (!buffer_) return nullptr;
  uint64_t payload = buffer_size_ - header_size_;
  // Compares by subtraction, so a large size cannot overflow; the first test keeps the subtraction
  // from going below zero. With 8192 payload bytes and an offset of 1024, a size of 7168 fits and
  // 7169 gives null.
  if (buffer_offset_ > payload || payload - buffer_offset_ < size) return nullptr;
  return buffer_.get() + header_size_ + buffer_offset_;
}

void* BufferSink::AcquireBuffer(uint32_t size, uint32_t to_write) {
  void* p = GetPayloadBuffer(size);
  if (p != nullptr) buffer_offset_ += to_write;
  return p;
}

void* BufferSink::GetHeaderPtr() {
  if (!buffer_ || header_size_ == 0 || header_size_ > buffer_size_) return nullptr;
  return buffer_.get();
}

void* BufferSink::GetPayloadBufPtr() { return buffer_ ? buffer_.get() + header_size_ : nullptr; }

DmUserBlockServer::DmUserBlockServer(const std::string& device_name, int control_fd, Delegate* delegate,
                                     uint32_t buffer_size)
    : device_name_(device_name), control_fd_(control_fd), delegate_(delegate) {
  buffer_.Initialize(sizeof(dm_user_header), buffer_size);
}

DmUserBlockServer::~DmUserBlockServer() {
  if (control_fd_ >= 0) close(control_fd_);
}

bool DmUserBlockServer::ProcessRequests() {
  dm_user_header* h = header();
  if (h == nullptr) {
    LOG(ERROR) << device_name_ << ": No response buffer";
    return false;
  }
  if (!ReadFully(control_fd_, h, sizeof *h)) {
    if (errno != ENOTBLK) PLOG(ERROR) << device_name_ << ": Control-read failed";
    PLOG(DEBUG) << device_name_ << ": ReadDmUserHeader failed....";
    return false;
  }
  LOG(DEBUG) << device_name_ << ": Daemon: msg->seq: " << h->seq;
  LOG(DEBUG) << device_name_ << ": Daemon: msg->len: " << h->len;
  LOG(DEBUG) << device_name_ << ": Daemon: msg->sector: " << h->sector;
  LOG(DEBUG) << device_name_ << ": Daemon: msg->type: " << h->type;
  LOG(DEBUG) << device_name_ << ": Daemon: msg->flags: " << h->flags;

  if (ProcessRequest(h)) return true;
  if (h->type != DM_USER_RESP_ERROR) SendError();
  // False even when the error response went out, so a caller that stops on false ends after one
  // refused request.
  return false;
}

bool DmUserBlockServer::ProcessRequest(dm_user_header* h) {
  // The type is saved before it is overwritten, as requests and responses share numbers: a write
  // (1) set to DM_USER_RESP_SUCCESS (0) would read as DM_USER_REQ_MAP_READ. Success is set before
  // the delegate runs because its first send takes the header along.
  uint64_t type = h->type;
  h->type = DM_USER_RESP_SUCCESS;
  buffer_.ResetBufferOffset();
  header_response_ = true;
  switch (type) {
    case DM_USER_REQ_MAP_READ:
      return delegate_->RequestSectors(h->sector, h->len);
    case DM_USER_REQ_MAP_WRITE:
      LOG(ERROR) << device_name_ << ": Unexpected write request from dm-user";
      return false;
    default:
      LOG(ERROR) << device_name_ << ": Unexpected request from dm-user: " << type;
      return false;
  }
}

void* DmUserBlockServer::GetResponseBuffer(uint32_t size, uint32_t to_write) {
  return buffer_.AcquireBuffer(size, to_write);
}

bool DmUserBlockServer::SendBufferedIo() { return WriteDmUserPayload(buffer_.GetPayloadBytesWritten()); }

bool DmUserBlockServer::WriteDmUserPayload(uint64_t size) {
  const void* start = header_response_ ? buffer_.GetHeaderPtr() : buffer_.GetPayloadBufPtr();
  // The header sits directly before the payload, so one write can carry both. With a 1 MiB payload
  // area, a read of 1 MiB + 4096 goes out as 1048616 bytes and then 4096.
  uint64_t count = header_response_ ? sizeof(dm_user_header) + size : size;
  if (start == nullptr || count > buffer_.GetBufferSize()) {
    LOG(ERROR) << device_name_ << ": Write to dm-user failed size: " << count
               << ": beyond the response buffer";
    return false;
  }
  if (!WriteFully(control_fd_, start, count)) {
    PLOG(ERROR) << device_name_ << ": Write to dm-user failed size: " << count;
    return false;
  }
  // Both change only after a full write: the next chunk fills the payload area from the front and
  // goes without a header.
  buffer_.ResetBufferOffset();
  header_response_ = false;
  return true;
}

void DmUserBlockServer::SendError() {
  dm_user_header* h = header();
  h->type = DM_USER_RESP_ERROR;
  // Only a response not yet begun can still be refused.
  if (header_response_) WriteDmUserPayload(0);
}

DmUserBlockServerOpener::DmUserBlockServerOpener(const std::string& device_name,
                                                 const std::string& dm_user_path)
    : device_name_(device_name), dm_user_path_(dm_user_path) {}

std::unique_ptr<IBlockServer> DmUserBlockServerOpener::Open(IBlockServer::Delegate* delegate,
                                                            uint32_t buffer_size) {
  int fd = torvane::OpenDmUserControl(torvane::MapPath(dm_user_path_));
  if (fd < 0) {
    PLOG(ERROR) << "Could not open dm-user path: " << dm_user_path_;
    return nullptr;
  }
  return std::make_unique<DmUserBlockServer>(device_name_, fd, delegate, buffer_size);
}

std::shared_ptr<IBlockServerOpener> DmUserBlockServerFactory::CreateOpener(const std::string& device_name) {
  return std::make_shared<DmUserBlockServerOpener>(device_name, "/dev/dm-user/" + device_name);
}

}  // namespace snapshot
}  // namespace torvane
