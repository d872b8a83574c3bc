/*
 * Walks the operation stream of a version 1 or 2 file into a table, then converts that table to
 * the version 3 form. Parse checks the header and hands over to ParseOps, which advances two
 * positions per operation, one for the next operation and one for its data, and notes where xor
 * data lies. The table and xor map become members only when the whole walk succeeds, and Translate
 * yields an empty table before that. Labels and the footer are stored as they are met, even if the
 * walk then fails.
 */
#include "snapshot/cow/parser_v2.h"

#include <android-base/file.h>
#include <android-base/logging.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

namespace torvane::snapshot {

using android::base::borrowed_fd;

namespace {

// Positions past the end of the file (or past 2^64) stop the walk.
uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
  uint64_t sum;
  return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}

}  // namespace

bool CowParserV2::Parse(borrowed_fd fd, const CowHeaderV3& header, std::optional<uint64_t> label) {
  const off_t end = lseek(fd.get(), 0, SEEK_END);
  if (end < 0) {
    PLOG(ERROR) << "lseek end failed";
    return false;
  }
  fd_size_ = static_cast<uint64_t>(end);
  header_ = header;

  if (header_.footer_size != sizeof(CowFooter)) {
    LOG(ERROR) << "Footer size unknown, read " << header_.footer_size << ", expected " << sizeof(CowFooter);
    return false;
  }
  if (header_.op_size != sizeof(CowOperationV2)) {
    LOG(ERROR) << "Operation size unknown, read " << header_.op_size << ", expected "
               << sizeof(CowOperationV2);
    return false;
  }
  if (header_.cluster_ops == 1) {
    LOG(ERROR) << "Clusters must contain at least two operations to function.";
    return false;
  }
  if (header_.prefix.major_version > 2 || header_.prefix.minor_version != 0) {
    LOG(ERROR) << "Header version mismatch, "
               << "major version: " << header_.prefix.major_version << ", expected: " << kCowVersionMajor
               << ", minor version: " << header_.prefix.minor_version << ", expected: " << kCowVersionMinor;
    return false;
  }
  if (header_.block_size == 0) {
    LOG(ERROR) << "Invalid block size in COW header: 0";
    return false;
  }
  return ParseOps(fd, label);
}

bool CowParserV2::ParseOps(borrowed_fd fd, std::optional<uint64_t> label) {
  uint64_t pos;
  // For version 1 the scratch size is ignored and cleared. For version 2, a 38-byte header and a
  // 2097152-byte area put the first operation at 2097190.
  if (header_.prefix.major_version >= 2 && header_.buffer_size > 0) {
    LOG(DEBUG) << " Scratch space found of size: " << header_.buffer_size;
    pos = header_.prefix.header_size + static_cast<uint64_t>(header_.buffer_size);
  } else {
    pos = header_.prefix.header_size;
    header_.buffer_size = 0;
  }
  if (lseek(fd.get(), static_cast<off_t>(pos), SEEK_SET) < 0) {
    PLOG(ERROR) << "lseek ops failed";
    return false;
  }

  const uint32_t cluster_ops = header_.cluster_ops;
  const uint64_t op_size = sizeof(CowOperationV2);
  // Data follows all slots of a cluster: from position 38, clusters of 4 put it at 38 + 4 * 20 =
  // 118, while an unclustered operation has it at 58.
  uint64_t data_pos = pos + (cluster_ops ? cluster_ops * op_size : op_size);

  auto ops = std::make_shared<std::vector<CowOperationV2>>();
  auto xor_data_loc = std::make_shared<XorDataMap>();
  bool done = false;
  bool stopped_at_label = false;
  // A sequence operation's data is not in the stream of an unclustered
  // file, yet the running data position counts it: xor data behind it
  // cannot be located.
  bool unclustered_sequence_seen = false;
  // Xor data of a cluster is found N slots behind the cluster's start; a
  // final cluster without its cluster operation is shorter than that.
  constexpr size_t kNone = SIZE_MAX;
  size_t open_cluster_xor = kNone;

  while (!done) {
    // Counting only whole operations left in the file bounds the resize below even when the header
    // claims a huge cluster: 100 bytes left and clusters of 8 give a batch of 5.
    const uint64_t left = fd_size_ > pos ? (fd_size_ - pos) / op_size : 0;
    const uint64_t batch = std::min<uint64_t>(cluster_ops ? cluster_ops : 1, left);
    if (batch == 0) {
      break;
    }
    const size_t current = ops->size();
    ops->resize(current + batch);
    if (!android::base::ReadFully(fd, &(*ops)[current], batch * op_size)) {
      PLOG(ERROR) << "read op failed";
      return false;
    }
    size_t walked = ops->size();
    open_cluster_xor = kNone;
    for (size_t i = current; i < ops->size(); i++) {
      const CowOperationV2& op = (*ops)[i];
      if (op.type == kCowXorOp) {
        if (unclustered_sequence_seen) {
          LOG(ERROR) << "Cannot locate xor data behind a sequence op in an unclustered COW file: " << op;
          return false;
        }
        // data_pos has not advanced yet, so it is the start of this operation's data. For a
        // repeated block, insert keeps the first position.
        xor_data_loc->insert({uint64_t{op.new_block}, data_pos});
        if (cluster_ops && open_cluster_xor == kNone) {
          open_cluster_xor = i;
        }
      }
      pos = SaturatingAdd(pos, op_size + GetNextOpOffset(op, cluster_ops));
      data_pos = SaturatingAdd(data_pos, op.data_length + GetNextDataOffset(op, cluster_ops));
      if (op.type == kCowSequenceOp && !cluster_ops && op.data_length) {
        unclustered_sequence_seen = true;
      }
      if (op.type == kCowClusterOp) {
        open_cluster_xor = kNone;
        // Slots behind the cluster operation are dropped: at index 2 in a batch of 4, three
        // operations stay.
        walked = i + 1;
        break;
      }
      if (op.type == kCowLabelOp) {
        last_label_ = uint64_t{op.source};
        // The label operation itself is kept. Without a match the walk runs on, and the check
        // after the loop reports the last label seen.
        if (label && *label == op.source) {
          done = true;
          stopped_at_label = true;
          walked = i + 1;
          break;
        }
      } else if (op.type == kCowFooterOp) {
        footer_.emplace();
        // Both structs are 20 packed bytes, so new_block lands in ops_size and source in num_ops.
        memcpy(&footer_->op, &op, sizeof(footer_->op));
        const off_t r = lseek(fd.get(), static_cast<off_t>(pos), SEEK_SET);
        if (r < 0) {
          PLOG(ERROR) << "lseek next op failed " << r;
          return false;
        }
        if (!android::base::ReadFully(fd, &footer_->unused, sizeof(footer_->unused))) {
          LOG(ERROR) << "Could not read COW footer";
          return false;
        }
        done = true;
        walked = i;  // the footer operation itself is not kept
        break;
      }
    }
    if (open_cluster_xor != kNone && open_cluster_xor >= walked) {
      open_cluster_xor = kNone;
    }
    // A clustered read can take in slots that were not walked, so the descriptor is set from pos
    // each round. A saturated pos becomes -1 here and lseek fails; one merely past the end leaves
    // an empty next batch.
    const off_t r = lseek(fd.get(), static_cast<off_t>(pos), SEEK_SET);
    if (r < 0) {
      PLOG(ERROR) << "lseek next op failed " << r;
      return false;
    }
    ops->resize(walked);
  }

  if (open_cluster_xor != kNone && !stopped_at_label) {
    LOG(ERROR) << "Cannot locate xor data in a final cluster without cluster op: "
               << (*ops)[open_cluster_xor];
    return false;
  }

  LOG(DEBUG) << "COW file read complete. Total ops: " << ops->size();

  if (label) {
    if (!last_label_) {
      LOG(ERROR) << "Did not find label " << *label << " while reading COW (no labels found)";
      return false;
    }
    if (*last_label_ != *label) {
      LOG(ERROR) << "Did not find label " << *label << ", last label=" << *last_label_;
      return false;
    }
  } else if (!footer_) {
    LOG(ERROR) << "No COW footer found";
    return false;
  }

  if (footer_) {
    // The footer operation is not in the table, so three operations must give num_ops 3 and
    // ops_size 60.
    if (ops->size() != footer_->op.num_ops) {
      LOG(ERROR) << "num ops does not match, expected " << footer_->op.num_ops << ", found " << ops->size();
      return false;
    }
    if (ops->size() * op_size != footer_->op.ops_size) {
      LOG(ERROR) << "ops size does not match ";
      return false;
    }
  }

  ops_ = std::move(ops);
  xor_data_loc_ = std::move(xor_data_loc);
  return true;
}

bool CowParserV2::Translate(TranslatedCowOps* out) {
  auto v3 = std::make_shared<std::vector<CowOperationV3>>(ops_ ? ops_->size() : 0);
  for (size_t i = 0; i < v3->size(); i++) {
    const CowOperationV2& v2 = (*ops_)[i];
    CowOperationV3& op = (*v3)[i];
    op = {};
    op.set_type(v2.type);
    op.set_compression_factor(0);
    op.data_length = v2.data_length;
    if (v2.new_block > UINT32_MAX) {
      LOG(ERROR) << "Out-of-range new block in COW op: " << v2;
      return false;
    }
    op.new_block = static_cast<uint32_t>(v2.new_block);
    // A label's source is the label number and may use all 64 bits; set_source keeps the low 48,
    // while last_label_ holds the last one whole. Other sources that do not fit are refused, not
    // cut.
    if (v2.type != kCowLabelOp && v2.source > kCowOpSourceInfoDataMask) {
      LOG(ERROR) << "Out-of-range source value in COW op: " << v2;
      return false;
    }
    if (v2.compression != kCowCompressNone) {
      // The version 3 form has one algorithm per file, so the first compressed operation sets it
      // and later ones must agree; uncompressed operations may be mixed in.
      if (header_.compression_algorithm == kCowCompressNone) {
        header_.compression_algorithm = v2.compression;
      } else if (header_.compression_algorithm != v2.compression) {
        LOG(ERROR) << "COW has mixed compression types which is not supported;"
                   << " previously saw " << header_.compression_algorithm << ", got "
                   << static_cast<unsigned>(v2.compression) << ", op: " << v2;
        return false;
      }
    }
    op.set_source(v2.source);
  }
  // Copied after the loop, which may have filled in the algorithm; on failure out stays untouched.
  out->header = header_;
  out->ops = std::move(v3);
  return true;
}

}  // namespace torvane::snapshot
