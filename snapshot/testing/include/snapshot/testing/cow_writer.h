// Test-only COW writer: builds files of versions 1, 2 and 3 from a list of
// operations, compressing data with the real encoders. Never shipped.
//
// Layouts written:
//   v1/v2 unclustered: header, scratch area (v2), every operation followed by
//     its replace or xor data, footer operation and 64 footer bytes.
//   v1/v2 clustered (cluster_ops N >= 2): clusters of exactly N slots (N - 1
//     operations and a cluster operation), each followed by its data in
//     operation order (sequence data included); the final cluster holds the
//     remaining metadata operations and the footer. A final group that holds
//     data operations is first filled up with labels repeating the last label
//     (0 when there is none) and closed by a cluster operation.
//   v3: header, scratch area, sequence data, resume-point slots, operation
//     slots, data region.
// Sequence operations in unclustered v1/v2 files have no defined place for
// their data and are refused (the writer aborts).
//
// Compression: replace and xor data are compressed per operation with
// compress2, BrotliEncoderCompress, LZ4_compress_default or ZSTD_compress.
// Data that does not shrink is stored raw (data_length equal to the covered
// size), except gz and brotli in v1/v2, whose readers always decode.
#pragma once

#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

#include "snapshot/cow/cow_format.h"

namespace torvane::snapshot::testing {

// One logical operation as added to the writer; the image model's input.
struct WriterOp {
  CowOperationType type = kCowZeroOp;
  uint64_t new_block = 0;
  uint64_t num_blocks = 1;  // blocks produced (replace, copy, zero, xor)
  // copy: first source block; xor: byte offset into the source device;
  // label: the label number.
  uint64_t source = 0;
  std::string data;                // replace, xor: uncompressed bytes
  std::string stored;              // replace: bytes stored as given (AddStoredReplace)
  std::vector<uint32_t> sequence;  // sequence: merge-order blocks
};

struct CowWriterOptions {
  uint16_t version = 2;  // 1, 2 or 3
  uint32_t block_size = kBlockSize;
  uint32_t cluster_ops = 0;  // v1/v2 only
  uint32_t buffer_size = 0;  // scratch area (stored in the header of every version)
  // v1/v2: the stored header size; 0 is the 38-byte header, sizeof(CowHeaderV3)
  // (78) the long form, whose fields past the 38 bytes are 0.
  uint16_t v2_header_size = 0;
  CowCompression compression = kCowCompressNone;
  // Encoder level (zlib level, brotli quality, zstd level); -1: 9, 11, 3.
  int compression_level = -1;
  uint64_t num_merge_ops = 0;
  bool write_footer = true;  // v1/v2: false leaves the stream ending at its last operation
  // v3: replace data is cut into operations of up to 2^max_compression_factor
  // blocks (largest power of two that fits what is left).
  uint8_t max_compression_factor = 0;
  uint32_t max_compression_size = 0;  // 0: block_size << max_compression_factor
  uint64_t op_count_max = 0;          // 0: the operations written
  uint32_t resume_point_max = 0;      // 0: the resume points written
};

// A built file and where its stored operation records lie (in stored order,
// cluster operations and the v1/v2 footer operation included), so that
// tests can damage it precisely.
struct CowImage {
  std::string bytes;
  std::vector<uint64_t> op_offsets;
  uint64_t data_offset = 0;  // v3: start of the data region
};

class CowWriter {
 public:
  explicit CowWriter(const CowWriterOptions& options);

  // data holds whole blocks.
  void AddReplace(uint64_t new_block, std::string_view data);
  // Stores bytes exactly as given as one replace operation covering
  // num_blocks blocks (1 in v1/v2; a power of two in v3), marked with the
  // file's compression kind. plain, when known, is what they decode to (the
  // image model's data).
  void AddStoredReplace(uint64_t new_block, std::string_view stored, uint64_t num_blocks = 1,
                        std::string_view plain = {});
  void AddCopy(uint64_t new_block, uint64_t old_block, uint64_t num_blocks = 1);
  void AddZero(uint64_t new_block, uint64_t num_blocks = 1);
  // Block i of data is XORed with the source bytes at old_block * block_size
  // + offset + i * block_size.
  void AddXor(uint64_t new_block, std::string_view data, uint64_t old_block, uint16_t offset);
  // Stores bytes exactly as given as the data of one xor operation (v1/v2),
  // whole block or not; the image model leaves its block as it was.
  void AddStoredXor(uint64_t new_block, std::string_view stored, uint64_t old_block, uint16_t offset);
  // v1/v2: a label operation; v3: a resume point at the operations so far.
  void AddLabel(uint64_t label);
  // v1/v2: a sequence operation; v3: appended to the sequence region.
  void AddSequence(const std::vector<uint32_t>& blocks);

  CowImage Build() const;
  // Writes Build()'s bytes; false on failure.
  bool WriteToFile(const std::string& path) const;

  const std::vector<WriterOp>& ops() const { return ops_; }
  const CowWriterOptions& options() const { return options_; }

 private:
  CowWriterOptions options_;
  std::vector<WriterOp> ops_;
};

// Compresses one buffer with the real encoder of kind; empty on failure.
std::string CompressBuffer(CowCompression kind, std::string_view data, int level = -1);

}  // namespace torvane::snapshot::testing
