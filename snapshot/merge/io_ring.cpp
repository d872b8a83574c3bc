/*
 * Queues reads, writes and fsyncs on one io_uring instance, submits them together and hands back
 * each result with the tag its request carried. The Prep calls only fill submission entries, and
 * nothing reaches the kernel until Submit or SubmitAndWait. Completions can arrive in another
 * order than the requests, so callers must match results by tag and not by position. The object
 * takes no locks, so its callers must keep two threads from using one ring at a time.
 */
#include "merge/io_ring.h"

#include <errno.h>
#include <liburing.h>

namespace torvane {
namespace snapshot {

std::unique_ptr<IoRing> IoRing::Create(unsigned queue_depth, unsigned flags, int* error) {
  std::unique_ptr<IoRing> ring(new IoRing());
  ring->ring_ = std::make_unique<struct io_uring>();
  int ret = io_uring_queue_init(queue_depth, ring->ring_.get(), flags);
  if (ret < 0) {
    if (error) *error = ret;
    // The destructor takes a non-null ring_ as one that was set up, so a failed init must clear it
    // or io_uring_queue_exit would run on it.
    ring->ring_.reset();
    return nullptr;
  }
  if (error) *error = 0;
  return ring;
}

IoRing::~IoRing() {
  if (!ring_) return;
  if (buffers_registered_) io_uring_unregister_buffers(ring_.get());
  io_uring_queue_exit(ring_.get());
}

int IoRing::RegisterBuffers(const std::vector<struct iovec>& buffers) {
  int ret = io_uring_register_buffers(ring_.get(), buffers.data(), static_cast<unsigned>(buffers.size()));
  if (ret == 0) buffers_registered_ = true;
  return ret;
}

bool IoRing::PrepRead(int fd, void* buf, unsigned len, uint64_t offset, uint64_t tag, unsigned sqe_flags) {
  struct io_uring_sqe* sqe = io_uring_get_sqe(ring_.get());
  if (!sqe) return false;
  io_uring_prep_read(sqe, fd, buf, len, offset);
  // Tag and flags go in after the prep call, because a prep call may reset those fields of the
  // entry.
  io_uring_sqe_set_data64(sqe, tag);
  io_uring_sqe_set_flags(sqe, sqe_flags);
  return true;
}

bool IoRing::PrepReadFixed(int fd, void* buf, unsigned len, uint64_t offset, int buf_index, uint64_t tag,
                           unsigned sqe_flags) {
  struct io_uring_sqe* sqe = io_uring_get_sqe(ring_.get());
  if (!sqe) return false;
  io_uring_prep_read_fixed(sqe, fd, buf, len, offset, buf_index);
  io_uring_sqe_set_data64(sqe, tag);
  io_uring_sqe_set_flags(sqe, sqe_flags);
  return true;
}

bool IoRing::PrepWrite(int fd, const void* buf, unsigned len, uint64_t offset, uint64_t tag,
                       unsigned sqe_flags) {
  struct io_uring_sqe* sqe = io_uring_get_sqe(ring_.get());
  if (!sqe) return false;
  io_uring_prep_write(sqe, fd, buf, len, offset);
  io_uring_sqe_set_data64(sqe, tag);
  io_uring_sqe_set_flags(sqe, sqe_flags);
  return true;
}

bool IoRing::PrepFsync(int fd, uint64_t tag, unsigned sqe_flags) {
  struct io_uring_sqe* sqe = io_uring_get_sqe(ring_.get());
  if (!sqe) return false;
  io_uring_prep_fsync(sqe, fd, 0);
  io_uring_sqe_set_data64(sqe, tag);
  io_uring_sqe_set_flags(sqe, sqe_flags);
  return true;
}

int IoRing::Submit() { return io_uring_submit(ring_.get()); }

int IoRing::SubmitAndWait(unsigned wait_nr) { return io_uring_submit_and_wait(ring_.get(), wait_nr); }

int IoRing::Reap(unsigned n, std::vector<Completion>* out) {
  for (unsigned i = 0; i < n; i++) {
    struct io_uring_cqe* cqe = nullptr;
    int ret;
    // A signal can interrupt the wait before a completion was taken, so the wait is simply
    // repeated.
    do {
      ret = io_uring_wait_cqe(ring_.get(), &cqe);
    } while (ret == -EINTR);
    if (ret < 0) return ret;
    out->push_back({io_uring_cqe_get_data64(cqe), cqe->res});
    // Marking the entry seen gives its slot back to the kernel, so tag and result are copied out
    // before it.
    io_uring_cqe_seen(ring_.get(), cqe);
  }
  return 0;
}

}  // namespace snapshot
}  // namespace torvane
