/*
 * Helpers shared by code that handles COW operations: printing for logs, sorting operation types
 * into classes, and the arithmetic that turns operation fields into sizes and offsets. None of
 * them keeps state or performs I/O. The reader depends on IsMetadataOp and IsOrderedOp to judge a
 * merge order, and on CowOpCompressionSize to tell raw data from compressed data.
 */
#include "snapshot/cow/cow_format.h"

#include <android-base/logging.h>

namespace torvane::snapshot {

std::ostream& EmitCowTypeString(std::ostream& os, uint8_t type) {
  switch (type) {
    case kCowCopyOp:
      return os << "kCowCopyOp";
    case kCowReplaceOp:
      return os << "kCowReplaceOp";
    case kCowZeroOp:
      return os << "kZeroOp";
    case kCowLabelOp:
      return os << "kCowLabelOp";
    case kCowClusterOp:
      return os << "kCowClusterOp";
    case kCowXorOp:
      return os << "kCowXorOp";
    case kCowSequenceOp:
      return os << "kCowSequenceOp";
    case kCowFooterOp:
      return os << "kCowFooterOp";
    default:
      // Without the cast, a uint8_t would be streamed as a character rather than as a number.
      return os << static_cast<unsigned>(type) << "unknown";
  }
}

std::ostream& operator<<(std::ostream& os, const CowOperationV2& op) {
  os << "CowOperationV2(";
  EmitCowTypeString(os, op.type) << ", ";
  switch (op.compression) {
    case kCowCompressNone:
      os << "uncompressed, ";
      break;
    case kCowCompressGz:
      os << "gz, ";
      break;
    case kCowCompressBrotli:
      os << "brotli, ";
      break;
    case kCowCompressLz4:
      os << "lz4, ";
      break;
    case kCowCompressZstd:
      os << "zstd, ";
      break;
    default:
      break;
  }
  os << "data_length:" << op.data_length << ", ";
  os << "new_block:" << op.new_block << ", ";
  os << "source:" << op.source << ")";
  return os;
}

std::ostream& operator<<(std::ostream& os, const CowOperationV3& op) {
  const uint8_t type = op.type();
  os << "CowOperation(";
  EmitCowTypeString(os, type);
  if (type == kCowReplaceOp || type == kCowXorOp || type == kCowSequenceOp) {
    os << ", data_length:" << op.data_length;
  }
  // Each field is printed just for the types listed, so a zero operation shows its new_block and
  // nothing else.
  if (type != kCowClusterOp && type != kCowSequenceOp && type != kCowLabelOp) {
    os << ", new_block:" << op.new_block;
  }
  if (type == kCowXorOp || type == kCowReplaceOp || type == kCowCopyOp) {
    os << ", source:" << op.source();
  } else if (type == kCowClusterOp) {
    os << ", cluster_data:" << op.source();
  }
  os << ")";
  return os;
}

std::ostream& operator<<(std::ostream& os, const ResumePoint& rp) {
  return os << "ResumePoint(" << rp.label << " , " << rp.op_index << ")";
}

bool IsMetadataOp(const CowOperationV3& op) {
  switch (op.type()) {
    case kCowLabelOp:
    case kCowClusterOp:
    case kCowSequenceOp:
      return true;
    default:
      return false;
  }
}

bool IsOrderedOp(const CowOperationV3& op) {
  switch (op.type()) {
    case kCowCopyOp:
    case kCowXorOp:
      return true;
    default:
      return false;
  }
}

// The factor is a power of two: a 4096-byte block with factor 2 gives 4096 << 2 = 16384 bytes.
uint32_t CowOpCompressionSize(const CowOperationV3* op, uint32_t block_size) {
  return block_size << op->compression_factor();
}

// With cluster_ops at 0, a replace or xor operation of 500 data bytes yields 500; with clusters in
// use it yields 0, and the cluster operation supplies the step through its source.
uint64_t GetNextOpOffset(const CowOperationV2& op, uint32_t cluster_ops) {
  if (op.type == kCowClusterOp) {
    return op.source;
  }
  if ((op.type == kCowReplaceOp || op.type == kCowXorOp) && cluster_ops == 0) {
    return op.data_length;
  }
  return 0;
}

uint64_t GetNextDataOffset(const CowOperationV2& op, uint32_t cluster_ops) {
  if (op.type == kCowClusterOp) {
    // Widening before the multiplication keeps the product in 64 bits.
    return static_cast<uint64_t>(cluster_ops) * sizeof(CowOperationV2);
  }
  if (cluster_ops == 0) {
    return sizeof(CowOperationV2);
  }
  return 0;
}

// Finds where io_block starts within the uncompressed data of a replace operation. With new_block
// 100, factor 2 and 4096-byte blocks, the operation covers blocks 100 to 103: block 102 gives
// 8192, and block 104 is refused. On false, *offset is left untouched.
bool GetBlockOffset(const CowOperationV3* op, uint64_t io_block, uint32_t block_size, uint64_t* offset) {
  const uint8_t type = op->type();
  if (type != kCowReplaceOp || io_block < op->new_block) {
    LOG(VERBOSE) << "Invalid IO request for block: " << io_block
                 << " CowOperation: new_block: " << op->new_block;
    return false;
  }
  // Must come before the division below.
  if (block_size == 0) {
    return false;
  }
  const uint64_t blocks = CowOpCompressionSize(op, block_size) / block_size;
  const uint64_t distance = io_block - op->new_block;
  // The distance is held in 32 bits; farther blocks are not served.
  if (distance > UINT32_MAX || distance >= blocks) {
    return false;
  }
  *offset = static_cast<uint32_t>(distance) * static_cast<uint64_t>(block_size);
  return true;
}

}  // namespace torvane::snapshot
