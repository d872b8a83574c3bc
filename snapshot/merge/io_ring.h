// A small object over one io_uring instance (liburing): submission entries
// are prepared through member calls, completions come back as (tag, result)
// pairs. Failures are negative errno values.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/uio.h>

#include <memory>
#include <vector>

struct io_uring;

namespace torvane {
namespace snapshot {

class IoRing {
 public:
  struct Completion {
    uint64_t tag;
    int32_t res;  // bytes transferred, or -errno
  };

  // Submission entry flags, as liburing's IOSQE_* bits.
  static constexpr unsigned kLink = 1U << 2;
  static constexpr unsigned kDrain = 1U << 1;
  static constexpr unsigned kAsync = 1U << 4;

  // A ring of queue_depth entries; nullptr (and *error = -errno) when the
  // kernel refuses one.
  static std::unique_ptr<IoRing> Create(unsigned queue_depth, unsigned flags, int* error = nullptr);
  ~IoRing();
  IoRing(const IoRing&) = delete;
  IoRing& operator=(const IoRing&) = delete;

  // 0 or -errno.
  int RegisterBuffers(const std::vector<struct iovec>& buffers);

  // False when the submission queue is full.
  bool PrepRead(int fd, void* buf, unsigned len, uint64_t offset, uint64_t tag, unsigned sqe_flags = 0);
  bool PrepReadFixed(int fd, void* buf, unsigned len, uint64_t offset, int buf_index, uint64_t tag,
                     unsigned sqe_flags = 0);
  bool PrepWrite(int fd, const void* buf, unsigned len, uint64_t offset, uint64_t tag,
                 unsigned sqe_flags = 0);
  bool PrepFsync(int fd, uint64_t tag, unsigned sqe_flags = 0);

  // The count of entries submitted, or -errno.
  int Submit();
  int SubmitAndWait(unsigned wait_nr);
  // Waits for and takes exactly n completions, appending them to out; 0 or
  // -errno of the wait (completions taken before it stay in out).
  int Reap(unsigned n, std::vector<Completion>* out);

 private:
  IoRing() = default;

  std::unique_ptr<struct io_uring> ring_;
  bool buffers_registered_ = false;
};

}  // namespace snapshot
}  // namespace torvane
