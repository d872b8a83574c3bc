// A read worker answers one dm-user channel's read requests for a snapshot
// device, block by block, from the COW file, the source device or the base
// device.
#pragma once

#include <android-base/unique_fd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "handler/snapshot_handler.h"

namespace torvane {
namespace snapshot {

// One positioned write of all bytes, retried while interrupted; a short
// write goes on from where it stopped. False (errno set) on failure.
bool WriteAllAt(int fd, const void* data, size_t size, off64_t offset);

// Base of the read and merge workers: their own reader clone and the COW and
// base device descriptors.
class Worker {
 public:
  Worker(const std::string& cow_device, const std::string& misc_name, const std::string& base_path_merge,
         SnapshotHandler* handler);
  virtual ~Worker() = default;

  virtual bool Init();
  virtual void CloseFds() { base_path_merge_fd_ = {}; }

 protected:
  bool InitializeFds();
  bool InitReader();
  std::string Prefix() const { return misc_name_ + ": "; }

  std::unique_ptr<CowReader> reader_;
  std::string misc_name_;
  android::base::unique_fd base_path_merge_fd_;
  SnapshotHandler* handler_;  // not owned: the handler owns this worker and outlives it
  std::string cow_device_;
  std::string base_path_merge_;
  android::base::unique_fd cow_fd_;
};

class ReadWorker : public Worker, public IBlockServer::Delegate {
 public:
  ReadWorker(const std::string& cow_device, const std::string& backing_device, const std::string& misc_name,
             const std::string& base_path_merge, SnapshotHandler* handler,
             std::shared_ptr<IBlockServerOpener> opener, bool direct_read = false);
  ~ReadWorker() override;

  bool Init() override;
  void CloseFds() override;
  bool Run();
  bool RequestSectors(uint64_t sector, uint64_t size) override;

  // Bytes of the reply buffer of one write.
  static constexpr uint32_t kReplySize = 1024 * 1024;

 private:
  using ChunkIter = std::vector<SnapshotHandler::SectorEntry>::const_iterator;

  bool ReadAlignedSector(uint64_t sector, uint64_t size);
  bool ReadUnalignedSector(uint64_t sector, uint64_t size);
  int ReadUnalignedSector(uint64_t sector, uint64_t size, ChunkIter it);
  bool ProcessCowOp(const CowOperationV3* cow_op, void* buffer);
  bool ProcessReplaceOp(const CowOperationV3* cow_op, void* buffer, size_t buffer_size);
  bool ProcessOrderedOp(const CowOperationV3* cow_op, void* buffer);
  bool ReadFromSourceDevice(const CowOperationV3* cow_op, void* buffer);
  bool ProcessXorOp(const CowOperationV3* cow_op, void* buffer);
  bool ReadDataFromBaseDevice(uint64_t sector, void* buffer, size_t read_size);
  // The whole (multi-block) replace operation decompressed into the
  // decompression buffer; reused while the same operation is read.
  bool DecompressWhole(const CowOperationV3* cow_op);
  // A single-block replace operation whose data the file holds
  // uncompressed (read as it is, without a decompressor).
  bool IsStoredRaw(const CowOperationV3& cow_op) const;

  std::string backing_store_device_;
  // The COW file read-only, for uncompressed replace data read in runs.
  android::base::unique_fd cow_data_fd_;
  bool uncompressed_file_ = false;
  bool raw_when_full_ = false;
  android::base::unique_fd backing_store_fd_;
  android::base::unique_fd direct_read_fd_;
  bool direct_read_ = false;
  std::shared_ptr<IBlockServerOpener> block_server_opener_;
  std::unique_ptr<IBlockServer> block_server_;
  std::vector<uint8_t> xor_buffer_;
  // Page-aligned block buffer of O_DIRECT reads (posix_memalign'd).
  struct FreeDeleter {
    void operator()(void* p) const { free(p); }
  };
  std::unique_ptr<void, FreeDeleter> aligned_buffer_;
  std::unique_ptr<uint8_t[]> decompressed_buffer_;
  size_t decompressed_size_ = 0;
  bool SendBufferedIo();

  // Set when a read request reached this worker, and when part of its reply
  // was sent.
  bool request_seen_ = false;
  bool part_sent_ = false;
  // Failures in a row without a read request that end the worker: a gone
  // channel fails at once every time, while refused requests (writes)
  // arrive one by one among the reads.
  static constexpr int kMaxIdleFailures = 16;
  // The operation whose data the decompression buffer holds.
  const CowOperationV3* decompressed_op_ = nullptr;
};

}  // namespace snapshot
}  // namespace torvane
