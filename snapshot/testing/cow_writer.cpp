/*
 * Builds copy-on-write images in memory for tests, from a queue of operations. The Add methods
 * check their arguments and append to ops_; nothing is laid out until Build, which uses BuildV2
 * for versions 1 and 2 and BuildV3 for version 3. Both builders first turn the queue into stored
 * records, compressing data through Store, and then place them, filling in data offsets that are
 * known only at that point. Wrong use ends the process through Fail instead of returning an error.
 */
#include "snapshot/testing/cow_writer.h"

#include <brotli/encode.h>
#include <fcntl.h>
#include <lz4.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>

namespace torvane::snapshot::testing {

namespace {

[[noreturn]] void Fail(const char* what) {
  fprintf(stderr, "CowWriter: %s\n", what);
  abort();
}

// Overwrites bytes in place and grows the string only if the value passes its end, filling any gap
// with zeros. The builders rely on this to write an operation after the data that follows it in
// the file.
template <typename T>
void PutAt(std::string* out, uint64_t offset, const T& value) {
  if (out->size() < offset + sizeof(T)) {
    out->resize(offset + sizeof(T));
  }
  memcpy(out->data() + offset, &value, sizeof(T));
}

void PutBytesAt(std::string* out, uint64_t offset, std::string_view bytes) {
  // Also keeps memcpy away from the null pointer that an empty vector may hand over as its data.
  if (bytes.empty()) return;
  if (out->size() < offset + bytes.size()) {
    out->resize(offset + bytes.size());
  }
  memcpy(out->data() + offset, bytes.data(), bytes.size());
}

// These are the types whose data goes into the data area of a cluster.
bool IsDataType(uint8_t type) { return type == kCowReplaceOp || type == kCowXorOp || type == kCowSequenceOp; }

// One stored version-1/2 operation and its data.
struct RecordV2 {
  CowOperationV2 op{};
  std::string data;
};

struct StoredData {
  std::string bytes;
  uint8_t compression = kCowCompressNone;
};

// Compression of one operation's data under the file's kind.
StoredData Store(CowCompression kind, int level, std::string_view data, bool always_compressed) {
  StoredData out;
  if (kind == kCowCompressNone) {
    out.bytes = data;
    return out;
  }
  std::string compressed = CompressBuffer(kind, data, level);
  if (compressed.empty()) {
    Fail("compression failed");
  }
  // Data that does not shrink is stored plain and marked so: a 4096-byte block that compresses to
  // 4096 or more stays as it is, unless always_compressed asks for the larger form.
  if (always_compressed || compressed.size() < data.size()) {
    out.bytes = std::move(compressed);
    out.compression = kind;
  } else {
    out.bytes = data;
  }
  return out;
}

uint16_t V2HeaderSize(const CowWriterOptions& o) {
  // 0 selects the full structure; other values let a test write a shorter or longer header.
  return o.v2_header_size == 0 ? sizeof(CowHeader) : o.v2_header_size;
}

CowHeader MakeHeaderV2(const CowWriterOptions& o) {
  CowHeader h{};
  h.prefix.magic = kCowMagicNumber;
  h.prefix.major_version = o.version;
  h.prefix.minor_version = 0;
  h.prefix.header_size = V2HeaderSize(o);
  h.footer_size = sizeof(CowFooter);
  h.op_size = sizeof(CowOperationV2);
  h.block_size = o.block_size;
  h.cluster_ops = o.cluster_ops;
  h.num_merge_ops = o.num_merge_ops;
  h.buffer_size = o.buffer_size;
  return h;
}

// Works in two steps: first one record per block, label or sequence, then the layout, either with
// each operation directly before its data or in clusters with a shared data area.
CowImage BuildV2(const CowWriterOptions& o, const std::vector<WriterOp>& ops) {
  const uint32_t bs = o.block_size;
  // For these two kinds the data is stored compressed even if that makes it larger; the others may
  // fall back to plain data for single operations.
  const bool always_compressed = o.compression == kCowCompressGz || o.compression == kCowCompressBrotli;
  std::vector<RecordV2> recs;
  uint64_t last_label = 0;
  for (const WriterOp& w : ops) {
    // Labels and sequences are queued with num_blocks 0 but still need one record. The others get
    // one per block: a replace of 3 blocks at 10 gives records for 10, 11 and 12.
    for (uint64_t i = 0; i < (w.type == kCowLabelOp || w.type == kCowSequenceOp ? 1 : w.num_blocks); i++) {
      RecordV2 r;
      r.op.type = w.type;
      r.op.new_block = w.new_block + i;
      switch (w.type) {
        case kCowReplaceOp:
        case kCowXorOp: {
          if (!w.stored.empty()) {
            // Data that is already compressed cannot be cut into blocks here.
            if (w.num_blocks != 1) Fail("stored replace data covers one block in version 2");
            if (w.stored.size() > UINT16_MAX) Fail("data too long for a version-2 operation");
            r.op.compression = o.compression;
            r.op.data_length = static_cast<uint16_t>(w.stored.size());
            r.data = w.stored;
            if (w.type == kCowXorOp) r.op.source = w.source;
            break;
          }
          StoredData s = Store(o.compression, o.compression_level,
                               std::string_view(w.data).substr(i * bs, bs), always_compressed);
          // The length field has 16 bits, so a 65536-byte block that stays uncompressed ends here.
          if (s.bytes.size() > UINT16_MAX) Fail("data too long for a version-2 operation");
          r.op.compression = s.compression;
          r.op.data_length = static_cast<uint16_t>(s.bytes.size());
          r.data = std::move(s.bytes);
          // The source of an xor is a byte position and moves on by a block size, while that of a
          // copy is a block number and moves on by 1. With 4096-byte blocks, old block 5 and
          // offset 8 give 20488, then 24584.
          if (w.type == kCowXorOp) r.op.source = w.source + i * bs;
          break;
        }
        case kCowCopyOp:
          r.op.source = w.source + i;
          break;
        case kCowLabelOp:
          r.op.new_block = 0;
          r.op.source = w.source;
          last_label = w.source;
          break;
        case kCowSequenceOp:
          // The layout without clusters writes data for replace and xor only, so a sequence would
          // lose its list.
          if (o.cluster_ops == 0) Fail("sequence operations need a clustered version-2 file");
          r.op.new_block = 0;
          r.data.assign(reinterpret_cast<const char*>(w.sequence.data()),
                        w.sequence.size() * sizeof(uint32_t));
          r.op.data_length = static_cast<uint16_t>(r.data.size());
          break;
        default:
          break;
      }
      recs.push_back(std::move(r));
    }
  }

  CowImage img;
  const CowHeader header = MakeHeaderV2(o);
  img.bytes.assign(V2HeaderSize(o), '\0');  // a long header's later fields stay 0
  PutAt(&img.bytes, 0, header);
  // Only version 2 keeps a buffer area between the header and the first operation.
  uint64_t pos = V2HeaderSize(o) + (o.version >= 2 ? o.buffer_size : 0);
  // For a version-1 header shorter than the structure, this also cuts off the fields that PutAt
  // wrote beyond its size.
  img.bytes.resize(pos);
  // Counts the operations for the footer, including padding labels and cluster operations but not
  // the footer itself.
  uint64_t stored = 0;

  auto put_op = [&](uint64_t at, const CowOperationV2& op) {
    PutAt(&img.bytes, at, op);
    img.op_offsets.push_back(at);
    stored++;
  };

  if (o.cluster_ops == 0) {
    for (RecordV2& r : recs) {
      const uint64_t op_at = pos;
      pos += sizeof(CowOperationV2);
      if (r.op.type == kCowReplaceOp || r.op.type == kCowXorOp) {
        // A replace points at its data, directly behind the operation. An xor needs its source for
        // the old data, so the place of its own data follows only from the order in the file.
        if (r.op.type == kCowReplaceOp) r.op.source = pos;
        PutBytesAt(&img.bytes, pos, r.data);
        pos += r.data.size();
      }
      put_op(op_at, r.op);
    }
  } else {
    // The last slot of each cluster belongs to the cluster operation.
    const size_t per_cluster = o.cluster_ops - 1;
    size_t next = 0;
    while (next < recs.size()) {
      size_t count = std::min(per_cluster, recs.size() - next);
      bool has_data = false;
      for (size_t i = next; i < next + count; i++) has_data |= IsDataType(recs[i].op.type);
      // A last group that is not full stays open if it has no data, and is padded if it has. With
      // cluster_ops 4 and 7 records there are two groups of 3 and one record left: a copy is
      // written alone, a replace gets two padding labels and a cluster operation.
      if (count < per_cluster && !has_data) {
        break;  // the final, short cluster
      }
      std::vector<RecordV2> group(recs.begin() + next, recs.begin() + next + count);
      while (group.size() < per_cluster) {
        RecordV2 pad;
        pad.op.type = kCowLabelOp;
        // Only the last cluster is ever padded, so the last label of the whole queue is the right
        // one to repeat; it is 0 if there was none.
        pad.op.source = last_label;
        group.push_back(pad);
      }
      const uint64_t cluster_start = pos;
      // The data starts behind all cluster_ops slots, including the one for the cluster operation,
      // which is why a group with data must be full.
      uint64_t data_pos = cluster_start + static_cast<uint64_t>(o.cluster_ops) * sizeof(CowOperationV2);
      const uint64_t data_start = data_pos;
      for (size_t i = 0; i < group.size(); i++) {
        RecordV2& r = group[i];
        if (IsDataType(r.op.type)) {
          if (r.op.type != kCowXorOp) r.op.source = data_pos;
          PutBytesAt(&img.bytes, data_pos, r.data);
          data_pos += r.data.size();
        }
        put_op(cluster_start + i * sizeof(CowOperationV2), r.op);
      }
      CowOperationV2 cluster{};
      cluster.type = kCowClusterOp;
      // Holds the length of the data area, from which the start of the next cluster can be worked
      // out.
      cluster.source = data_pos - data_start;
      put_op(cluster_start + per_cluster * sizeof(CowOperationV2), cluster);
      pos = data_pos;
      next += count;
    }
    // Reached with records left only after the break above; they carry no data and get no cluster
    // operation.
    for (; next < recs.size(); next++) {
      put_op(pos, recs[next].op);
      pos += sizeof(CowOperationV2);
    }
  }

  if (o.write_footer) {
    CowFooter footer{};
    footer.op.type = kCowFooterOp;
    footer.op.ops_size = stored * sizeof(CowOperationV2);
    footer.op.num_ops = stored;
    PutAt(&img.bytes, pos, footer);
    img.op_offsets.push_back(pos);
    pos += sizeof(CowFooter);
  }
  img.bytes.resize(pos);
  return img;
}

// The order in the file is header, buffer area, sequence list, resume points, operations, data.
// Labels and sequences become entries in their own tables and not operations, so they do not count
// in op_count.
CowImage BuildV3(const CowWriterOptions& o, const std::vector<WriterOp>& ops) {
  const uint32_t bs = o.block_size;
  struct Stored {
    CowOperationV3 op{};
    std::string data;
  };
  std::vector<Stored> stored;
  std::vector<ResumePoint> resume_points;
  std::vector<uint32_t> sequence;

  auto add = [&](uint8_t type, uint64_t new_block, uint64_t source, uint8_t factor, std::string data) {
    Stored s;
    s.op.set_type(type);
    s.op.new_block = static_cast<uint32_t>(new_block);
    s.op.set_compression_factor(factor);
    s.op.set_source(source);
    s.op.data_length = static_cast<uint32_t>(data.size());
    s.data = std::move(data);
    stored.push_back(std::move(s));
  };

  for (const WriterOp& w : ops) {
    switch (w.type) {
      case kCowReplaceOp: {
        if (!w.stored.empty()) {
          uint8_t factor = 0;
          while ((1ULL << factor) < w.num_blocks) factor++;
          // The loop stops at the first power of two that is large enough: 4 blocks give factor 2,
          // while 3 blocks also give 2 and fail because 4 is not 3. The limit of 7 allows 128
          // blocks.
          if ((1ULL << factor) != w.num_blocks || factor > 7) Fail("stored replace must cover 2^n blocks");
          add(kCowReplaceOp, w.new_block, 0, factor, w.stored);
          break;
        }
        uint64_t done = 0;
        while (done < w.num_blocks) {
          // Takes the largest power of two that still fits, up to the configured factor: with
          // factor 2, 7 blocks are split into 4, 2 and 1.
          uint8_t factor = o.max_compression_factor;
          while ((1ULL << factor) > w.num_blocks - done) factor--;
          const uint64_t blocks = 1ULL << factor;
          StoredData s = Store(o.compression, o.compression_level,
                               std::string_view(w.data).substr(done * bs, blocks * bs), false);
          // The record has no mark for plain data. Store keeps a compressed form only if it is
          // smaller, so a data_length equal to the full size of the blocks means that the data is
          // plain.
          add(kCowReplaceOp, w.new_block + done, 0, factor, std::move(s.bytes));
          done += blocks;
        }
        break;
      }
      case kCowXorOp:
        for (uint64_t i = 0; i < w.num_blocks; i++) {
          StoredData s =
              Store(o.compression, o.compression_level, std::string_view(w.data).substr(i * bs, bs), false);
          add(kCowXorOp, w.new_block + i, w.source + i * bs, 0, std::move(s.bytes));
        }
        break;
      case kCowCopyOp:
        for (uint64_t i = 0; i < w.num_blocks; i++) add(kCowCopyOp, w.new_block + i, w.source + i, 0, {});
        break;
      case kCowZeroOp:
        for (uint64_t i = 0; i < w.num_blocks; i++) add(kCowZeroOp, w.new_block + i, 0, 0, {});
        break;
      case kCowLabelOp:
        // Pairs the label with the number of operations stored before it: a label queued after
        // three single-block copies gets 3.
        resume_points.push_back({w.source, stored.size()});
        break;
      case kCowSequenceOp:
        // Several sequence calls are joined into one list, in the order of the calls.
        sequence.insert(sequence.end(), w.sequence.begin(), w.sequence.end());
        break;
      default:
        Fail("operation type not written in version 3");
    }
  }

  CowHeaderV3 h{};
  h.prefix.magic = kCowMagicNumber;
  h.prefix.major_version = 3;
  h.prefix.minor_version = 0;
  h.prefix.header_size = sizeof(CowHeaderV3);
  h.footer_size = 0;
  h.op_size = sizeof(CowOperationV3);
  h.block_size = bs;
  h.cluster_ops = 0;
  h.num_merge_ops = o.num_merge_ops;
  h.buffer_size = o.buffer_size;
  h.sequence_data_count = sequence.size();
  h.resume_point_count = static_cast<uint32_t>(resume_points.size());
  // The maximum sets how much room is reserved, so it is raised if the configured value is below
  // the real count; op_count_max is treated the same way.
  h.resume_point_max = std::max<uint32_t>(o.resume_point_max, h.resume_point_count);
  h.op_count = stored.size();
  h.op_count_max = std::max<uint64_t>(o.op_count_max, h.op_count);
  h.compression_algorithm = o.compression;
  // By default this is the plain size of the largest compression unit: 4096 << 2 = 16384 bytes for
  // factor 2.
  h.max_compression_size = o.max_compression_size ? o.max_compression_size : bs << o.max_compression_factor;

  CowImage img;
  PutAt(&img.bytes, 0, h);
  uint64_t pos = sizeof(CowHeaderV3) + static_cast<uint64_t>(o.buffer_size);
  img.bytes.resize(pos);
  PutBytesAt(
      &img.bytes, pos,
      std::string_view(reinterpret_cast<const char*>(sequence.data()), sequence.size() * sizeof(uint32_t)));
  pos += sequence.size() * sizeof(uint32_t);
  for (size_t i = 0; i < resume_points.size(); i++) {
    PutAt(&img.bytes, pos + i * sizeof(ResumePoint), resume_points[i]);
  }
  // Moves on by the reserved entries, not the used ones; the unused ones stay zero.
  pos += static_cast<uint64_t>(h.resume_point_max) * sizeof(ResumePoint);
  const uint64_t ops_at = pos;
  // With 3 operations and op_count_max 10, the data starts behind 10 slots, so that operations
  // could be added without moving it.
  img.data_offset = ops_at + h.op_count_max * sizeof(CowOperationV3);
  img.bytes.resize(img.data_offset);
  uint64_t data_pos = img.data_offset;
  for (size_t i = 0; i < stored.size(); i++) {
    Stored& s = stored[i];
    // Only a replace learns its file position here. The data is packed in the order of the
    // operations, so the place of an xor's data follows from the lengths before it.
    if (s.op.type() == kCowReplaceOp) s.op.set_source(data_pos);
    PutBytesAt(&img.bytes, data_pos, s.data);
    data_pos += s.data.size();
    PutAt(&img.bytes, ops_at + i * sizeof(CowOperationV3), s.op);
    img.op_offsets.push_back(ops_at + i * sizeof(CowOperationV3));
  }
  img.bytes.resize(data_pos);
  return img;
}

}  // namespace

// Each branch reserves the library's worst-case size, compresses into it and cuts the result to
// its real length. An empty result means failure, which Store turns into an abort. A negative
// level picks a preset of that branch; the LZ4 branch ignores the level, and an unlisted kind
// returns a copy of the input.
std::string CompressBuffer(CowCompression kind, std::string_view data, int level) {
  std::string out;
  switch (kind) {
    case kCowCompressGz: {
      uLongf len = compressBound(data.size());
      out.resize(len);
      if (compress2(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(data.data()),
                    data.size(), level < 0 ? Z_BEST_COMPRESSION : level) != Z_OK) {
        return {};
      }
      out.resize(len);
      return out;
    }
    case kCowCompressBrotli: {
      size_t len = BrotliEncoderMaxCompressedSize(data.size());
      out.resize(len);
      if (!BrotliEncoderCompress(level < 0 ? BROTLI_DEFAULT_QUALITY : level, BROTLI_DEFAULT_WINDOW,
                                 BROTLI_DEFAULT_MODE, data.size(),
                                 reinterpret_cast<const uint8_t*>(data.data()), &len,
                                 reinterpret_cast<uint8_t*>(out.data()))) {
        return {};
      }
      out.resize(len);
      return out;
    }
    case kCowCompressLz4: {
      out.resize(LZ4_compressBound(static_cast<int>(data.size())));
      const int len = LZ4_compress_default(data.data(), out.data(), static_cast<int>(data.size()),
                                           static_cast<int>(out.size()));
      if (len <= 0) return {};
      out.resize(len);
      return out;
    }
    case kCowCompressZstd: {
      out.resize(ZSTD_compressBound(data.size()));
      const size_t len =
          ZSTD_compress(out.data(), out.size(), data.data(), data.size(), level < 0 ? 3 : level);
      if (ZSTD_isError(len)) return {};
      out.resize(len);
      return out;
    }
    default:
      return std::string(data);
  }
}

CowWriter::CowWriter(const CowWriterOptions& options) : options_(options) {
  if (options_.version < 1 || options_.version > 3) Fail("unknown version");
  // The cluster operation would take the only slot, and the loop in BuildV2 would then never move
  // on.
  if (options_.cluster_ops == 1) Fail("clusters need at least two slots");
}

// One queued entry covers all the blocks; the builders split it later according to the version.
void CowWriter::AddReplace(uint64_t new_block, std::string_view data) {
  if (data.empty() || data.size() % options_.block_size) Fail("replace data must be whole blocks");
  WriterOp op;
  op.type = kCowReplaceOp;
  op.new_block = new_block;
  op.num_blocks = data.size() / options_.block_size;
  op.data = data;
  ops_.push_back(std::move(op));
}

// The stored bytes go into the image as they are. Both builders ignore plain when stored is set,
// so it serves only as a record of the content. The limits on num_blocks, one block in version 2
// and a power of two in version 3, are tested in Build and not here.
void CowWriter::AddStoredReplace(uint64_t new_block, std::string_view stored, uint64_t num_blocks,
                                 std::string_view plain) {
  if (stored.empty() || num_blocks == 0) Fail("stored replace needs data");
  WriterOp op;
  op.type = kCowReplaceOp;
  op.new_block = new_block;
  op.num_blocks = num_blocks;
  op.stored = stored;
  op.data = plain;
  ops_.push_back(std::move(op));
}

void CowWriter::AddCopy(uint64_t new_block, uint64_t old_block, uint64_t num_blocks) {
  WriterOp op;
  op.type = kCowCopyOp;
  op.new_block = new_block;
  op.num_blocks = num_blocks;
  op.source = old_block;
  ops_.push_back(std::move(op));
}

void CowWriter::AddZero(uint64_t new_block, uint64_t num_blocks) {
  WriterOp op;
  op.type = kCowZeroOp;
  op.new_block = new_block;
  op.num_blocks = num_blocks;
  ops_.push_back(std::move(op));
}

void CowWriter::AddXor(uint64_t new_block, std::string_view data, uint64_t old_block, uint16_t offset) {
  if (data.empty() || data.size() % options_.block_size) Fail("xor data must be whole blocks");
  WriterOp op;
  op.type = kCowXorOp;
  op.new_block = new_block;
  op.num_blocks = data.size() / options_.block_size;
  // Turned into a byte position at once, so the old data may start inside a block.
  op.source = old_block * options_.block_size + offset;
  op.data = data;
  ops_.push_back(std::move(op));
}

void CowWriter::AddStoredXor(uint64_t new_block, std::string_view stored, uint64_t old_block,
                             uint16_t offset) {
  if (stored.empty()) Fail("stored xor needs data");
  WriterOp op;
  op.type = kCowXorOp;
  op.new_block = new_block;
  op.source = old_block * options_.block_size + offset;
  op.stored = stored;
  ops_.push_back(std::move(op));
}

// A label covers no blocks, hence num_blocks 0; its value travels in source.
void CowWriter::AddLabel(uint64_t label) {
  WriterOp op;
  op.type = kCowLabelOp;
  op.num_blocks = 0;
  op.source = label;
  ops_.push_back(std::move(op));
}

void CowWriter::AddSequence(const std::vector<uint32_t>& blocks) {
  WriterOp op;
  op.type = kCowSequenceOp;
  op.num_blocks = 0;
  op.sequence = blocks;
  ops_.push_back(std::move(op));
}

CowImage CowWriter::Build() const {
  return options_.version == 3 ? BuildV3(options_, ops_) : BuildV2(options_, ops_);
}

// Builds the image anew on each call and replaces an existing file. If a write fails, the part
// already written stays on disk.
bool CowWriter::WriteToFile(const std::string& path) const {
  const CowImage img = Build();
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < img.bytes.size()) {
    const ssize_t n = write(fd, img.bytes.data() + done, img.bytes.size() - done);
    // A write of 0 bytes also counts as failure, since the loop would otherwise never end.
    if (n <= 0) {
      close(fd);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  // close may be the first call to report a delayed write error, so its result counts.
  return close(fd) == 0;
}

}  // namespace torvane::snapshot::testing
