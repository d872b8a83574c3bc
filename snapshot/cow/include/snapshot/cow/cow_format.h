// On-disk records of COW files (versions 1, 2 and 3), the operation and
// compression numbering, the scratch-area layout and the text forms used in
// log messages. Every record is packed and little-endian.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <ostream>

namespace torvane::snapshot {

static constexpr uint64_t kCowMagicNumber = 0x436f77634f572121ULL;
static constexpr uint32_t kCowVersionMajor = 2;
static constexpr uint32_t kCowVersionMinor = 0;
static constexpr uint32_t kMinCowVersion = 1;
static constexpr uint32_t kMaxCowVersion = 3;
static constexpr uint32_t kBlockSize = 4096;
// Scratch area size assumed when the header's buffer_size is 0.
static constexpr uint64_t kDefaultCowBufferSize = 2 * 1024 * 1024;

struct CowHeaderPrefix {
  uint64_t magic;
  uint16_t major_version;
  uint16_t minor_version;
  uint16_t header_size;  // size of the header stored in the file
} __attribute__((packed));

// Versions 1 and 2.
struct CowHeader {
  CowHeaderPrefix prefix;
  uint16_t footer_size;
  uint16_t op_size;
  uint32_t block_size;
  uint32_t cluster_ops;  // 0: no clusters
  uint64_t num_merge_ops;
  uint32_t buffer_size;  // scratch area behind the header
} __attribute__((packed));

// Version 3, and the in-memory header of every version (fields beyond the
// stored header_size read as 0).
struct CowHeaderV3 {
  CowHeaderPrefix prefix;
  uint16_t footer_size;
  uint16_t op_size;
  uint32_t block_size;
  uint32_t cluster_ops;
  uint64_t num_merge_ops;
  uint32_t buffer_size;
  uint64_t sequence_data_count;
  uint32_t resume_point_count;
  uint32_t resume_point_max;
  uint64_t op_count;
  uint64_t op_count_max;
  uint32_t compression_algorithm;
  uint32_t max_compression_size;
} __attribute__((packed));

enum CowOperationType : uint8_t {
  kCowCopyOp = 1,
  kCowReplaceOp = 2,
  kCowZeroOp = 3,
  kCowLabelOp = 4,
  kCowClusterOp = 5,
  kCowXorOp = 6,
  kCowSequenceOp = 7,
  kCowFooterOp = 255,
};

enum CowCompression : uint8_t {
  kCowCompressNone = 0,
  kCowCompressGz = 1,
  kCowCompressBrotli = 2,
  kCowCompressLz4 = 3,
  kCowCompressZstd = 4,
};

// Versions 1 and 2.
struct CowOperationV2 {
  uint8_t type;
  uint8_t compression;
  uint16_t data_length;
  uint64_t new_block;
  uint64_t source;
} __attribute__((packed));

static constexpr uint64_t kCowOpSourceInfoDataMask = (1ULL << 48) - 1;
static constexpr uint64_t kCowOpSourceInfoCompressionBit = 57;
static constexpr uint64_t kCowOpSourceInfoCompressionMask = 0x7;
static constexpr uint64_t kCowOpSourceInfoTypeBit = 60;
static constexpr uint64_t kCowOpSourceInfoTypeMask = 0xf;

// Version 3 on disk, and the in-memory form of every version.
struct CowOperationV3 {
  uint32_t data_length;
  uint32_t new_block;
  uint64_t source_info_;

  uint64_t source() const { return source_info_ & kCowOpSourceInfoDataMask; }
  void set_source(uint64_t source) {
    source_info_ = (source_info_ & ~kCowOpSourceInfoDataMask) | (source & kCowOpSourceInfoDataMask);
  }
  uint8_t type() const {
    return static_cast<uint8_t>((source_info_ >> kCowOpSourceInfoTypeBit) & kCowOpSourceInfoTypeMask);
  }
  void set_type(uint8_t type) {
    source_info_ = (source_info_ & ~(kCowOpSourceInfoTypeMask << kCowOpSourceInfoTypeBit)) |
                   ((static_cast<uint64_t>(type) & kCowOpSourceInfoTypeMask) << kCowOpSourceInfoTypeBit);
  }
  uint8_t compression_factor() const {
    return static_cast<uint8_t>((source_info_ >> kCowOpSourceInfoCompressionBit) &
                                kCowOpSourceInfoCompressionMask);
  }
  void set_compression_factor(uint8_t factor) {
    source_info_ =
        (source_info_ & ~(kCowOpSourceInfoCompressionMask << kCowOpSourceInfoCompressionBit)) |
        ((static_cast<uint64_t>(factor) & kCowOpSourceInfoCompressionMask) << kCowOpSourceInfoCompressionBit);
  }
} __attribute__((packed));

// The footer operation: a version-2 operation whose type is kCowFooterOp.
struct CowFooterOperation {
  uint8_t type;
  uint8_t compression;
  uint16_t data_length;
  uint64_t ops_size;  // bytes of all operations before the footer
  uint64_t num_ops;   // count of operations before the footer
} __attribute__((packed));

struct CowFooterData {
  uint8_t unused[64];
} __attribute__((packed));

struct CowFooter {
  CowFooterOperation op;
  CowFooterData unused;
} __attribute__((packed));

struct ResumePoint {
  uint64_t label;
  uint64_t op_index;  // operations valid when the writer reached label
} __attribute__((packed));

// One entry of the scratch area's metadata list.
struct ScratchBlockRecord {
  uint64_t new_block;
  uint64_t source;  // byte offset of the block's copy, from the start of the COW file
} __attribute__((packed));

// The byte at the start of the scratch area.
enum BufferState : uint8_t {
  kBufferStateNone = 0,
  kBufferStateMergeComplete = 1,  // the window has been merged
  kBufferStateReadAheadDone = 2,  // the window has been written and flushed
};

static_assert(sizeof(CowHeaderPrefix) == 14);
static_assert(offsetof(CowHeaderPrefix, magic) == 0);
static_assert(offsetof(CowHeaderPrefix, major_version) == 8);
static_assert(offsetof(CowHeaderPrefix, minor_version) == 10);
static_assert(offsetof(CowHeaderPrefix, header_size) == 12);

static_assert(sizeof(CowHeader) == 38);
static_assert(offsetof(CowHeader, footer_size) == 14);
static_assert(offsetof(CowHeader, op_size) == 16);
static_assert(offsetof(CowHeader, block_size) == 18);
static_assert(offsetof(CowHeader, cluster_ops) == 22);
static_assert(offsetof(CowHeader, num_merge_ops) == 26);
static_assert(offsetof(CowHeader, buffer_size) == 34);

static_assert(sizeof(CowHeaderV3) == 78);
static_assert(offsetof(CowHeaderV3, footer_size) == 14);
static_assert(offsetof(CowHeaderV3, op_size) == 16);
static_assert(offsetof(CowHeaderV3, block_size) == 18);
static_assert(offsetof(CowHeaderV3, cluster_ops) == 22);
static_assert(offsetof(CowHeaderV3, num_merge_ops) == 26);
static_assert(offsetof(CowHeaderV3, buffer_size) == 34);
static_assert(offsetof(CowHeaderV3, sequence_data_count) == 38);
static_assert(offsetof(CowHeaderV3, resume_point_count) == 46);
static_assert(offsetof(CowHeaderV3, resume_point_max) == 50);
static_assert(offsetof(CowHeaderV3, op_count) == 54);
static_assert(offsetof(CowHeaderV3, op_count_max) == 62);
static_assert(offsetof(CowHeaderV3, compression_algorithm) == 70);
static_assert(offsetof(CowHeaderV3, max_compression_size) == 74);

static_assert(sizeof(CowOperationV2) == 20);
static_assert(offsetof(CowOperationV2, type) == 0);
static_assert(offsetof(CowOperationV2, compression) == 1);
static_assert(offsetof(CowOperationV2, data_length) == 2);
static_assert(offsetof(CowOperationV2, new_block) == 4);
static_assert(offsetof(CowOperationV2, source) == 12);

static_assert(sizeof(CowOperationV3) == 16);
static_assert(offsetof(CowOperationV3, data_length) == 0);
static_assert(offsetof(CowOperationV3, new_block) == 4);
static_assert(offsetof(CowOperationV3, source_info_) == 8);

static_assert(sizeof(CowFooterOperation) == 20);
static_assert(offsetof(CowFooterOperation, ops_size) == 4);
static_assert(offsetof(CowFooterOperation, num_ops) == 12);
static_assert(sizeof(CowFooter) == 84);
static_assert(offsetof(CowFooter, unused) == 20);

static_assert(sizeof(ResumePoint) == 16);
static_assert(offsetof(ResumePoint, label) == 0);
static_assert(offsetof(ResumePoint, op_index) == 8);

static_assert(sizeof(ScratchBlockRecord) == 16);
static_assert(offsetof(ScratchBlockRecord, new_block) == 0);
static_assert(offsetof(ScratchBlockRecord, source) == 8);

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "COW records are read in place as little-endian");

// Text forms used in log messages.
std::ostream& EmitCowTypeString(std::ostream& os, uint8_t type);
std::ostream& operator<<(std::ostream& os, const CowOperationV2& op);
std::ostream& operator<<(std::ostream& os, const CowOperationV3& op);
std::ostream& operator<<(std::ostream& os, const ResumePoint& rp);

bool IsMetadataOp(const CowOperationV3& op);
bool IsOrderedOp(const CowOperationV3& op);

// Uncompressed bytes one operation covers: block_size << compression_factor.
uint32_t CowOpCompressionSize(const CowOperationV3* op, uint32_t block_size);

// Version-2 stream walk: how far the next operation, and the running data
// position, move past an operation.
uint64_t GetNextOpOffset(const CowOperationV2& op, uint32_t cluster_ops);
uint64_t GetNextDataOffset(const CowOperationV2& op, uint32_t cluster_ops);

// Byte offset of io_block inside the uncompressed data of a (multi-block)
// replace operation.
bool GetBlockOffset(const CowOperationV3* op, uint64_t io_block, uint32_t block_size, uint64_t* offset);

}  // namespace torvane::snapshot
