// Block servers: the daemon's side of a device's request channel.
//
// The handler hands an opener to each of its read workers; each worker opens
// its own server on its own thread and becomes the server's delegate.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>

namespace torvane {
namespace snapshot {

class IBlockServer {
 public:
  class Delegate {
   public:
    virtual ~Delegate() = default;
    // Answers a read of len bytes from sector: fills payload through
    // GetResponseBuffer and sends it with SendBufferedIo as often as needed.
    // True when the whole request was answered.
    virtual bool RequestSectors(uint64_t sector, uint64_t size) = 0;
  };

  virtual ~IBlockServer() = default;

  // Reads and handles exactly one request. False: the caller should stop.
  virtual bool ProcessRequests() = 0;

  // size bytes of payload space of which the first to_write are sent, or
  // null when the response buffer has no room. REQUIRES: to_write <= size.
  virtual void* GetResponseBuffer(uint32_t size, uint32_t to_write) = 0;

  // Writes everything filled since the last write.
  virtual bool SendBufferedIo() = 0;
};

class IBlockServerOpener {
 public:
  virtual ~IBlockServerOpener() = default;
  // A server whose response buffer holds buffer_size bytes of payload, or
  // nothing when the device's control file cannot be opened.
  virtual std::unique_ptr<IBlockServer> Open(IBlockServer::Delegate* delegate, uint32_t buffer_size) = 0;
};

class IBlockServerFactory {
 public:
  virtual ~IBlockServerFactory() = default;
  // Never fails; nothing is opened yet.
  virtual std::shared_ptr<IBlockServerOpener> CreateOpener(const std::string& misc_name) = 0;
};

}  // namespace snapshot
}  // namespace torvane
