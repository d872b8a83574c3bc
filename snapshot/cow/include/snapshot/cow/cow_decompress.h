// Decompressors of replace and xor data: stream decoders (gz, brotli) that
// stop once the caller's buffer is full, and one-shot decoders (lz4, zstd).
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <memory>

namespace torvane::snapshot {

// A readable range of bytes, such as the stored data of one operation.
class IByteStream {
 public:
  virtual ~IByteStream() = default;
  // Reads up to length bytes: the count read, 0 at the end, -1 on error.
  virtual ssize_t Read(void* buffer, size_t length) = 0;
  // Total size of the range.
  virtual size_t Size() const = 0;

  // Reads the whole remaining range into buffer: the bytes placed, or -1
  // (also when the range does not fit in buffer_size).
  ssize_t ReadFully(void* buffer, size_t buffer_size);
};

class IDecompressor {
 public:
  virtual ~IDecompressor() = default;

  // Places up to buffer_size uncompressed bytes, after skipping
  // ignore_bytes, into buffer. decompressed_size is the number of
  // uncompressed bytes the operation covers. Returns the count or -1.
  virtual ssize_t Decompress(void* buffer, size_t buffer_size, size_t decompressed_size,
                             size_t ignore_bytes = 0) = 0;

  void set_stream(IByteStream* stream) { stream_ = stream; }

  static std::unique_ptr<IDecompressor> Gz();
  static std::unique_ptr<IDecompressor> Brotli();
  static std::unique_ptr<IDecompressor> Lz4();
  static std::unique_ptr<IDecompressor> Zstd();

 protected:
  IByteStream* stream_ = nullptr;  // not owned
};

}  // namespace torvane::snapshot
