// Parser of version 1 and 2 files: a stream of 20-byte operations with the
// data interleaved, optionally grouped in clusters, and a footer.
#pragma once

#include "snapshot/cow/parser_base.h"

namespace torvane::snapshot {

class CowParserV2 : public CowParserBase {
 public:
  bool Parse(android::base::borrowed_fd fd, const CowHeaderV3& header,
             std::optional<uint64_t> label = {}) override;
  bool Translate(TranslatedCowOps* out) override;
  std::optional<CowFooter> footer() const override { return footer_; }

  const CowHeaderV3& header() const { return header_; }
  std::shared_ptr<std::vector<CowOperationV2>> ops() const { return ops_; }

 private:
  bool ParseOps(android::base::borrowed_fd fd, std::optional<uint64_t> label);

  std::shared_ptr<std::vector<CowOperationV2>> ops_;
  std::optional<CowFooter> footer_;
};

}  // namespace torvane::snapshot
