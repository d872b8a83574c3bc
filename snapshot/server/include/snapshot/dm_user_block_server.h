// The dm-user block server: reads the kernel's requests from a device's
// control file ("/dev/dm-user/<name>") one at a time, hands reads to its
// delegate and writes the responses back.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>

#include "snapshot/block_server.h"

namespace torvane {
namespace snapshot {

// Request and response header on the control file, in the machine's byte order.
struct dm_user_header {
  uint64_t seq;     // request sequence number, echoed
  uint64_t type;    // request: DM_USER_REQ_*; response: DM_USER_RESP_*
  uint64_t flags;   // echoed
  uint64_t sector;  // first 512-byte sector, echoed
  uint64_t len;     // length in bytes, echoed
};
static_assert(sizeof(dm_user_header) == 40);
static_assert(__builtin_offsetof(dm_user_header, seq) == 0);
static_assert(__builtin_offsetof(dm_user_header, type) == 8);
static_assert(__builtin_offsetof(dm_user_header, flags) == 16);
static_assert(__builtin_offsetof(dm_user_header, sector) == 24);
static_assert(__builtin_offsetof(dm_user_header, len) == 32);

inline constexpr uint64_t DM_USER_REQ_MAP_READ = 0;
inline constexpr uint64_t DM_USER_REQ_MAP_WRITE = 1;
inline constexpr uint64_t DM_USER_RESP_SUCCESS = 0;
inline constexpr uint64_t DM_USER_RESP_ERROR = 1;

// A response buffer: a header area followed by a payload area, filled from
// the front. The merge worker and read-ahead use it as a plain buffer.
class BufferSink {
 public:
  // Allocates header_size + payload_size zero bytes, replacing any earlier
  // buffer; the fill offset is 0.
  void Initialize(uint32_t header_size, uint32_t payload_size);

  // The address at the fill offset, advancing the offset by to_write; null
  // (no advance) when fewer than size payload bytes remain or there is no
  // buffer. REQUIRES: to_write <= size.
  void* AcquireBuffer(uint32_t size, uint32_t to_write);
  void* AcquireBuffer(uint32_t size) { return AcquireBuffer(size, size); }

  // The address at the fill offset, or null when fewer than size bytes
  // remain; never advances.
  void* GetPayloadBuffer(uint32_t size);

  // The header area, or null when there is none.
  void* GetHeaderPtr();
  void* GetPayloadBufPtr();

  uint64_t GetPayloadBytesWritten() const { return buffer_offset_; }
  void ResetBufferOffset() { buffer_offset_ = 0; }
  uint32_t GetBufferSize() const { return buffer_size_; }

 private:
  std::unique_ptr<uint8_t[]> buffer_;
  uint64_t buffer_offset_ = 0;
  uint32_t buffer_size_ = 0;  // header area + payload area
  uint32_t header_size_ = 0;
};

class DmUserBlockServer : public IBlockServer {
 public:
  // Serves the control descriptor control_fd (owned from now on).
  DmUserBlockServer(const std::string& device_name, int control_fd, Delegate* delegate, uint32_t buffer_size);
  ~DmUserBlockServer() override;
  DmUserBlockServer(const DmUserBlockServer&) = delete;
  DmUserBlockServer& operator=(const DmUserBlockServer&) = delete;

  bool ProcessRequests() override;
  void* GetResponseBuffer(uint32_t size, uint32_t to_write) override;
  bool SendBufferedIo() override;

 private:
  bool ProcessRequest(dm_user_header* header);
  bool WriteDmUserPayload(uint64_t size);
  void SendError();
  dm_user_header* header() { return static_cast<dm_user_header*>(buffer_.GetHeaderPtr()); }

  std::string device_name_;
  int control_fd_;
  Delegate* delegate_;
  BufferSink buffer_;
  bool header_response_ = false;
};

class DmUserBlockServerOpener : public IBlockServerOpener {
 public:
  DmUserBlockServerOpener(const std::string& device_name, const std::string& dm_user_path);
  std::unique_ptr<IBlockServer> Open(IBlockServer::Delegate* delegate, uint32_t buffer_size) override;

  const std::string& device_name() const { return device_name_; }
  const std::string& dm_user_path() const { return dm_user_path_; }

 private:
  const std::string device_name_;
  const std::string dm_user_path_;
};

class DmUserBlockServerFactory : public IBlockServerFactory {
 public:
  // The opener of "/dev/dm-user/" followed by the name.
  std::shared_ptr<IBlockServerOpener> CreateOpener(const std::string& device_name) override;
};

}  // namespace snapshot
}  // namespace torvane
