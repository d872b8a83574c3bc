// Reads one COW file: validates its header, has the parser of its version
// build the operation table, computes the merge order and serves iteration
// and data reads. Clones share the parsed tables and read through their own
// descriptor.
#pragma once

#include <android-base/unique_fd.h>
#include <stdint.h>

#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "snapshot/cow/cow_decompress.h"
#include "snapshot/cow/cow_format.h"
#include "snapshot/cow/parser_base.h"

namespace torvane::snapshot {

class ICowOpIter {
 public:
  virtual ~ICowOpIter() = default;
  virtual bool AtEnd() = 0;
  virtual const CowOperationV3* Get() = 0;
  virtual void Next() = 0;
  virtual bool AtBegin() = 0;
  virtual void Prev() = 0;
};

class ICowReader {
 public:
  using FileDescriptor = android::base::unique_fd;

  virtual ~ICowReader() = default;
  virtual const CowHeaderV3& GetHeader() const = 0;
  virtual bool GetFooter(CowFooter* footer) = 0;
  virtual bool VerifyMergeOps() = 0;
  virtual bool GetLastLabel(uint64_t* label) = 0;
  virtual std::unique_ptr<ICowOpIter> GetOpIter(bool merge_progress) = 0;
  virtual std::unique_ptr<ICowOpIter> GetRevMergeOpIter(bool ignore_progress) = 0;
  virtual std::unique_ptr<ICowOpIter> GetMergeOpIter(bool ignore_progress) = 0;
  // Uncompressed data of a replace or xor operation: the count placed in
  // buffer, or -1.
  virtual ssize_t ReadData(const CowOperationV3* op, void* buffer, size_t buffer_size,
                           size_t ignore_bytes = 0) = 0;
  // Byte offset of the operation's source in the source device.
  virtual bool GetSourceOffset(const CowOperationV3* op, uint64_t* source_offset) = 0;
};

// Reads and validates the header; fields beyond its header_size read as 0.
bool ReadCowHeader(android::base::borrowed_fd fd, CowHeaderV3* header);

class CowReader final : public ICowReader {
 public:
  // Order of the operations that the merge-order data does not list:
  // descending block numbers by default, ascending for the userspace merge.
  enum ReaderFlags { kDefaultOrder = 0, kUserspaceMergeOrder = 1 };

  // In merge mode the operation vector itself is rebuilt in merge order,
  // without metadata operations.
  explicit CowReader(ReaderFlags reader_flag = kDefaultOrder, bool is_merge = false);

  // Parses through fd, which the caller keeps open. With a label, stops
  // there and skips merge preparation.
  bool Parse(android::base::borrowed_fd fd, std::optional<uint64_t> label = {});
  // Used on a clone: takes ownership of fd and re-reads the header.
  bool InitForMerge(android::base::unique_fd&& fd);
  std::unique_ptr<CowReader> CloneCowReader();

  const CowHeaderV3& GetHeader() const override { return header_; }
  bool GetFooter(CowFooter* footer) override;
  bool VerifyMergeOps() override;
  bool GetLastLabel(uint64_t* label) override;
  std::unique_ptr<ICowOpIter> GetOpIter(bool merge_progress = false) override;
  std::unique_ptr<ICowOpIter> GetRevMergeOpIter(bool ignore_progress = false) override;
  std::unique_ptr<ICowOpIter> GetMergeOpIter(bool ignore_progress = false) override;
  ssize_t ReadData(const CowOperationV3* op, void* buffer, size_t buffer_size,
                   size_t ignore_bytes = 0) override;
  bool GetSourceOffset(const CowOperationV3* op, uint64_t* source_offset) override;

  bool GetRawBytes(const CowOperationV3* op, void* buffer, size_t len, size_t* read);
  bool GetRawBytes(uint64_t offset, void* buffer, size_t len, size_t* read);

  // The header a merge commit updates (num_merge_ops) before writing it
  // back; the operation tables are not affected.
  CowHeaderV3& header_for_update() { return header_; }

  uint32_t GetMaxCompressionSize() const;
  uint64_t get_num_total_data_ops() const { return num_total_data_ops_; }
  uint64_t get_num_ordered_ops_to_merge() const { return num_ordered_ops_to_merge_; }
  uint64_t merge_op_start() const { return merge_op_start_; }
  uint64_t fd_size() const { return fd_size_; }

 private:
  bool PrepMergeOps();
  bool ReadMergeOrderV2(std::vector<uint32_t>* merge_op_blocks, std::vector<uint32_t>* other_ops,
                        std::unordered_map<uint32_t, int>* block_map);
  bool ReadMergeOrderV3(std::vector<uint32_t>* merge_op_blocks, std::vector<uint32_t>* other_ops,
                        std::unordered_map<uint32_t, int>* block_map);
  void DropReadCache();
  bool CheckMergeOrder(const std::vector<uint32_t>& merge_order,
                       const std::unordered_map<uint32_t, int>& block_map);

  android::base::unique_fd owned_fd_;
  android::base::borrowed_fd fd_;
  CowHeaderV3 header_;
  std::optional<CowFooter> footer_;
  uint64_t fd_size_;
  std::optional<uint64_t> last_label_;
  std::shared_ptr<std::vector<CowOperationV3>> ops_;
  uint64_t merge_op_start_{};
  std::shared_ptr<std::vector<int>> block_pos_index_;
  uint64_t num_total_data_ops_{};
  uint64_t num_ordered_ops_to_merge_{};
  std::shared_ptr<XorDataMap> xor_data_loc_;
  ReaderFlags reader_flag_;
  bool is_merge_{};

  // Sequential reads of the data behind the scratch area.
  static constexpr size_t kReadCacheSize = 128 * 1024;
  static constexpr uint64_t kReadCacheMaxGap = 16 * 1024;
  std::unique_ptr<uint8_t[]> cache_;
  uint64_t cache_offset_ = 0;
  size_t cache_len_ = 0;
  uint64_t last_read_end_ = UINT64_MAX;

  // One decompressor per compression kind, made on first use and reused by
  // every ReadData of this reader (a reader serves one thread at a time;
  // clones get their own).
  IDecompressor* Decompressor(uint32_t kind);
  std::unique_ptr<IDecompressor> decompressors_[kCowCompressZstd + 1];
};

}  // namespace torvane::snapshot
