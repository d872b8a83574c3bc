/*
 * Opens a COW file, works out the order in which its operations must be merged, and serves their
 * data. Parse picks a version-specific parser, takes over its results and, unless a label was
 * given, builds the merge order through PrepMergeOps; iterators then walk the shared operation
 * vector directly or through an index. ReadData locates an operation's stored bytes and copies or
 * decompresses them, with file access going through the bounds checks and read cache of
 * GetRawBytes. CloneCowReader shares the parsed state with a second reader, which needs
 * InitForMerge to give it a descriptor before it can read.
 */
#include "snapshot/cow/cow_reader.h"

#include <android-base/file.h>
#include <android-base/logging.h>
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <unordered_set>

#include "snapshot/cow/parser_v2.h"
#include "snapshot/cow/parser_v3.h"

namespace torvane::snapshot {

using android::base::borrowed_fd;
using android::base::unique_fd;

namespace {

using OpVector = std::vector<CowOperationV3>;

// Walks forward from start: over the operations in file order, or, given an
// index, over the operations it names (merge order).
class CowForwardIter final : public ICowOpIter {
 public:
  // Shared ownership keeps both vectors alive for as long as the iterator exists, even if the
  // reader parses again or is destroyed. Pointers returned by Get point into the operation vector,
  // so they must not outlive its last owner.
  CowForwardIter(std::shared_ptr<OpVector> ops, std::shared_ptr<std::vector<int>> index, uint64_t start)
      : ops_(std::move(ops)), index_(std::move(index)), pos_(start) {}
  bool AtEnd() override { return pos_ >= (index_ ? index_->size() : ops_->size()); }
  const CowOperationV3* Get() override {
    CHECK(!AtEnd());
    return index_ ? &ops_->at((*index_)[pos_]) : &(*ops_)[pos_];
  }
  void Next() override {
    CHECK(!AtEnd());
    pos_++;
  }
  // Tests for position 0 and not for start, so Prev can step back past the point where iteration
  // began.
  bool AtBegin() override { return pos_ == 0; }
  void Prev() override {
    CHECK(!AtBegin());
    pos_--;
  }

 private:
  std::shared_ptr<OpVector> ops_;
  std::shared_ptr<std::vector<int>> index_;  // null: file order
  uint64_t pos_;
};

// Walks from the last entry down to the entry at start, inclusive.
class CowRevMergeOpIter final : public ICowOpIter {
 public:
  // The index is required here, unlike in the forward iterator. pos_ is initialised from the
  // member index_, not from the moved-from parameter, which works because index_ is declared
  // before pos_. With 5 entries and start 2, the walk visits entries 4, 3 and 2; if start is at or
  // beyond the size, it is at its end at once.
  CowRevMergeOpIter(std::shared_ptr<OpVector> ops, std::shared_ptr<std::vector<int>> index, uint64_t start)
      : ops_(std::move(ops)), index_(std::move(index)), start_(start), pos_(index_->size()) {}
  bool AtEnd() override { return pos_ <= start_ || pos_ == 0; }
  const CowOperationV3* Get() override {
    CHECK(!AtEnd());
    return &ops_->at((*index_)[pos_ - 1]);
  }
  void Next() override {
    CHECK(!AtEnd());
    pos_--;
  }
  bool AtBegin() override { return pos_ == index_->size(); }
  void Prev() override {
    CHECK(!AtBegin());
    pos_++;
  }

 private:
  std::shared_ptr<OpVector> ops_;
  std::shared_ptr<std::vector<int>> index_;
  uint64_t start_;
  uint64_t pos_;  // one past the current entry
};

// A byte range of the COW file.
class CowDataStream final : public IByteStream {
 public:
  CowDataStream(CowReader* reader, uint64_t offset, size_t data_length)
      : reader_(reader), offset_(offset), data_length_(data_length), remaining_(data_length) {}

  // Returns 0 once the range is used up and -1 on failure. A read may deliver fewer bytes than
  // asked for, so the position advances by what was actually read.
  ssize_t Read(void* buffer, size_t length) override {
    const size_t to_read = std::min(length, remaining_);
    if (!to_read) {
      return 0;
    }
    size_t read;
    if (!reader_->GetRawBytes(offset_, buffer, to_read, &read)) {
      return -1;
    }
    offset_ += read;
    remaining_ -= read;
    return static_cast<ssize_t>(read);
  }
  // The full length of the range, not what remains to be read.
  size_t Size() const override { return data_length_; }

 private:
  // Not owned; the reader must outlive the stream.
  CowReader* reader_;
  uint64_t offset_;
  size_t data_length_;
  size_t remaining_;
};

}  // namespace

// Reads the header in two passes: the prefix first, to learn the header size the file declares,
// then that many bytes from the start. The structure is zeroed beforehand, so fields beyond the
// end of a shorter header stay zero. The descriptor's file position is moved.
bool ReadCowHeader(borrowed_fd fd, CowHeaderV3* header) {
  if (lseek(fd.get(), 0, SEEK_SET) < 0) {
    PLOG(ERROR) << "lseek header failed";
    return false;
  }
  *header = {};
  if (!android::base::ReadFully(fd, &header->prefix, sizeof(header->prefix))) {
    return false;
  }
  if (header->prefix.magic != kCowMagicNumber) {
    LOG(ERROR) << "Header Magic corrupted. Magic: " << header->prefix.magic
               << "Expected: " << kCowMagicNumber;
    return false;
  }
  // This bound keeps the second read from running past the end of *header.
  if (header->prefix.header_size > sizeof(CowHeaderV3)) {
    LOG(ERROR) << "Unknown CowHeader size (got " << header->prefix.header_size << " bytes, expected at most "
               << sizeof(CowHeaderV3) << " bytes)";
    return false;
  }
  // The first read moved the file position beyond the prefix, and the full header includes the
  // prefix again.
  if (lseek(fd.get(), 0, SEEK_SET) < 0) {
    PLOG(ERROR) << "lseek header failed";
    return false;
  }
  return android::base::ReadFully(fd, header, header->prefix.header_size);
}

// The vectors and the map start out empty rather than null, so iterators can be made before Parse.
// With fd_size_ at 0, GetRawBytes refuses every offset until a file has been set up.
CowReader::CowReader(ReaderFlags reader_flag, bool is_merge)
    : fd_(-1),
      header_(),
      fd_size_(0),
      ops_(std::make_shared<OpVector>()),
      block_pos_index_(std::make_shared<std::vector<int>>()),
      xor_data_loc_(std::make_shared<XorDataMap>()),
      reader_flag_(reader_flag),
      is_merge_(is_merge) {}

// The descriptor is only borrowed, so the caller must keep it open while this reader uses it.
bool CowReader::Parse(borrowed_fd fd, std::optional<uint64_t> label) {
  fd_ = fd;
  // Cached bytes belong to the previous descriptor and must not answer reads on the new one.
  DropReadCache();
  if (!ReadCowHeader(fd, &header_)) {
    return false;
  }

  std::unique_ptr<CowParserBase> parser;
  switch (header_.prefix.major_version) {
    case 1:
    case 2:
      parser = std::make_unique<CowParserV2>();
      break;
    case 3:
      parser = std::make_unique<CowParserV3>();
      break;
    default:
      LOG(ERROR) << "Unknown version: " << header_.prefix.major_version;
      return false;
  }
  if (!parser->Parse(fd, header_, label)) {
    return false;
  }
  TranslatedCowOps ops_info;
  if (!parser->Translate(&ops_info)) {
    return false;
  }

  // These results must be in place before PrepMergeOps, which takes the version and merge progress
  // from header_ and reads sequence data within the limits of fd_size_.
  header_ = ops_info.header;
  ops_ = std::move(ops_info.ops);
  footer_ = parser->footer();
  fd_size_ = parser->fd_size();
  last_label_ = parser->last_label();
  xor_data_loc_ = parser->xor_data_loc();

  // Parsing up to a label stops here without building a merge order, so block_pos_index_ and the
  // merge counters are not updated.
  if (label) {
    return true;
  }
  if (!PrepMergeOps()) {
    // Fresh empty vectors are installed so that a failed parse leaves no operations to iterate,
    // while iterators already handed out keep the old ones.
    ops_ = std::make_shared<OpVector>();
    block_pos_index_ = std::make_shared<std::vector<int>>();
    return false;
  }
  return true;
}

// Sorts blocks into those with a required position (merge_op_blocks) and the rest (other_ops), and
// maps each block to its position in ops_. A sequence operation dictates the order for the blocks
// it lists; while none has been seen, copy and xor operations go in file order. A sequence
// operation therefore has to precede the data operations it governs.
bool CowReader::ReadMergeOrderV2(std::vector<uint32_t>* merge_op_blocks, std::vector<uint32_t>* other_ops,
                                 std::unordered_map<uint32_t, int>* block_map) {
  std::unordered_set<uint32_t> seq_blocks;
  for (size_t i = 0; i < ops_->size(); i++) {
    const CowOperationV3& op = (*ops_)[i];
    if (op.type() == kCowSequenceOp) {
      std::vector<uint8_t> raw(op.data_length);
      size_t read = 0;
      if (!GetRawBytes(&op, raw.data(), raw.size(), &read) || read != raw.size()) {
        PLOG(ERROR) << "Failed to read sequence op!";
        return false;
      }
      // The data is an array of 32-bit block numbers. Leftover bytes are ignored: 10 bytes give
      // two blocks and the last 2 bytes are dropped.
      for (size_t off = 0; off + sizeof(uint32_t) <= raw.size(); off += sizeof(uint32_t)) {
        uint32_t block;
        memcpy(&block, raw.data() + off, sizeof(block));
        merge_op_blocks->push_back(block);
        seq_blocks.insert(block);
      }
      continue;
    }
    if (IsMetadataOp(op)) {
      continue;
    }
    if (seq_blocks.empty() && IsOrderedOp(op)) {
      merge_op_blocks->push_back(op.new_block);
    } else if (!seq_blocks.count(op.new_block)) {
      other_ops->push_back(op.new_block);
    }
    // insert keeps an existing entry, so if a block occurs twice the first operation is the one
    // found. Blocks named by a sequence are mapped here too, although neither list receives them
    // again.
    block_map->insert({uint32_t{op.new_block}, static_cast<int>(i)});
  }
  return true;
}

// Version 3 keeps the sequence as one array behind the header and the scratch area instead of in
// operations. If it is empty, every operation enters merge_op_blocks in file order, leaving
// CheckMergeOrder to refuse an unsuitable order.
bool CowReader::ReadMergeOrderV3(std::vector<uint32_t>* merge_op_blocks, std::vector<uint32_t>* other_ops,
                                 std::unordered_map<uint32_t, int>* block_map) {
  // The parser bounded the sequence region by the file size.
  const uint64_t offset = header_.prefix.header_size + static_cast<uint64_t>(header_.buffer_size);
  merge_op_blocks->resize(header_.sequence_data_count);
  if (!android::base::ReadFullyAtOffset(fd_, merge_op_blocks->data(),
                                        merge_op_blocks->size() * sizeof(uint32_t),
                                        static_cast<off_t>(offset))) {
    PLOG(ERROR) << "failed to read sequence buffer. seq_data_count: " << header_.sequence_data_count
                << " at offset: " << offset;
    return false;
  }
  std::unordered_set<uint32_t> seq_blocks(merge_op_blocks->begin(), merge_op_blocks->end());
  for (size_t i = 0; i < ops_->size(); i++) {
    const CowOperationV3& op = (*ops_)[i];
    if (seq_blocks.empty()) {
      merge_op_blocks->push_back(op.new_block);
    } else if (!seq_blocks.count(op.new_block)) {
      other_ops->push_back(op.new_block);
    }
    block_map->insert({uint32_t{op.new_block}, static_cast<int>(i)});
  }
  return true;
}

// Ordered operations read blocks of the device being merged into, so they
// all come first; a metadata operation has nothing to merge.
bool CowReader::CheckMergeOrder(const std::vector<uint32_t>& merge_order,
                                const std::unordered_map<uint32_t, int>& block_map) {
  bool non_ordered_seen = false;
  for (uint32_t block : merge_order) {
    // at() cannot throw here: PrepMergeOps has already checked that each sequence block is in the
    // map, and the other blocks come from operations that were mapped.
    const CowOperationV3& op = (*ops_)[block_map.at(block)];
    if (IsMetadataOp(op)) {
      LOG(ERROR) << "Metadata op: " << op << " found during merge sequence";
      return false;
    }
    // Once a non-ordered operation has appeared, no ordered one may follow: copy, xor, replace
    // passes, while copy, replace, xor fails.
    if (!IsOrderedOp(op)) {
      non_ordered_seen = true;
    } else if (non_ordered_seen) {
      LOG(ERROR) << "Invalid sequence - non-ordered and ordered ops"
                 << " cannot be mixed during sequence generation";
      return false;
    }
  }
  return true;
}

// Builds the complete merge order as a list of blocks, with the required sequence first and the
// remaining blocks sorted behind it, then checks it and stores it either as a reordered vector or
// as an index.
bool CowReader::PrepMergeOps() {
  std::vector<uint32_t> merge_op_blocks;
  std::vector<uint32_t> other_ops;
  std::unordered_map<uint32_t, int> block_map;

  // Positions in ops_ are stored as int in the map and the index, so a larger count would not fit.
  if (ops_->size() > INT32_MAX) {
    LOG(ERROR) << "Too many operations: " << ops_->size();
    return false;
  }
  const bool ok = header_.prefix.major_version == 3
                      ? ReadMergeOrderV3(&merge_op_blocks, &other_ops, &block_map)
                      : ReadMergeOrderV2(&merge_op_blocks, &other_ops, &block_map);
  if (!ok) {
    return false;
  }

  // A sequence may name a block that no operation writes; catching that here keeps the later at()
  // lookups from throwing.
  for (uint32_t block : merge_op_blocks) {
    if (!block_map.count(block)) {
      LOG(ERROR) << "Invalid Sequence Ops. Could not find Cow Op for new block " << block;
      return false;
    }
  }

  // The comparison prevents unsigned wrap-around: 10 sequence blocks with 4 operations merged
  // leave 6, and with 12 merged the result is 0 rather than a huge number.
  if (merge_op_blocks.size() > header_.num_merge_ops) {
    num_ordered_ops_to_merge_ = merge_op_blocks.size() - header_.num_merge_ops;
  } else {
    num_ordered_ops_to_merge_ = 0;
  }

  // Blocks 3, 9 and 5 become 3, 5, 9 for kUserspaceMergeOrder and 9, 5, 3 otherwise. The progress
  // counter is a position in this order, so resuming a merge relies on the same order being
  // produced again.
  if (reader_flag_ == kUserspaceMergeOrder) {
    std::sort(other_ops.begin(), other_ops.end());
  } else {
    std::sort(other_ops.begin(), other_ops.end(), std::greater<uint32_t>());
  }
  merge_op_blocks.insert(merge_op_blocks.end(), other_ops.begin(), other_ops.end());

  if (!CheckMergeOrder(merge_op_blocks, block_map)) {
    return false;
  }

  num_total_data_ops_ = merge_op_blocks.size();
  if (header_.num_merge_ops != 0) {
    merge_op_start_ = header_.num_merge_ops;
  }

  // In merge mode the operations are copied into a new vector in merge order, and block_pos_index_
  // is not filled; the iterators that go through that index are meant for the other mode.
  if (is_merge_) {
    auto merge_ops = std::make_shared<OpVector>();
    merge_ops->reserve(merge_op_blocks.size());
    for (uint32_t block : merge_op_blocks) {
      merge_ops->push_back((*ops_)[block_map.at(block)]);
    }
    ops_ = std::move(merge_ops);
  } else {
    // The operations stay in file order and the index supplies the merge order. For a label, a
    // replace of block 3 and a copy to block 5, the block order is 5, 3 and the index holds 2, 1.
    auto index = std::make_shared<std::vector<int>>();
    index->reserve(merge_op_blocks.size());
    for (uint32_t block : merge_op_blocks) {
      index->push_back(block_map.at(block));
    }
    block_pos_index_ = std::move(index);
  }
  return true;
}

// Replays the merge order from its beginning and fails if an operation reads a source block that
// an earlier one has already overwritten. Merging in such an order would feed changed data into
// the later operation.
bool CowReader::VerifyMergeOps() {
  // In merge mode the operation vector itself is the merge order.
  std::unique_ptr<ICowOpIter> itr = is_merge_ ? GetOpIter(false) : GetMergeOpIter(true);
  // The block size is a divisor in the loop below.
  if (header_.block_size == 0) {
    LOG(ERROR) << "Invalid block size in COW header: 0";
    return false;
  }
  std::unordered_map<uint64_t, const CowOperationV3*> overwritten;
  bool non_ordered_seen = false;
  for (; !itr->AtEnd(); itr->Next()) {
    const CowOperationV3* op = itr->Get();
    if (IsMetadataOp(*op)) {
      LOG(ERROR) << "Metadata op: " << *op << " found during merge sequence";
      return false;
    }
    if (!IsOrderedOp(*op)) {
      non_ordered_seen = true;
    } else if (non_ordered_seen) {
      LOG(ERROR) << "Invalid sequence - non-ordered and ordered ops"
                 << " cannot be mixed during sequence generation";
      return false;
    }
    uint64_t offset;
    // Operations without a source on the device have nothing to check. They need not be recorded
    // as overwriting either, since no ordered operation may come after them.
    if (!GetSourceOffset(op, &offset)) {
      continue;
    }
    // A misaligned source spans two blocks: with 4096-byte blocks, an xor source of 20580 is block
    // 5 with remainder 100, so blocks 5 and 6 must both still be intact.
    const uint64_t block = offset / header_.block_size;
    const bool misaligned = offset % header_.block_size != 0;
    bool found = false;
    if (auto it = overwritten.find(block); it != overwritten.end()) {
      LOG(ERROR) << "Invalid Sequence! Block needed for op:\n"
                 << *op << "\noverwritten by previously merged op:\n"
                 << *it->second;
      found = true;
    }
    if (misaligned) {
      if (auto it = overwritten.find(block + 1); it != overwritten.end()) {
        LOG(ERROR) << "Invalid Sequence! Block needed for op:\n"
                   << *op << "\noverwritten by previously merged op:\n"
                   << *it->second;
        found = true;
      }
    }
    if (found) {
      return false;
    }
    // Recorded only after the check, so an operation may read the very block it replaces.
    overwritten[op->new_block] = op;
  }
  return true;
}

// Takes ownership of the descriptor and refreshes the merge progress from it. header_ must already
// be filled, by Parse or by CloneCowReader, because the size of the header to read is taken from
// there.
bool CowReader::InitForMerge(unique_fd&& fd) {
  owned_fd_ = std::move(fd);
  fd_ = owned_fd_.get();
  DropReadCache();
  const off_t end = lseek(fd_.get(), 0, SEEK_END);
  if (end < 0) {
    PLOG(ERROR) << "lseek end failed";
    return false;
  }
  // Measured again so that the bounds checks in GetRawBytes match this descriptor.
  fd_size_ = static_cast<uint64_t>(end);
  if (lseek(fd_.get(), 0, SEEK_SET) < 0) {
    PLOG(ERROR) << "lseek header failed";
    return false;
  }
  const uint16_t header_size = header_.prefix.header_size;
  if (header_size < sizeof(CowHeader) || header_size > sizeof(CowHeaderV3)) {
    LOG(ERROR) << "Invalid COW header size " << header_size << ", expected " << sizeof(CowHeader) << " to "
               << sizeof(CowHeaderV3);
    return false;
  }
  // Only merge progress changes on disk after parsing: every other field
  // stays as parsing derived it (a version-2 file's compression comes from
  // its operations, whatever a 78-byte header stores there; version 1 has
  // no scratch area, whatever its header holds).
  CowHeaderV3 stored = header_;
  if (!android::base::ReadFully(fd_, &stored, header_size)) {
    PLOG(ERROR) << "read header failed";
    return false;
  }
  header_.num_merge_ops = stored.num_merge_ops;
  return true;
}

// Operations, index and xor locations are shared, not copied. The clone has no descriptor, and its
// read cache and decompressors are its own. It gets kDefaultOrder whatever this reader uses, which
// does not disturb the order already computed.
std::unique_ptr<CowReader> CowReader::CloneCowReader() {
  auto clone = std::make_unique<CowReader>(kDefaultOrder, is_merge_);
  clone->header_ = header_;
  clone->footer_ = footer_;
  clone->fd_size_ = fd_size_;
  clone->last_label_ = last_label_;
  clone->ops_ = ops_;
  clone->merge_op_start_ = merge_op_start_;
  clone->block_pos_index_ = block_pos_index_;
  clone->num_total_data_ops_ = num_total_data_ops_;
  clone->num_ordered_ops_to_merge_ = num_ordered_ops_to_merge_;
  clone->xor_data_loc_ = xor_data_loc_;
  return clone;
}

void CowReader::DropReadCache() {
  cache_len_ = 0;
  // No offset can reach this value, so the first read after a reset never counts as sequential.
  last_read_end_ = UINT64_MAX;
}

bool CowReader::GetFooter(CowFooter* footer) {
  if (!footer_) {
    return false;
  }
  *footer = *footer_;
  return true;
}

bool CowReader::GetLastLabel(uint64_t* label) {
  if (!last_label_) {
    return false;
  }
  *label = *last_label_;
  return true;
}

// Returns 0 if the version is unknown.
uint32_t CowReader::GetMaxCompressionSize() const {
  switch (header_.prefix.major_version) {
    case 1:
    case 2:
      return header_.block_size;
    case 3:
      return header_.max_compression_size;
    default:
      LOG(ERROR) << "Unknown version: " << header_.prefix.major_version;
      return 0;
  }
}

// merge_op_start_ counts in merge order, so merge_progress fits a reader whose operation vector
// has been put into that order.
std::unique_ptr<ICowOpIter> CowReader::GetOpIter(bool merge_progress) {
  return std::make_unique<CowForwardIter>(ops_, nullptr, merge_progress ? merge_op_start_ : 0);
}

// Walks backwards and stops at merge_op_start_, leaving out the entries that are already merged
// unless ignore_progress is set.
std::unique_ptr<ICowOpIter> CowReader::GetRevMergeOpIter(bool ignore_progress) {
  return std::make_unique<CowRevMergeOpIter>(ops_, block_pos_index_, ignore_progress ? 0 : merge_op_start_);
}

std::unique_ptr<ICowOpIter> CowReader::GetMergeOpIter(bool ignore_progress) {
  return std::make_unique<CowForwardIter>(ops_, block_pos_index_, ignore_progress ? 0 : merge_op_start_);
}

// A copy source counts blocks while an xor source counts bytes: with 4096-byte blocks, a copy
// source of 5 gives 20480, and an xor source of 20580 is returned unchanged. For other types it
// returns false and leaves *source_offset untouched.
bool CowReader::GetSourceOffset(const CowOperationV3* op, uint64_t* source_offset) {
  switch (op->type()) {
    case kCowCopyOp:
      *source_offset = op->source() * header_.block_size;
      return true;
    case kCowXorOp:
      *source_offset = op->source();
      return true;
    default:
      return false;
  }
}

// Reads the stored bytes as they are, without decompression, starting at the beginning of the
// operation's data.
bool CowReader::GetRawBytes(const CowOperationV3* op, void* buffer, size_t len, size_t* read) {
  switch (op->type()) {
    case kCowSequenceOp:
    case kCowReplaceOp:
      return GetRawBytes(op->source(), buffer, len, read);
    case kCowXorOp: {
      // An xor operation's source is in the source device; its data lies
      // where the parser found it.
      auto it = xor_data_loc_->find(op->new_block);
      if (it == xor_data_loc_->end()) {
        LOG(ERROR) << "No data location for xor op: " << *op;
        return false;
      }
      return GetRawBytes(it->second, buffer, len, read);
    }
    default:
      LOG(ERROR) << "Cannot get raw bytes of non-data op: " << *op;
      return false;
  }
}

// Success can still mean fewer than len bytes, so callers have to check *read. The call updates
// the cache and last_read_end_, so concurrent use of one reader needs outside locking.
bool CowReader::GetRawBytes(uint64_t offset, void* buffer, size_t len, size_t* read) {
  uint64_t end;
  if (offset < header_.prefix.header_size || offset >= fd_size_ ||
      __builtin_add_overflow(offset, len, &end) || end > fd_size_ || len >= fd_size_) {
    LOG(ERROR) << "invalid data offset: " << offset << ", " << len << " bytes";
    return false;
  }
  // Behind the header and the scratch area the file never changes while it
  // is served, so sequential reads there are served from one larger read.
  const uint64_t immutable_start = header_.prefix.header_size + static_cast<uint64_t>(header_.buffer_size);
  // Limiting requests to a quarter of the cache means that a full refill can serve at least four
  // adjacent reads.
  const bool cacheable = offset >= immutable_start && len <= kReadCacheSize / 4;
  // The whole request must lie in the cache; one that runs past its end goes to the file.
  if (cacheable && cache_len_ && offset >= cache_offset_ && end <= cache_offset_ + cache_len_) {
    memcpy(buffer, cache_.get() + (offset - cache_offset_), len);
    *read = len;
    last_read_end_ = end;
    return true;
  }
  // Sequential, or skipping only a little (the operation records between
  // data of version-2 streams).
  if (cacheable && offset >= last_read_end_ && offset - last_read_end_ <= kReadCacheMaxGap) {
    if (!cache_) cache_ = std::make_unique_for_overwrite<uint8_t[]>(kReadCacheSize);
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kReadCacheSize, fd_size_ - offset));
    const ssize_t rv = TEMP_FAILURE_RETRY(pread(fd_.get(), cache_.get(), want, static_cast<off_t>(offset)));
    if (rv < 0) {
      // The failed read may have disturbed the buffer, so its old contents can no longer be used.
      cache_len_ = 0;
      PLOG(ERROR) << "read failed";
      return false;
    }
    cache_offset_ = offset;
    cache_len_ = static_cast<size_t>(rv);
    *read = std::min(len, cache_len_);
    memcpy(buffer, cache_.get(), *read);
    last_read_end_ = offset + *read;
    return true;
  }
  // One positioned read: no seek of its own, so nothing else can move it.
  const ssize_t rv = TEMP_FAILURE_RETRY(pread(fd_.get(), buffer, len, static_cast<off_t>(offset)));
  if (rv < 0) {
    PLOG(ERROR) << "read failed";
    return false;
  }
  *read = static_cast<size_t>(rv);
  last_read_end_ = offset + *read;
  return true;
}

// Creates each decompressor on first use and keeps it for later calls; the returned pointer stays
// owned by the reader. ReadData passes only the four known algorithms, so the default case stands
// for zstd.
IDecompressor* CowReader::Decompressor(uint32_t kind) {
  std::unique_ptr<IDecompressor>& d = decompressors_[kind];
  if (!d) {
    switch (kind) {
      case kCowCompressGz:
        d = IDecompressor::Gz();
        break;
      case kCowCompressBrotli:
        d = IDecompressor::Brotli();
        break;
      case kCowCompressLz4:
        d = IDecompressor::Lz4();
        break;
      default:
        d = IDecompressor::Zstd();
        break;
    }
  }
  return d.get();
}

// Copies up to buffer_size bytes of the operation's uncompressed data, starting ignore_bytes into
// it, and returns -1 on the failures detected here.
ssize_t CowReader::ReadData(const CowOperationV3* op, void* buffer, size_t buffer_size, size_t ignore_bytes) {
  const uint32_t unit = CowOpCompressionSize(op, header_.block_size);
  if (unit == 0) {
    LOG(ERROR) << "Compression size is zero. op: " << *op;
    return -1;
  }

  IDecompressor* decompressor = nullptr;
  switch (header_.compression_algorithm) {
    case kCowCompressNone:
      break;
    case kCowCompressGz:
    case kCowCompressBrotli:
      decompressor = Decompressor(header_.compression_algorithm);
      break;
    case kCowCompressLz4:
    case kCowCompressZstd:
      // For lz4 and zstd, a stored length equal to the full unit marks data kept uncompressed.
      // With a 16384-byte unit, 16384 stored bytes are copied as they are, while 9000 are
      // decompressed.
      if (op->data_length != unit) {
        decompressor = Decompressor(header_.compression_algorithm);
      }
      break;
    default:
      LOG(ERROR) << "Unknown compression type: " << header_.compression_algorithm;
      return -1;
  }

  uint64_t offset;
  if (op->type() == kCowXorOp) {
    auto it = xor_data_loc_->find(op->new_block);
    if (it == xor_data_loc_->end()) {
      LOG(ERROR) << "No data location for xor op: " << *op;
      return -1;
    }
    offset = it->second;
  } else {
    offset = op->source();
  }

  // The stored range must lie inside the file before any buffer is sized by it.
  uint64_t end;
  if (__builtin_add_overflow(offset, op->data_length, &end) || end > fd_size_) {
    LOG(ERROR) << "invalid data offset: " << offset << ", " << op->data_length << " bytes";
    return -1;
  }

  // Version 3 applies the equal-length rule to gz and brotli as well; in earlier versions those
  // two are decompressed whatever their length.
  if (!decompressor || (header_.prefix.major_version == 3 && op->data_length == unit)) {
    if (ignore_bytes > op->data_length) {
      LOG(ERROR) << "Ignoring more bytes than exist in op (ignoring " << ignore_bytes << ", got "
                 << op->data_length << ")";
      return -1;
    }
    // Raw data can be skipped by moving the start offset. For compressed data, ignore_bytes is
    // handed to the decompressor instead, since stored and uncompressed positions differ.
    CowDataStream stream(this, offset + ignore_bytes, op->data_length - ignore_bytes);
    return stream.ReadFully(buffer, buffer_size);
  }

  CowDataStream stream(this, offset, op->data_length);
  // The decompressor outlives this local stream, so a new stream must be set before every
  // Decompress call.
  decompressor->set_stream(&stream);
  return decompressor->Decompress(buffer, buffer_size, unit, ignore_bytes);
}

}  // namespace torvane::snapshot
