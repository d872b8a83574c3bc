// Common base of the operation-table parsers: one parser per format family
// turns a validated header and the open file into the in-memory form.
#pragma once

#include <android-base/unique_fd.h>
#include <stdint.h>

#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "snapshot/cow/cow_format.h"

namespace torvane::snapshot {

// new_block of an xor operation -> byte offset of its data in the file.
using XorDataMap = std::unordered_map<uint64_t, uint64_t>;

struct TranslatedCowOps {
  CowHeaderV3 header;
  std::shared_ptr<std::vector<CowOperationV3>> ops;
};

class CowParserBase {
 public:
  virtual ~CowParserBase() = default;

  // True when the table was read and is consistent. With a label, stops
  // there (a write being resumed).
  virtual bool Parse(android::base::borrowed_fd fd, const CowHeaderV3& header,
                     std::optional<uint64_t> label = {}) = 0;
  // True when every operation could be expressed as a CowOperationV3.
  virtual bool Translate(TranslatedCowOps* out) = 0;
  virtual std::optional<CowFooter> footer() const { return std::nullopt; }

  uint64_t fd_size() const { return fd_size_; }
  const std::optional<uint64_t>& last_label() const { return last_label_; }
  std::shared_ptr<XorDataMap> xor_data_loc() const { return xor_data_loc_; }

 protected:
  CowHeaderV3 header_ = {};
  uint64_t fd_size_ = 0;
  std::optional<uint64_t> last_label_;
  std::shared_ptr<XorDataMap> xor_data_loc_ = std::make_shared<XorDataMap>();
};

}  // namespace torvane::snapshot
