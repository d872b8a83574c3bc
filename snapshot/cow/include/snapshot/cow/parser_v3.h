// Parser of version 3 files: fixed tables of 16-byte operations and resume
// points at offsets computed from the header.
#pragma once

#include "snapshot/cow/parser_base.h"

namespace torvane::snapshot {

class CowParserV3 : public CowParserBase {
 public:
  bool Parse(android::base::borrowed_fd fd, const CowHeaderV3& header,
             std::optional<uint64_t> label = {}) override;
  bool Translate(TranslatedCowOps* out) override;

  const CowHeaderV3& header() const { return header_; }
  std::shared_ptr<std::vector<CowOperationV3>> ops() const { return ops_; }
  std::shared_ptr<std::vector<ResumePoint>> resume_points() const { return resume_points_; }

  bool ReadResumeBuffer(android::base::borrowed_fd fd);
  std::optional<uint32_t> FindResumeOp(uint64_t label);
  bool ParseOps(android::base::borrowed_fd fd, uint32_t op_index);

 private:
  std::shared_ptr<std::vector<CowOperationV3>> ops_;
  std::shared_ptr<std::vector<ResumePoint>> resume_points_;
};

// Byte offset of operation index in a version-3 file.
uint64_t GetOpOffset(uint32_t op_index, const CowHeaderV3& header);

}  // namespace torvane::snapshot
