// Test-side writer of the compressed frame format: bit writer, raw and
// min-tree block encoder, stream and paged frame builders, fake page mapper.
// Written from the format on its own, apart from the decoder's sources.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "pexo/pexo_soft_decoder.h"

namespace pexo_test {

// LSB-first bit writer: bit k of a field goes to bit (p + k) % 8 of byte (p + k) / 8.
class BitWriter {
 public:
  void Put(uint32_t value, int nbits);
  void PutSigned(int32_t value, int nbits) { Put(static_cast<uint32_t>(value), nbits); }
  void Skip(int nbits) { Put(0, nbits); }
  size_t bits() const { return bits_; }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  size_t bits_ = 0;
};

// One 32 x 4 block and its 4:2:0 chroma, unfolded.
struct Block {
  uint16_t y[4][32] = {};
  uint16_t u[2][16] = {};
  uint16_t v[2][16] = {};
};

// Raw block: 8-bit form (1536 bits) or 10-bit form (2048 bits).
void EncodeRaw(BitWriter& w, const Block& b, bool eight_bit);

// Interleave settings of a frame (the stream header's bytes 30 to 35).
struct Interleave {
  bool yflag = false, cflag = false;
  int y_yride = 1, y_xride = 1;  // luma rides (y, x)
  int c_yride = 0, c_xride = 0;  // chroma rides (y, x)
};

struct CodedOptions {
  int depth = 10;
  // Mode per sub-block in coding order, -1: cheapest that fits.
  std::array<int, 12> modes = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  Interleave il;
  int ymode = 0, cmode = 0;  // block interleave modes (written when the flags are on)
};

// Min-tree coded block. Returns false when a forced mode cannot code the data.
bool EncodeCoded(BitWriter& w, const Block& b, const CodedOptions& opt, std::string* why = nullptr);

// Block buffer layout of the decoder (4 areas x 16 rows x 32 columns), for tests
// that feed copy_block directly.
std::vector<uint16_t> FoldBlock(const Block& b);

// Planes of a picture: luma width x height, chroma (width/2) x (height/2).
struct Picture {
  int width = 0, height = 0;
  std::vector<uint16_t> y, u, v;
  Picture(int w, int h) : width(w), height(h), y(w * h), u((w / 2) * (h / 2)), v((w / 2) * (h / 2)) {}
};
Block BlockAt(const Picture& p, int mbx, int mby);
// Noisy and smooth columns of 32 luma samples, random U, a ramp of V.
Picture Noise(int w, int h, int depth, uint32_t seed);

// How each block of a frame is coded.
struct FramePlan {
  int depth = 10;
  Interleave il;
  // Raw(): store the block raw; Options(): per-block modes and interleave modes.
  virtual bool Raw(int mbx, int mby) const {
    (void)mbx;
    (void)mby;
    return false;
  }
  virtual void Options(int mbx, int mby, CodedOptions* o) const {
    (void)mbx;
    (void)mby;
    (void)o;
  }
  virtual ~FramePlan() = default;
};

// Paged form: block data in 4 KB pages, header table of 0x12000 entries.
struct PagedFrame {
  static constexpr uint32_t kFirstPfn = 0x100;
  std::vector<uint8_t> pages;  // page k holds page frame kFirstPfn + k
  std::vector<uint32_t> table = std::vector<uint32_t>(TLQX_HEADER_TABLE_ENTRIES, 0);
  int mbw = 0, mbh = 0;
  size_t page_count() const { return pages.size() / TLQX_PAGE_SIZE; }
};
PagedFrame BuildPaged(const Picture& p, const FramePlan& plan);

// Stream form: 64-byte header, then block data; every block starts within the
// first 4064 bytes of the body.
struct StreamFrame {
  std::vector<uint8_t> stream;
  std::vector<uint32_t> table = std::vector<uint32_t>(TLQX_HEADER_TABLE_ENTRIES, 0);
};
StreamFrame BuildStream(const Picture& p, const FramePlan& plan);
// Writes the 64-byte header with the given fields.
std::vector<uint8_t> StreamHeader(uint32_t framesize, int width, int height, int depth, const Interleave& il);

// Fake page operations over a PagedFrame, recording every call.
struct FakePager {
  const PagedFrame* frame = nullptr;
  std::vector<std::string> calls;
  long map_result = 7;                // handle, or negative to fail
  int unmapped_block = -1;            // block whose address map_pages leaves 0
  uint32_t* corrupt_entry = nullptr;  // set to 0 from inside map_pages
  uint32_t map_count = 0, release_count = 0;
  uintptr_t unmap_addr = 0;
  long unmap_handle = -1;
  tlqx_page_ops ops();
};

// Samples as NV12 / NV21 bytes or 16-bit words, computed from the picture.
std::vector<uint8_t> ExpectedNv(const Picture& p, int depth, bool nv21, bool sixteen);

}  // namespace pexo_test
