// The oracle of read and merge tests: the new image a list of operations
// produces from a base image. Copy and xor read the base (old) image.
#pragma once

#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

#include "snapshot/testing/cow_writer.h"

namespace torvane::snapshot::testing {

class ImageModel {
 public:
  // base is the source device; the new image starts as a copy of it, sized
  // to hold every block written (bytes past the base read as 0).
  ImageModel(std::string base, uint32_t block_size = kBlockSize);
  // The new image starts as base; copy and xor read source.
  ImageModel(std::string base, std::string source, uint32_t block_size = kBlockSize);

  void Apply(const WriterOp& op);
  void Apply(const std::vector<WriterOp>& ops);

  const std::string& base() const { return base_; }
  const std::string& image() const { return image_; }
  // One block of the expected new image.
  std::string Block(uint64_t block) const;
  // Bytes of the source image (0 past its end).
  std::string BaseBytes(uint64_t offset, uint64_t length) const;

 private:
  void EnsureSize(uint64_t size);

  std::string base_;
  std::string source_;
  std::string image_;
  uint32_t block_size_;
};

// Deterministic pseudo-random bytes, any count.
std::string RandomBytes(size_t n, uint32_t seed);
// Whole-file helpers of the suites: false / "" on failure.
bool WriteFileBytes(const std::string& path, std::string_view bytes);
std::string ReadFileBytes(const std::string& path);

// Deterministic block contents for tests: text-like (compressible) when
// compressible is true, else pseudo-random.
std::string MakeBlocks(uint64_t first_block, uint64_t count, uint32_t seed, bool compressible,
                       uint32_t block_size = kBlockSize);

}  // namespace torvane::snapshot::testing
