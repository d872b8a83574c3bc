/*
 * Decodes the stored bytes of one operation from stream_ into the caller's buffer, leaving out a
 * given number of leading output bytes. Gz and Brotli share StreamDecompressor::Decompress, which
 * calls Init, feeds chunks to PartialDecompress and judges the result from the counters both sides
 * update. Lz4 and Zstd take the whole input and decode it in one call. Gz, Brotli and Zstd objects
 * keep decoder state or memory for the next operation, so calls on one object must not overlap,
 * and stream_ must stand at the start of the operation's data before each.
 */
#include "snapshot/cow/cow_decompress.h"

#include <android-base/logging.h>
#include <brotli/decode.h>
#include <lz4.h>
#include <string.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstddef>
#include <new>
#include <utility>
#include <vector>

namespace torvane::snapshot {

namespace {

// Also the size of the scratch buffers and of Lz4's small input buffer. These are stack arrays,
// and a Gz or Brotli skip has two of them live at once.
constexpr size_t kChunkSize = 4096;

// Feeds the stream to an incremental decoder in 4096-byte chunks and writes
// straight into the caller's buffer.
class StreamDecompressor : public IDecompressor {
 public:
  ssize_t Decompress(void* buffer, size_t buffer_size, size_t decompressed_size,
                     size_t ignore_bytes) override;

  // Must leave the decoder ready for a new stream, whatever state the previous operation ended in.
  virtual bool Init() = 0;
  // Must use up the given input unless the output is full or the stream has ended, because the
  // caller counts the whole chunk as consumed. Returns false only on an error.
  virtual bool PartialDecompress(const uint8_t* data, size_t length) = 0;

 protected:
  uint32_t stream_remaining_ = 0;
  uint8_t* output_buffer_ = nullptr;
  uint32_t output_buffer_remaining_ = 0;
  // Has to reach 0 before the first byte goes to output_buffer_.
  uint32_t ignore_bytes_remaining_ = 0;
  bool decompressor_ended_ = false;
};

// Returns the bytes placed in buffer, which can be fewer than buffer_size when the operation's
// data ends first, or -1.
ssize_t StreamDecompressor::Decompress(void* buffer, size_t buffer_size, size_t decompressed_size,
                                       size_t ignore_bytes) {
  // The counters below are 32 bits wide; larger sizes would be cut by the casts.
  if (buffer_size > UINT32_MAX || ignore_bytes > UINT32_MAX || stream_->Size() > UINT32_MAX) {
    LOG(ERROR) << "Decompression request out of range: buffer " << buffer_size << ", ignore " << ignore_bytes;
    return -1;
  }
  // The decoder is reused across operations: Init() resets it.
  decompressor_ended_ = false;
  if (!Init()) {
    return -1;
  }
  stream_remaining_ = static_cast<uint32_t>(stream_->Size());
  output_buffer_ = static_cast<uint8_t*>(buffer);
  output_buffer_remaining_ = static_cast<uint32_t>(buffer_size);
  ignore_bytes_remaining_ = static_cast<uint32_t>(ignore_bytes);

  uint8_t chunk[kChunkSize];
  while (stream_remaining_ && output_buffer_remaining_ && !decompressor_ended_) {
    const size_t max_read = std::min<size_t>(stream_remaining_, sizeof(chunk));
    const ssize_t read = stream_->Read(chunk, max_read);
    if (read < 0) {
      return -1;
    }
    if (read == 0) {
      LOG(ERROR) << "Stream ended prematurely";
      return -1;
    }
    if (!PartialDecompress(chunk, static_cast<size_t>(read))) {
      return -1;
    }
    // Subtracts the whole chunk even if the decoder stopped inside it. It does that only with the
    // output full or the stream ended, and either one ends the loop.
    stream_remaining_ -= static_cast<uint32_t>(read);
  }

  // A full output is a success in both branches below. Input may be left because the caller wanted
  // only the front of the data, and a decoder whose last byte just filled the buffer may not have
  // reported its end yet.
  const bool output_full = !ignore_bytes_remaining_ && !output_buffer_remaining_;
  if (stream_remaining_) {
    if (decompressor_ended_ && !output_full) {
      LOG(ERROR) << "Decompressor terminated early";
      return -1;
    }
  } else if (!decompressor_ended_ && !output_full) {
    LOG(ERROR) << "Decompressor expected more bytes";
    return -1;
  }
  // A stream that ends before the operation's data (or the buffer) is
  // complete is short data, not success.
  const uint64_t produced = static_cast<uint64_t>(ignore_bytes - ignore_bytes_remaining_) +
                            (buffer_size - output_buffer_remaining_);
  // The data that can be asked for stops at the operation's end. With 28,672 bytes to ignore, a
  // buffer of 8192 and 32,768 decompressed bytes, expected is min(36,864, 32,768) = 32,768; a
  // complete stream produces 28,672 + 4096, and the call returns 4096.
  const uint64_t expected =
      std::min<uint64_t>(static_cast<uint64_t>(ignore_bytes) + buffer_size, decompressed_size);
  if (!output_full && produced < expected) {
    LOG(ERROR) << "Decompressed data too short: got " << produced << " bytes, expected " << expected;
    return -1;
  }
  return static_cast<ssize_t>(buffer_size - output_buffer_remaining_);
}

class GzDecompressor final : public StreamDecompressor {
 public:
  ~GzDecompressor() override {
    if (initialized_) {
      inflateEnd(&z_);
    }
  }

  // One inflate stream for every operation: reset, not rebuilt.
  bool Init() override {
    if (initialized_) {
      const int rv = inflateReset(&z_);
      if (rv == Z_OK) return true;
      // A stream that cannot be reset is torn down and built anew below.
      inflateEnd(&z_);
      initialized_ = false;
    }
    // Zeroed allocator fields make zlib use its own allocator, and inflateInit reads them.
    memset(&z_, 0, sizeof(z_));
    const int rv = inflateInit(&z_);
    if (rv != Z_OK) {
      LOG(ERROR) << "inflateInit returned error code " << rv;
      return false;
    }
    initialized_ = true;
    return true;
  }

  bool PartialDecompress(const uint8_t* data, size_t length) override {
    z_.next_in = const_cast<Bytef*>(data);
    z_.avail_in = static_cast<uInt>(length);
    // inflate may keep output pending once its output space is full, even
    // when all input is taken: call it again while that can be the case.
    bool pending = false;

    // Skipped leading bytes go to a scratch buffer.
    while (ignore_bytes_remaining_ && (z_.avail_in || pending)) {
      uint8_t scratch[kChunkSize];
      // Capped at what is left to skip, so no byte meant for the caller lands in scratch. Skipping
      // 5000 bytes takes a round of up to 4096 and then the remaining 904.
      const uInt max = static_cast<uInt>(std::min<size_t>(ignore_bytes_remaining_, sizeof(scratch)));
      z_.next_out = scratch;
      z_.avail_out = max;
      const int rv = inflate(&z_, Z_NO_FLUSH);
      // Z_BUF_ERROR means no progress was possible, which is no fault of the data when the input
      // has run out.
      if (rv == Z_BUF_ERROR && !z_.avail_in) {
        return true;  // nothing pending after all: more input is needed
      }
      if (rv != Z_OK && rv != Z_STREAM_END) {
        LOG(ERROR) << "inflate returned error code " << rv;
        return false;
      }
      ignore_bytes_remaining_ -= max - z_.avail_out;
      if (rv == Z_STREAM_END) {
        decompressor_ended_ = true;
        return true;
      }
      // Filled space may mean that inflate holds more. The flag carries over into the next loop,
      // which has to run even if the skip ended exactly as the input did.
      pending = z_.avail_out == 0;
    }

    while ((z_.avail_in || pending) && output_buffer_remaining_) {
      z_.next_out = output_buffer_;
      z_.avail_out = output_buffer_remaining_;
      const int rv = inflate(&z_, Z_NO_FLUSH);
      if (rv == Z_BUF_ERROR && !z_.avail_in) {
        return true;
      }
      if (rv != Z_OK && rv != Z_STREAM_END) {
        LOG(ERROR) << "inflate returned error code " << rv;
        return false;
      }
      // Output is counted by the space used up, which also holds for the call that reports the
      // stream's end.
      const uint32_t produced = output_buffer_remaining_ - z_.avail_out;
      output_buffer_ += produced;
      output_buffer_remaining_ -= produced;
      if (rv == Z_STREAM_END) {
        decompressor_ended_ = true;
        return true;
      }
      pending = z_.avail_out == 0;
    }
    return true;
  }

 private:
  z_stream z_ = {};
  bool initialized_ = false;
};

// Brotli has no reset: each operation gets a fresh decoder state, whose
// memory (the state and its ring buffer, the costly part) comes from blocks
// this decompressor keeps for the next operation.
class BrotliDecompressor final : public StreamDecompressor {
 public:
  ~BrotliDecompressor() override {
    // The decoder goes first: destroying it hands its blocks to Free, which adds them to
    // free_blocks_, and the loop then releases them.
    if (decoder_) {
      BrotliDecoderDestroyInstance(decoder_);
    }
    for (auto& [size, block] : free_blocks_) ::operator delete(block);
  }

  // The old instance is destroyed before the new one is created, so that its blocks are back in
  // free_blocks_ for the new one to take.
  bool Init() override {
    if (decoder_) BrotliDecoderDestroyInstance(decoder_);
    decoder_ = BrotliDecoderCreateInstance(&Allocate, &Free, this);
    return true;
  }

  bool PartialDecompress(const uint8_t* data, size_t length) override {
    // Creating the instance gives null when memory runs out; Init does not report that, so it
    // surfaces here.
    if (!decoder_) {
      LOG(ERROR) << "brotli decode failed";
      return false;
    }
    size_t available_in = length;
    const uint8_t* next_in = data;

    // The decoder may hold output once all input is taken: drain it too.
    while ((available_in || BrotliDecoderHasMoreOutput(decoder_)) && ignore_bytes_remaining_ &&
           !BrotliDecoderIsFinished(decoder_)) {
      uint8_t scratch[kChunkSize];
      const size_t max = std::min<size_t>(ignore_bytes_remaining_, sizeof(scratch));
      size_t available_out = max;
      uint8_t* next_out = scratch;
      // The call moves next_in and next_out forward and lowers both available counts, so the loop
      // condition sees its progress.
      const BrotliDecoderResult r = BrotliDecoderDecompressStream(decoder_, &available_in, &next_in,
                                                                  &available_out, &next_out, nullptr);
      if (r == BROTLI_DECODER_RESULT_ERROR) {
        LOG(ERROR) << "brotli decode failed";
        return false;
      }
      // A decoder that wants more while input is still left is treated as failed, so the loop
      // cannot spin without progress.
      if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && available_in) {
        LOG(ERROR) << "brotli unexpected needs more input";
        return false;
      }
      ignore_bytes_remaining_ -= static_cast<uint32_t>(max - available_out);
    }

    while ((available_in || BrotliDecoderHasMoreOutput(decoder_)) && output_buffer_remaining_ &&
           !BrotliDecoderIsFinished(decoder_)) {
      size_t available_out = output_buffer_remaining_;
      // output_buffer_ is passed by address and advanced by the decoder; only the remaining count
      // has to be copied back.
      const BrotliDecoderResult r = BrotliDecoderDecompressStream(decoder_, &available_in, &next_in,
                                                                  &available_out, &output_buffer_, nullptr);
      output_buffer_remaining_ = static_cast<uint32_t>(available_out);
      if (r == BROTLI_DECODER_RESULT_ERROR) {
        LOG(ERROR) << "brotli decode failed";
        return false;
      }
      if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && available_in) {
        LOG(ERROR) << "brotli unexpected needs more input";
        return false;
      }
      if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        break;
      }
    }

    // Recorded after either loop, as the stream can end while bytes are still being skipped.
    decompressor_ended_ = BrotliDecoderIsFinished(decoder_);
    return true;
  }

 private:
  // Blocks carry their size in front of the memory handed out.
  static void* Allocate(void* opaque, size_t size) {
    // Takes a kept block only for a request of exactly its size, so the size in its header stays
    // true.
    auto* self = static_cast<BrotliDecompressor*>(opaque);
    for (auto it = self->free_blocks_.begin(); it != self->free_blocks_.end(); ++it) {
      if (it->first == size) {
        void* block = it->second;
        self->free_blocks_.erase(it);
        return static_cast<uint8_t*>(block) + kHeader;
      }
    }
    // The nothrow form, because this is called from a C library, which expects null for failure
    // and not an exception.
    void* block = ::operator new(size + kHeader, std::nothrow);
    if (!block) return nullptr;
    memcpy(block, &size, sizeof size);
    return static_cast<uint8_t*>(block) + kHeader;
  }
  // Releases nothing: steps back to the block's start, reads the size stored there and keeps the
  // block for a later Allocate.
  static void Free(void* opaque, void* address) {
    if (!address) return;
    auto* self = static_cast<BrotliDecompressor*>(opaque);
    void* block = static_cast<uint8_t*>(address) - kHeader;
    size_t size;
    memcpy(&size, block, sizeof size);
    self->free_blocks_.emplace_back(size, block);
  }
  // As wide as the strictest basic alignment, so the memory behind the header is aligned as well
  // as the block itself.
  static constexpr size_t kHeader = alignof(std::max_align_t);

  BrotliDecoderState* decoder_ = nullptr;
  // Blocks not in use, each as the size asked for and the start including the header. Blocks the
  // decoder holds are not listed.
  std::vector<std::pair<size_t, void*>> free_blocks_;
};

class Lz4Decompressor final : public IDecompressor {
 public:
  ssize_t Decompress(void* buffer, size_t buffer_size, size_t decompressed_size,
                     size_t ignore_bytes) override {
    // The LZ4 call takes its sizes as int, so larger ones could not be passed on.
    if (stream_->Size() > INT32_MAX || decompressed_size > INT32_MAX || buffer_size > INT32_MAX) {
      LOG(ERROR) << "Failed to decompress LZ4 block, sizes out of range";
      return -1;
    }
    const size_t input_size = stream_->Size();
    // Compressed blocks are mostly below one block: no allocation for them.
    char small[kChunkSize];
    std::unique_ptr<char[]> large;
    char* input = small;
    if (input_size > sizeof(small)) {
      // Left uninitialised, since ReadFully overwrites it.
      large = std::make_unique_for_overwrite<char[]>(input_size);
      input = large.get();
    }
    if (stream_->ReadFully(input, input_size) < 0) {
      return -1;
    }
    std::vector<char> temp;
    char* target = static_cast<char*>(buffer);
    size_t capacity = buffer_size;
    // LZ4_decompress_safe fails when the output does not fit, so a buffer below the block's full
    // size needs a temporary one for the whole block.
    if (buffer_size < decompressed_size) {
      temp.resize(decompressed_size);
      target = temp.data();
      capacity = decompressed_size;
    }
    const int result =
        LZ4_decompress_safe(input, target, static_cast<int>(input_size), static_cast<int>(capacity));
    if (result < 0) {
      LOG(ERROR) << "Failed to decompress LZ4 block, code: " << result;
      return -1;
    }
    if (static_cast<size_t>(result) != decompressed_size) {
      LOG(ERROR) << "Failed to decompress LZ4 block, expected output size: " << decompressed_size
                 << ", actual: " << result;
      return -1;
    }
    const size_t decoded = static_cast<size_t>(result);
    // Checked before the subtractions below, which would wrap around.
    if (ignore_bytes > decoded) {
      LOG(ERROR) << "Ignoring more bytes than exist in stream (ignoring " << ignore_bytes << ", got "
                 << decoded << ")";
      return -1;
    }
    // An empty temp means the block was decoded in the caller's buffer. The wanted part then moves
    // to the front, with memmove because the ranges can overlap: ignoring 4096 of 32,768 bytes
    // moves 28,672.
    if (temp.empty()) {
      if (ignore_bytes) {
        memmove(buffer, target + ignore_bytes, decoded - ignore_bytes);
      }
      return static_cast<ssize_t>(decoded - ignore_bytes);
    }
    // With a buffer of 4096 and 8192 bytes to ignore out of 32,768, this is min(4096, 24,576) =
    // 4096.
    const size_t count = std::min(buffer_size, decoded - ignore_bytes);
    memcpy(buffer, temp.data() + ignore_bytes, count);
    return static_cast<ssize_t>(count);
  }
};

// One decompression context for every operation.
class ZstdDecompressor final : public IDecompressor {
 public:
  ~ZstdDecompressor() override { ZSTD_freeDCtx(dctx_); }

  ssize_t Decompress(void* buffer, size_t buffer_size, size_t decompressed_size,
                     size_t ignore_bytes) override {
    // Comes first so that the subtraction in the next check cannot wrap.
    if (ignore_bytes > decompressed_size) {
      LOG(ERROR) << "Ignoring more bytes than exist in stream (ignoring " << ignore_bytes << ", got "
                 << decompressed_size << ")";
      return -1;
    }
    // Unlike the other decoders, this one refuses a buffer too small for the rest of the data
    // instead of filling it in part.
    if (buffer_size < decompressed_size - ignore_bytes) {
      LOG(INFO) << "buffer size " << buffer_size
                << " is not large enough to hold decompressed data. Decompressed size " << decompressed_size
                << ", ignore_bytes " << ignore_bytes;
      return -1;
    }
    // With nothing to ignore, the check above has shown that the buffer holds the whole output, so
    // it is decoded in place.
    if (ignore_bytes == 0) {
      if (!DecompressOneShot(buffer, decompressed_size)) {
        return -1;
      }
      return static_cast<ssize_t>(decompressed_size);
    }
    std::vector<uint8_t> temp(decompressed_size, 0);
    if (!DecompressOneShot(temp.data(), temp.size())) {
      return -1;
    }
    memcpy(buffer, temp.data() + ignore_bytes, decompressed_size - ignore_bytes);
    return static_cast<ssize_t>(decompressed_size - ignore_bytes);
  }

 private:
  bool DecompressOneShot(void* dest, size_t size) {
    const size_t input_size = stream_->Size();
    // Grows but never shrinks, so it may be longer than this input; input_size, not input_.size(),
    // is what the calls below must use.
    if (input_.size() < input_size) input_.resize(input_size);
    // One Read has to deliver everything; a short one is an error here, where ReadFully would go
    // on reading.
    const ssize_t read = stream_->Read(input_.data(), input_size);
    if (read < 0 || static_cast<size_t>(read) != input_size) {
      LOG(ERROR) << "Failed to read all input at once. Expected: " << input_size << " actual: " << read;
      return false;
    }
    if (!dctx_) dctx_ = ZSTD_createDCtx();
    // Without a context (out of memory) the one-shot call makes its own.
    const size_t result = dctx_ ? ZSTD_decompressDCtx(dctx_, dest, size, input_.data(), input_size)
                                : ZSTD_decompress(dest, size, input_.data(), input_size);
    // Zstd's error codes are very large size_t values, so this comparison catches them along with
    // output of the wrong length.
    if (result != size) {
      LOG(ERROR) << "Failed to decompress ZSTD block, expected output size: " << size
                 << ", actual: " << result;
      return false;
    }
    return true;
  }

  ZSTD_DCtx* dctx_ = nullptr;
  std::vector<uint8_t> input_;  // the stored bytes, reused
};

}  // namespace

// Reads until Size() bytes have arrived, accepting short reads on the way. The buffer must hold at
// least Size() bytes and the stream must be unread, since the count starts from its full size.
ssize_t IByteStream::ReadFully(void* buffer, size_t buffer_size) {
  size_t stream_remaining = Size();
  uint8_t* out = static_cast<uint8_t*>(buffer);
  size_t buffer_remaining = buffer_size;
  while (stream_remaining) {
    const size_t to_read = std::min(buffer_remaining, stream_remaining);
    const ssize_t r = Read(out, to_read);
    if (r < 0) {
      return -1;
    }
    if (r == 0) {
      LOG(ERROR) << "Stream ended prematurely";
      return -1;
    }
    out += r;
    buffer_remaining -= static_cast<size_t>(r);
    stream_remaining -= static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(buffer_size - buffer_remaining);
}

// The caller owns the decoder. Keeping one for many operations is what makes the state it holds
// pay off.
std::unique_ptr<IDecompressor> IDecompressor::Gz() { return std::make_unique<GzDecompressor>(); }
std::unique_ptr<IDecompressor> IDecompressor::Brotli() { return std::make_unique<BrotliDecompressor>(); }
std::unique_ptr<IDecompressor> IDecompressor::Lz4() { return std::make_unique<Lz4Decompressor>(); }
std::unique_ptr<IDecompressor> IDecompressor::Zstd() { return std::make_unique<ZstdDecompressor>(); }

}  // namespace torvane::snapshot
