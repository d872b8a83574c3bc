/*
 * Turns a version-3 header and the file behind it into an in-memory operation table and a map from
 * xor blocks to the file positions of their data. Parse checks the header fields, then decides how
 * many operations to load: op_count, or the index held by the resume point of the requested label.
 * ParseOps reads that many records and walks them with a running data position. The header, file
 * size and resume points are kept in members as Parse goes on, while the table and the map are
 * stored after the walk has succeeded, so Translate belongs after a Parse that returned true.
 */
#include "snapshot/cow/parser_v3.h"

#include <android-base/file.h>
#include <android-base/logging.h>
#include <unistd.h>

#include <sstream>

namespace torvane::snapshot {

using android::base::borrowed_fd;

// Adds up the regions in file order: header, buffer, sequence data, resume points, operations. The
// last two use their reserved maximum, so free slots count as well. With a 78-byte header, a
// buffer of 4096, 2 sequence entries and 3 resume points, operation 0 is at 78 + 4096 + 8 + 48 =
// 4230. Passing op_count_max gives the end of the table, where operation data begins.
uint64_t GetOpOffset(uint32_t op_index, const CowHeaderV3& header) {
  return header.prefix.header_size + static_cast<uint64_t>(header.buffer_size) +
         header.sequence_data_count * sizeof(uint32_t) +
         static_cast<uint64_t>(header.resume_point_max) * sizeof(ResumePoint) +
         static_cast<uint64_t>(op_index) * sizeof(CowOperationV3);
}

namespace {

// Counts are used as 32-bit values; with them in range no offset of the
// layout can overflow 64 bits.
bool CheckLayout(const CowHeaderV3& header, uint64_t fd_size) {
  // A zero block size would make each unit in ParseOps 0, and the max_compression_size check there
  // would let it through.
  if (header.block_size == 0) {
    LOG(ERROR) << "Invalid block size in COW header: 0";
    return false;
  }
  if (header.sequence_data_count > UINT32_MAX) {
    LOG(ERROR) << "Sequence data count out of range: " << header.sequence_data_count;
    return false;
  }
  // Without this bound a maximum of 1 << 32 would be cut to 0 by the cast below, and the table
  // would seem to end where it starts.
  if (header.op_count_max > UINT32_MAX) {
    LOG(ERROR) << "Op count max out of range: " << header.op_count_max;
    return false;
  }
  if (header.op_count > header.op_count_max) {
    LOG(ERROR) << "Op count " << header.op_count << " exceeds op count max " << header.op_count_max;
    return false;
  }
  if (header.resume_point_count > header.resume_point_max) {
    LOG(ERROR) << "Resume point count " << header.resume_point_count << " exceeds resume point max "
               << header.resume_point_max;
    return false;
  }
  // The whole reserved table must lie in the file, unused slots included. Equality passes: such a
  // file has no operation data.
  const uint64_t data_offset = GetOpOffset(static_cast<uint32_t>(header.op_count_max), header);
  if (data_offset > fd_size) {
    LOG(ERROR) << "COW file of " << fd_size << " bytes too small for its op table ending at " << data_offset;
    return false;
  }
  return true;
}

}  // namespace

bool CowParserV3::Parse(borrowed_fd fd, const CowHeaderV3& header, std::optional<uint64_t> label) {
  const off_t end = lseek(fd.get(), 0, SEEK_END);
  if (end < 0) {
    PLOG(ERROR) << "lseek end failed";
    return false;
  }
  fd_size_ = static_cast<uint64_t>(end);
  header_ = header;

  if (header_.footer_size != 0) {
    LOG(ERROR) << "Footer size isn't 0, read " << header_.footer_size;
    return false;
  }
  // The table is read straight into an array of CowOperationV3, so the stored record size must
  // equal the struct size.
  if (header_.op_size != sizeof(CowOperationV3)) {
    LOG(ERROR) << "Operation size unknown, read " << header_.op_size << ", expected "
               << sizeof(CowOperationV3);
    return false;
  }
  if (header_.cluster_ops != 0) {
    LOG(ERROR) << "Cluster ops not supported in v3";
    return false;
  }
  if (header_.prefix.major_version != 3 || header_.prefix.minor_version != 0) {
    LOG(ERROR) << "Header version mismatch, "
               << "major version: " << header_.prefix.major_version << ", expected: " << 3
               << ", minor version: " << header_.prefix.minor_version << ", expected: " << kCowVersionMinor;
    return false;
  }
  if (!CheckLayout(header_, fd_size_)) {
    return false;
  }

  // The cast loses nothing: CheckLayout has bounded op_count by op_count_max, and that by
  // UINT32_MAX.
  uint32_t op_index = static_cast<uint32_t>(header_.op_count);
  if (label) {
    if (!ReadResumeBuffer(fd)) {
      PLOG(ERROR) << "Failed to read resume buffer";
      return false;
    }
    // A resume point may not name operations beyond the valid table.
    for (const ResumePoint& rp : *resume_points_) {
      // op_index counts the operations before the resume point, so a value equal to op_count is
      // valid and selects the full table. One bad point refuses the file even when another label
      // was requested.
      if (rp.op_index > header_.op_count) {
        LOG(ERROR) << "Resume point past the op table: " << rp << ", op_count: " << header_.op_count;
        return false;
      }
    }
    std::optional<uint32_t> index = FindResumeOp(*label);
    if (!index) {
      LOG(ERROR) << "failed to get op index from given label: " << *label;
      return false;
    }
    op_index = *index;
  }
  return ParseOps(fd, op_index);
}

// Reads the resume_point_count points in use, not the resume_point_max reserved slots. The member
// is replaced after a complete read.
bool CowParserV3::ReadResumeBuffer(borrowed_fd fd) {
  auto points = std::make_shared<std::vector<ResumePoint>>(static_cast<size_t>(header_.resume_point_count));
  const uint64_t offset = header_.prefix.header_size + static_cast<uint64_t>(header_.buffer_size) +
                          header_.sequence_data_count * sizeof(uint32_t);
  if (!android::base::ReadFullyAtOffset(fd, points->data(), points->size() * sizeof(ResumePoint),
                                        static_cast<off_t>(offset))) {
    return false;
  }
  resume_points_ = std::move(points);
  return true;
}

// Returns the operation count stored with the label; the first match wins if a label occurs twice.
// On failure the known labels are logged to help find the right one.
std::optional<uint32_t> CowParserV3::FindResumeOp(uint64_t label) {
  if (resume_points_) {
    for (const ResumePoint& rp : *resume_points_) {
      if (rp.label == label) {
        return static_cast<uint32_t>(rp.op_index);
      }
    }
  }
  LOG(ERROR) << "failed to find label: " << label << "from following labels";
  std::ostringstream all;
  bool first = true;
  if (resume_points_) {
    for (const ResumePoint& rp : *resume_points_) {
      if (!first) all << " ";
      all << rp;
      first = false;
    }
  }
  LOG(ERROR) << all.str();
  return std::nullopt;
}

bool CowParserV3::ParseOps(borrowed_fd fd, uint32_t op_index) {
  if (op_index > header_.op_count_max || GetOpOffset(op_index, header_) > fd_size_) {
    LOG(ERROR) << "Op index " << op_index << " lies past the op table";
    return false;
  }
  auto ops = std::make_shared<std::vector<CowOperationV3>>(op_index);
  if (!android::base::ReadFullyAtOffset(fd, ops->data(), ops->size() * sizeof(CowOperationV3),
                                        static_cast<off_t>(GetOpOffset(0, header_)))) {
    PLOG(ERROR) << "read ops failed";
    return false;
  }

  auto xor_data_loc = std::make_shared<XorDataMap>();
  uint64_t data_pos = GetOpOffset(static_cast<uint32_t>(header_.op_count_max), header_);
  for (const CowOperationV3& op : *ops) {
    // Readers size their buffers by max_compression_size.
    if (!IsMetadataOp(op)) {
      // Block size 4096 with factor 2 gives 16384 bytes. The cast widens before the shift, so high
      // bits are kept.
      const uint64_t unit = static_cast<uint64_t>(header_.block_size) << op.compression_factor();
      if (unit > header_.max_compression_size) {
        LOG(ERROR) << "Operation " << op << " covers " << unit << " bytes, more than max_compression_size "
                   << header_.max_compression_size;
        return false;
      }
    }
    // A replace names its data position in source, which must agree with the running count. An
    // xor's source is not compared, so its data position has to be recorded here.
    if (op.type() == kCowXorOp) {
      xor_data_loc->insert({uint64_t{op.new_block}, data_pos});
    } else if (op.type() == kCowReplaceOp && data_pos != op.source()) {
      LOG(ERROR) << "Invalid data location for operation " << op << ", expected: " << data_pos;
      return false;
    }
    // Each operation moves the position by its length, whatever its type, so the walk must follow
    // table order.
    data_pos += op.data_length;
  }
  ops->shrink_to_fit();
  ops_ = std::move(ops);
  xor_data_loc_ = std::move(xor_data_loc);
  return true;
}

// No operation is converted: the records are handed on as ParseOps left them.
bool CowParserV3::Translate(TranslatedCowOps* out) {
  out->header = header_;
  out->ops = ops_;
  return true;
}

}  // namespace torvane::snapshot
