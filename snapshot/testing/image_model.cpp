/*
 * Predicts what a device should hold after a list of writer operations, and makes repeatable data
 * for such tests. The model keeps a source next to a working image that starts as a copy of the
 * base. Apply writes to the image in list order, but copy and xor read the source, so no earlier
 * operation changes what a later one reads.
 */
#include "snapshot/testing/image_model.h"

#include <android-base/file.h>
#include <stdio.h>

#include <algorithm>
#include <cstring>
#include <random>

namespace torvane::snapshot::testing {

// Both copies are taken from base_ because the parameter has been moved from; this needs base_ to
// be declared before them.
ImageModel::ImageModel(std::string base, uint32_t block_size)
    : base_(std::move(base)), source_(base_), image_(base_), block_size_(block_size) {}

ImageModel::ImageModel(std::string base, std::string source, uint32_t block_size)
    : base_(std::move(base)), source_(std::move(source)), image_(base_), block_size_(block_size) {}

// Only grows, with zeros. Apply calls it before image_.replace, which throws when the start lies
// past the end.
void ImageModel::EnsureSize(uint64_t size) {
  if (image_.size() < size) image_.resize(size, '\0');
}

// Bytes past the end of the source read as zero.
std::string ImageModel::BaseBytes(uint64_t offset, uint64_t length) const {
  std::string out(length, '\0');
  for (uint64_t i = 0; i < length && offset + i < source_.size(); i++) out[i] = source_[offset + i];
  return out;
}

void ImageModel::Apply(const WriterOp& op) {
  const uint64_t bs = block_size_;
  switch (op.type) {
    case kCowReplaceOp:
      EnsureSize((op.new_block + op.num_blocks) * bs);
      // Overwrites only as many bytes as data holds, so empty data leaves the blocks unchanged.
      image_.replace(op.new_block * bs, op.data.size(), op.data);
      break;
    case kCowZeroOp:
      EnsureSize((op.new_block + op.num_blocks) * bs);
      image_.replace(op.new_block * bs, op.num_blocks * bs, std::string(op.num_blocks * bs, '\0'));
      break;
    case kCowCopyOp:
      EnsureSize((op.new_block + op.num_blocks) * bs);
      image_.replace(op.new_block * bs, op.num_blocks * bs, BaseBytes(op.source * bs, op.num_blocks * bs));
      break;
    case kCowXorOp: {
      EnsureSize((op.new_block + op.num_blocks) * bs);
      if (op.data.size() != op.num_blocks * bs) break;  // stored bytes of no known image
      // Here source is already a byte offset, unlike the block number of a copy: with 4096-byte
      // blocks, old block 500 and offset 300 give 2048300.
      std::string bytes = BaseBytes(op.source, op.num_blocks * bs);
      for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<char>(bytes[i] ^ op.data[i]);
      image_.replace(op.new_block * bs, bytes.size(), bytes);
      break;
    }
    default:
      break;
  }
}

void ImageModel::Apply(const std::vector<WriterOp>& ops) {
  for (const WriterOp& op : ops) Apply(op);
}

std::string ImageModel::Block(uint64_t block) const {
  std::string out(block_size_, '\0');
  for (uint64_t i = 0; i < block_size_ && block * block_size_ + i < image_.size(); i++) {
    out[i] = image_[block * block_size_ + i];
  }
  return out;
}

std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string v(n, '\0');
  for (size_t i = 0; i < n; i += 4) {
    const uint32_t r = rng();
    // The last word is cut to fit: n = 10 copies 4, 4 and 2 bytes.
    memcpy(&v[i], &r, std::min<size_t>(4, n - i));
  }
  return v;
}

bool WriteFileBytes(const std::string& path, std::string_view bytes) {
  return android::base::WriteStringToFile(std::string(bytes), path);
}

// A failed read and an empty file both give an empty string.
std::string ReadFileBytes(const std::string& path) {
  std::string s;
  return android::base::ReadFileToString(path, &s) ? s : std::string();
}

std::string MakeBlocks(uint64_t first_block, uint64_t count, uint32_t seed, bool compressible,
                       uint32_t block_size) {
  std::string out;
  out.reserve(count * block_size);
  for (uint64_t b = first_block; b < first_block + count; b++) {
    std::string block;
    if (compressible) {
      char line[96];
      int n = 0;
      while (block.size() < block_size) {
        snprintf(line, sizeof(line), "block %llu seed %u line %d: the quick brown fox\n",
                 static_cast<unsigned long long>(b), seed, n++);
        block += line;
      }
    } else {
      // The state depends only on block number and seed, so a block has the same bytes whichever
      // range it is made in.
      uint64_t x = (b + 1) * 0x9E3779B97F4A7C15ULL ^ (static_cast<uint64_t>(seed) << 32 | 0x5bd1e995);
      while (block.size() < block_size) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        block.push_back(static_cast<char>(x >> 24));
      }
    }
    // Cuts the text line that ran past the block's end.
    block.resize(block_size);
    out += block;
  }
  return out;
}

}  // namespace torvane::snapshot::testing
