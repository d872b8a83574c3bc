// Read-ahead of a snapshot device whose COW file has ordered (copy and xor)
// operations: stages the source data of the next window of them, in merge
// order, in the scratch area and flushes it before the merge worker may
// overwrite any base block of that window.
#pragma once

#include <android-base/unique_fd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "handler/snapshot_handler.h"
#include "merge/io_ring.h"

namespace torvane {
namespace snapshot {

class ReadAhead {
 public:
  ReadAhead(const std::string& cow_device, const std::string& backing_device, const std::string& misc_name,
            SnapshotHandler* handler, uint32_t cow_op_merge_size);
  bool RunThread();

 private:
  bool InitializeFds();
  bool InitializeBuffer();
  bool InitReader();
  void InitializeIouring();
  bool ReadAheadIOStart();
  bool ReadAheadSyncIO();
  bool ReadAheadAsyncIO();
  int PrepareNextReadAhead(uint64_t* source_offset, int* pending_ops, std::vector<uint64_t>& blocks,
                           std::vector<const CowOperationV3*>& xor_op_vec);
  bool ApplyXorData(const std::vector<const CowOperationV3*>& xor_op_vec);
  void BuildMetadata();
  bool ReconstructDataFromCow();
  void RewindWindow();
  std::string Prefix() const { return misc_name_ + ": "; }

  // Copies the staged window (records, then blocks) into the scratch area.
  bool PublishWindow();
  uint8_t* read_ahead_buffer_ = nullptr;
  uint8_t* metadata_buffer_ = nullptr;
  std::unique_ptr<ICowOpIter> cowop_iter_;
  std::string cow_device_;
  std::string backing_store_device_;
  std::string misc_name_;
  android::base::unique_fd cow_fd_;      // given to the reader
  android::base::unique_fd scratch_fd_;  // the scratch area's writes
  android::base::unique_fd backing_store_fd_;
  SnapshotHandler* handler_;  // not owned: the handler owns this worker and outlives it
  std::unique_ptr<CowReader> reader_;
  std::vector<uint64_t> blocks_;
  int total_blocks_merged_ = 0;
  std::vector<uint8_t> ra_temp_buffer_;
  std::vector<uint8_t> ra_temp_meta_buffer_;
  uint64_t total_ra_blocks_completed_ = 0;
  bool read_ahead_async_ = false;
  static constexpr int kQueueDepth = 8;
  uint32_t cow_op_merge_size_ = 0;
  std::unique_ptr<IoRing> ring_;
  size_t window_blocks_ = 0;
};

}  // namespace snapshot
}  // namespace torvane
