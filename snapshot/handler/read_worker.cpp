/*
 * Answers block reads on a snapshot by looking up the requested sectors in the handler's sorted
 * table of operations and building the reply from the data those operations name, or from the base
 * device where there is none. Init must succeed before Run, which loops on the block server; the
 * server calls back into RequestSectors, which picks the aligned or unaligned path. Both paths ask
 * the block server for reply buffers, fill them and send them in parts. Two flags set along the
 * way, request_seen_ and part_sent_, tell Run how a failure has to be handled. The flags, the
 * decompression buffer and the xor buffer are plain members without a lock, so one thread at a
 * time may serve requests through a worker.
 */
#include "handler/read_worker.h"

#include <android-base/file.h>
#include <android-base/logging.h>
#include <android-base/properties.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace torvane {
namespace snapshot {

using android::base::unique_fd;

// The pointer, size and offset move on together by what was written: if 8192 bytes at offset 4096
// stop after 3000, the next call writes 5192 bytes at offset 7096. A size of zero succeeds without
// a write.
bool WriteAllAt(int fd, const void* data, size_t size, off64_t offset) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    ssize_t n = TEMP_FAILURE_RETRY(pwrite64(fd, p, size, offset));
    if (n <= 0) {
      // A write of zero bytes leaves errno unset, so it gets a value here; callers can then log
      // errno after any false return.
      if (n == 0) errno = EIO;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
    offset += n;
  }
  return true;
}

Worker::Worker(const std::string& cow_device, const std::string& misc_name,
               const std::string& base_path_merge, SnapshotHandler* handler)
    : misc_name_(misc_name), handler_(handler), cow_device_(cow_device), base_path_merge_(base_path_merge) {}

// The order matters: InitReader hands over the COW descriptor that InitializeFds opens.
bool Worker::Init() { return InitializeFds() && InitReader(); }

bool Worker::InitializeFds() {
  cow_fd_.reset(open(cow_device_.c_str(), O_RDWR));
  if (cow_fd_ < 0) {
    PLOG(ERROR) << Prefix() << "Open Failed: " << cow_device_;
    return false;
  }
  base_path_merge_fd_.reset(open(base_path_merge_.c_str(), O_RDWR));
  if (base_path_merge_fd_ < 0) {
    PLOG(ERROR) << Prefix() << "Open Failed: " << base_path_merge_;
    return false;
  }
  return true;
}

// The clone gives this worker a reader of its own. cow_fd_ is given up to it here, so code that
// later needs the COW file directly has to open it again, as ReadWorker::Init does.
bool Worker::InitReader() {
  reader_ = handler_->CloneReaderForWorker();
  return reader_->InitForMerge(std::move(cow_fd_));
}

// Nothing is opened here. direct_read is a wish: Init clears the flag again if O_DIRECT cannot be
// set up.
ReadWorker::ReadWorker(const std::string& cow_device, const std::string& backing_device,
                       const std::string& misc_name, const std::string& base_path_merge,
                       SnapshotHandler* handler, std::shared_ptr<IBlockServerOpener> opener, bool direct_read)
    : Worker(cow_device, misc_name, base_path_merge, handler),
      backing_store_device_(backing_device),
      direct_read_(direct_read),
      block_server_opener_(std::move(opener)) {}

// The block server was opened with this worker as its delegate, so it is destroyed before the
// members its callbacks use.
ReadWorker::~ReadWorker() { block_server_.reset(); }

// Decides whether the data can be copied from the COW file without the reader. The length test
// matters because a shorter unit is compressed data or needs filling up; the last test is there
// because in some older files even a full-length unit still has to go through the decompressor.
bool ReadWorker::IsStoredRaw(const CowOperationV3& cow_op) const {
  return op::Type(cow_op) == op::kReplace && op::Factor(cow_op) == 0 && cow_op.data_length == kBlockSize &&
         (uncompressed_file_ || raw_when_full_);
}

// The channel is closed before the devices behind it. The reader is not touched here; Run drops it
// afterwards.
void ReadWorker::CloseFds() {
  block_server_ = {};
  cow_data_fd_ = {};
  backing_store_fd_ = {};
  direct_read_fd_ = {};
  Worker::CloseFds();
}

// Sets up the reader first, since the buffer size comes from it, and opens the block server last,
// when everything a request may need is in place. A failure makes Init return false, except for
// trouble with direct reads, which only turns them off.
bool ReadWorker::Init() {
  if (!Worker::Init()) return false;

  const uint32_t size = reader_->GetMaxCompressionSize();
  if (size == 0) {
    LOG(ERROR) << Prefix() << "Compression factor is set to 0 which is invalid.";
    return false;
  }
  // This size is the upper limit for a multi-block replace operation; DecompressWhole refuses
  // larger ones.
  decompressed_buffer_ = std::make_unique<uint8_t[]>(size);
  decompressed_size_ = size;

  cow_data_fd_.reset(open(cow_device_.c_str(), O_RDONLY | O_CLOEXEC));
  if (cow_data_fd_ < 0) {
    PLOG(ERROR) << Prefix() << "Open Failed: " << cow_device_;
    return false;
  }
  const CowHeaderV3& header = handler_->GetHeader();
  // A unit stored whole is raw data in version 3 and in lz4 and zstd files;
  // an unknown compression kind is read by nobody (ReadData refuses it).
  const bool known = header.compression_algorithm <= kCowCompressZstd;
  // For version 2 files with another compression kind this stays false, and their full-length
  // units are read through the reader.
  raw_when_full_ =
      known && (header.prefix.major_version >= 3 || header.compression_algorithm == kCowCompressLz4 ||
                header.compression_algorithm == kCowCompressZstd);
  uncompressed_file_ = header.compression_algorithm == kCowCompressNone;

  backing_store_fd_.reset(open(backing_store_device_.c_str(), O_RDONLY));
  if (backing_store_fd_ < 0) {
    PLOG(ERROR) << Prefix() << "Open Failed: " << backing_store_device_;
    return false;
  }

  if (direct_read_) {
    direct_read_fd_.reset(open(backing_store_device_.c_str(), O_RDONLY | O_DIRECT));
    if (direct_read_fd_ < 0) {
      PLOG(ERROR) << Prefix() << "Open Failed with O_DIRECT: " << direct_read_fd_.get();
      // Not fatal: source reads then go through the buffered descriptor.
      direct_read_ = false;
    } else {
      const size_t page_size = static_cast<size_t>(getpagesize());
      void* buffer = nullptr;
      if (int rc = posix_memalign(&buffer, page_size, page_size); rc != 0) {
        // posix_memalign returns its error code and does not set errno, which PLOG prints.
        errno = rc;
        PLOG(ERROR) << Prefix() << "posix_memalign failed "
                    << " page_size: " << page_size << " read_sz: " << page_size;
        direct_read_ = false;
      } else {
        aligned_buffer_.reset(buffer);
      }
    }
  }

  block_server_ = block_server_opener_->Open(this, kReplySize);
  if (!block_server_) {
    PLOG(ERROR) << Prefix() << "Unable to open block server";
    return false;
  }
  return true;
}

// Serves requests until the channel is gone or cannot be reopened, then releases the descriptors
// and the reader. It returns true in both cases, so the result does not tell them apart; Init has
// to succeed again before another Run.
bool ReadWorker::Run() {
  LOG(INFO) << Prefix() << "Processing snapshot I/O requests....";
  pthread_setname_np(pthread_self(), "ReadWorker");
  const int priority =
      static_cast<int>(android::base::GetUintProperty<uint32_t>("ro.virtual_ab.worker_thread_priority", 0));
  if (!SetThreadPriority(priority)) {
    PLOG(ERROR) << Prefix() << "Failed to set thread priority";
  }

  // A request that fails or is refused is answered with an error by the
  // block server, which then reports false; the worker goes on with the next
  // request. A channel that has gone (device removed, control file closed)
  // fails at once, again and again, without a request: after a few such
  // failures in a row the worker ends.
  int idle_failures = 0;
  while (idle_failures < kMaxIdleFailures) {
    // Cleared before each call, so that a true value afterwards means RequestSectors was reached
    // during this very call.
    request_seen_ = false;
    if (block_server_->ProcessRequests()) {
      idle_failures = 0;
    } else if (!request_seen_) {
      idle_failures++;
    } else if (part_sent_) {
      // The request failed after part of its answer went out: no error can
      // be reported on this channel any more, and the rest of the answer
      // the kernel waits for would be taken from the next one. The channel
      // is closed and a fresh one opened.
      LOG(ERROR) << Prefix() << "Request failed after part of its reply was sent: reopening dm-user channel";
      // The old server is destroyed before the new one is opened, so the two channels do not exist
      // side by side.
      block_server_.reset();
      block_server_ = block_server_opener_->Open(this, kReplySize);
      if (!block_server_) {
        PLOG(ERROR) << Prefix() << "Unable to open block server";
        break;
      }
      idle_failures = 0;
    } else {
      // The request failed before any of its reply went out. The channel itself works, so this
      // does not count towards the idle limit.
      idle_failures = 0;
    }
  }
  LOG(INFO) << Prefix() << "dm-user channel closed";

  CloseFds();
  reader_.reset();
  return true;
}

// The parts of a reply go out through here, so that part_sent_ is set after the first success.
// Calling the block server directly would hide a half-sent reply from Run.
bool ReadWorker::SendBufferedIo() {
  if (!block_server_->SendBufferedIo()) return false;
  part_sent_ = true;
  return true;
}

// Entry point from the block server; sector is in sectors, size in bytes. Both flags are set
// before any check, so a refused request counts as seen with nothing sent, and Run keeps the
// channel.
bool ReadWorker::RequestSectors(uint64_t sector, uint64_t size) {
  request_seen_ = true;
  part_sent_ = false;
  if (size > UINT32_MAX) {
    LOG(ERROR) << Prefix() << "Request size does not fit in 32 bits: " << size;
    return false;
  }
  if (sector % kSectorsPerBlock == 0) return ReadAlignedSector(sector, size);
  return ReadUnalignedSector(sector, size);
}

// Keeps the last decompressed operation, so reading the blocks of one unit one after another
// decompresses it once. The key is the address of the operation, which relies on the operations
// staying where they are while the worker runs.
bool ReadWorker::DecompressWhole(const CowOperationV3* cow_op) {
  if (decompressed_op_ == cow_op) return true;
  // Forgotten before the buffer is overwritten: if decompression fails halfway, a later call must
  // not take the remains for valid data.
  decompressed_op_ = nullptr;
  const size_t unit = op::CoveredSize(*cow_op, kBlockSize);
  if (unit > decompressed_size_) {
    LOG(ERROR) << Prefix() << "Replace operation of block " << op::NewBlock(*cow_op) << " covers " << unit
               << " bytes, more than the maximum compression size " << decompressed_size_;
    return false;
  }
  if (!ProcessReplaceOp(cow_op, decompressed_buffer_.get(), unit)) return false;
  decompressed_op_ = cow_op;
  return true;
}

// Zero bytes from the reader count as a failure just as a negative result does; only a positive
// short count is filled up.
bool ReadWorker::ProcessReplaceOp(const CowOperationV3* cow_op, void* buffer, size_t buffer_size) {
  ssize_t rv = reader_->ReadData(cow_op, buffer, buffer_size, 0);
  if (rv <= 0) {
    LOG(ERROR) << Prefix() << "ProcessReplaceOp failed for block " << op::NewBlock(*cow_op)
               << " buffer_size: " << buffer_size;
    return false;
  }
  // Short output leaves the rest of the block zero, as a zero-filled
  // buffer would.
  if (static_cast<size_t>(rv) < buffer_size) {
    memset(static_cast<uint8_t*>(buffer) + rv, 0, buffer_size - static_cast<size_t>(rv));
  }
  return true;
}

// Reads the one source block that a copy or xor operation refers to.
bool ReadWorker::ReadFromSourceDevice(const CowOperationV3* cow_op, void* buffer) {
  uint64_t offset;
  if (!reader_->GetSourceOffset(cow_op, &offset)) {
    LOG(ERROR) << Prefix() << "ReadFromSourceDevice: Failed to get source offset";
    return false;
  }
  // O_DIRECT needs an aligned file offset, and a source offset need not be a multiple of the block
  // size. With 4096-byte blocks, offset 8192 is read directly and offset 8292 through the buffered
  // descriptor.
  if (direct_read_ && offset % kBlockSize == 0) {
    if (!android::base::ReadFullyAtOffset(direct_read_fd_.get(), aligned_buffer_.get(), kBlockSize,
                                          static_cast<off_t>(offset))) {
      PLOG(ERROR) << Prefix() << "O_DIRECT Read failed at offset: " << offset;
      return false;
    }
    // O_DIRECT also needs aligned memory, which the caller's buffer need not be, hence the detour
    // through aligned_buffer_.
    memcpy(buffer, aligned_buffer_.get(), kBlockSize);
    return true;
  }
  if (!android::base::ReadFullyAtOffset(backing_store_fd_.get(), buffer, kBlockSize,
                                        static_cast<off_t>(offset))) {
    PLOG(ERROR) << Prefix() << (op::Type(*cow_op) == op::kCopy ? "Copy-op" : "Xor-op")
                << " failed. Read from backing store: " << backing_store_device_
                << "at block :" << offset / kBlockSize << " offset:" << offset % kBlockSize;
    return false;
  }
  return true;
}

// Rebuilds the new block by reading the old one into the reply and xoring the stored difference
// over it. Unlike a replace operation, a short difference is an error and is not filled with
// zeros.
bool ReadWorker::ProcessXorOp(const CowOperationV3* cow_op, void* buffer) {
  if (!ReadFromSourceDevice(cow_op, buffer)) return false;
  if (xor_buffer_.empty()) xor_buffer_.resize(kBlockSize);
  ssize_t rv = reader_->ReadData(cow_op, xor_buffer_.data(), xor_buffer_.size(), 0);
  if (rv != static_cast<ssize_t>(kBlockSize)) {
    LOG(ERROR) << Prefix() << "ProcessXorOp failed for block " << op::NewBlock(*cow_op)
               << ", return value: " << rv;
    return false;
  }
  uint64_t* dst = static_cast<uint64_t*>(buffer);
  const uint64_t* src = reinterpret_cast<const uint64_t*>(xor_buffer_.data());
  for (size_t i = 0; i < kBlockSize / sizeof(uint64_t); i++) dst[i] ^= src[i];
  return true;
}

// Copy and xor operations depend on a source block, so where their data is to be found depends on
// how far the merge has come. The handler is asked first, and its answer selects the place to read
// from.
bool ReadWorker::ProcessOrderedOp(const CowOperationV3* cow_op, void* buffer) {
  const uint64_t block = op::NewBlock(*cow_op);
  MERGE_GROUP_STATE state = handler_->ProcessMergingBlock(block, buffer);
  switch (state) {
    case MERGE_GROUP_STATE::GROUP_MERGE_DRAINING:
    case MERGE_GROUP_STATE::GROUP_MERGE_IN_PROGRESS:
      // Nothing is left to read: the handler was given the buffer in the call above, and these
      // states use what it put there.
      return true;
    case MERGE_GROUP_STATE::GROUP_MERGE_PENDING: {
      bool ret = op::Type(*cow_op) == op::kCopy ? ReadFromSourceDevice(cow_op, buffer)
                                                : ProcessXorOp(cow_op, buffer);
      // The handler is told that the read is over whether it succeeded or not, which is why the
      // result is kept in ret instead of returning early.
      handler_->NotifyIOCompletion(block);
      return ret;
    }
    case MERGE_GROUP_STATE::GROUP_MERGE_DONE:
      LOG(DEBUG) << Prefix()
                 << "Merge-completed: Reading from base device sector: " << block * kSectorsPerBlock
                 << " Block-number: " << block;
      if (!ReadDataFromBaseDevice(block * kSectorsPerBlock, buffer, kBlockSize)) {
        LOG(ERROR) << Prefix() << "ReadDataFromBaseDevice at sector: " << block * kSectorsPerBlock
                   << " after merge-complete.";
        return false;
      }
      return true;
    default:
      return false;
  }
}

// Produces one full block, so buffer must have room for kBlockSize bytes even if fewer are sent.
// Replace and zero operations do not ask for the merge state, because their result does not depend
// on the source device.
bool ReadWorker::ProcessCowOp(const CowOperationV3* cow_op, void* buffer) {
  if (cow_op == nullptr) {
    LOG(ERROR) << Prefix() << "ProcessCowOp: Invalid cow_op";
    return false;
  }
  switch (op::Type(*cow_op)) {
    case op::kReplace:
      if (op::Factor(*cow_op) == 0) {
        // One block: decompressed straight into the reply.
        return ProcessReplaceOp(cow_op, buffer, kBlockSize);
      }
      if (!DecompressWhole(cow_op)) return false;
      // Only the first block of the unit is wanted here. The later blocks have no table entry of
      // their own; ReadAlignedSector finds them through the operation before them.
      memcpy(buffer, decompressed_buffer_.get(), kBlockSize);
      return true;
    case op::kZero:
      memset(buffer, 0, kBlockSize);
      return true;
    case op::kCopy:
    case op::kXor:
      return ProcessOrderedOp(cow_op, buffer);
    default:
      LOG(ERROR) << Prefix() << "Unknown operation-type found: " << static_cast<char>(op::Type(*cow_op));
      return false;
  }
}

bool ReadWorker::ReadDataFromBaseDevice(uint64_t sector, void* buffer, size_t read_size) {
  if (!android::base::ReadFullyAtOffset(base_path_merge_fd_.get(), buffer, read_size,
                                        static_cast<off_t>(sector << kSectorShift))) {
    PLOG(ERROR) << Prefix() << "ReadDataFromBaseDevice failed. fd: " << base_path_merge_fd_.get()
                << "at sector :" << sector << " size: " << read_size;
    return false;
  }
  return true;
}

// Splits the request into parts of at most kReplySize bytes and sends each one before starting the
// next. Within a part, every step handles n bytes by one of five routes: a run of raw blocks, a
// whole multi-block unit, a single operation, a later block of a unit, or a run of the base
// device. The sector must be on a block boundary.
bool ReadWorker::ReadAlignedSector(uint64_t sector, uint64_t size) {
  const auto& chunks = handler_->GetChunkVec();
  uint64_t remaining = size;
  do {
    uint64_t batch = std::min<uint64_t>(remaining, kReplySize);
    uint64_t served = 0;
    // Requests are sequential within a part: one search, then the cursor
    // moves forward with the sector.
    ChunkIter it = std::lower_bound(chunks.begin(), chunks.end(),
                                    SnapshotHandler::SectorEntry(sector, nullptr), SnapshotHandler::compare);
    while (batch > 0) {
      while (it != chunks.end() && it->first < sector) ++it;
      // The last block of a request may be wanted only in part.
      uint64_t n = std::min<uint64_t>(kBlockSize, batch);
      if (it != chunks.end() && it->first == sector && IsStoredRaw(*it->second)) {
        // A run of uncompressed single-block replace operations whose data
        // lies back to back in the COW file: one read straight into the
        // reply.
        const uint64_t first = op::Source(*it->second);
        // run counts bytes. With 4096-byte blocks, three raw blocks at COW offsets 8192, 12288 and
        // 16384 become one read of 12288 bytes at 8192, provided that their sectors also follow
        // each other.
        uint64_t run = n;
        ChunkIter last = it;
        while (run < batch) {
          ChunkIter nx = std::next(last);
          if (nx == chunks.end() || nx->first != last->first + kSectorsPerBlock ||
              !IsStoredRaw(*nx->second) ||
              op::Source(*nx->second) != op::Source(*last->second) + kBlockSize) {
            break;
          }
          last = nx;
          run += std::min<uint64_t>(kBlockSize, batch - run);
        }
        // Rounds the reserved room up to whole blocks while only run bytes are sent: a run of
        // 10240 bytes reserves 12288 with 4096-byte blocks.
        const uint64_t reserve = (run + kBlockSize - 1) / kBlockSize * kBlockSize;
        void* buffer =
            block_server_->GetResponseBuffer(static_cast<uint32_t>(reserve), static_cast<uint32_t>(run));
        if (buffer == nullptr) {
          LOG(ERROR) << Prefix() << "AcquireBuffer failed in ReadAlignedSector";
          return false;
        }
        if (!android::base::ReadFullyAtOffset(cow_data_fd_.get(), buffer, run, static_cast<off_t>(first))) {
          PLOG(ERROR) << Prefix() << "ProcessReplaceOp failed for block " << op::NewBlock(*it->second)
                      << " buffer_size: " << run;
          return false;
        }
        n = run;
        // The cursor stays on the last block of the run; the loop that skips smaller sectors moves
        // it past on the next step.
        it = last;
      } else if (it != chunks.end() && it->first == sector && op::Type(*it->second) == op::kReplace &&
                 op::Factor(*it->second) != 0 && op::CoveredSize(*it->second, kBlockSize) <= batch &&
                 op::CoveredSize(*it->second, kBlockSize) <= decompressed_size_) {
        // A multi-block replace operation wholly inside this part: its
        // blocks are decompressed straight into the reply.
        const uint32_t unit = op::CoveredSize(*it->second, kBlockSize);
        void* buffer = block_server_->GetResponseBuffer(unit, unit);
        if (buffer == nullptr) {
          LOG(ERROR) << Prefix() << "AcquireBuffer failed in ReadAlignedSector";
          return false;
        }
        if (!ProcessReplaceOp(it->second, buffer, unit)) {
          LOG(ERROR) << Prefix() << "ProcessCowOp failed, sector = " << sector << ", size = " << size;
          return false;
        }
        n = unit;
      } else if (it != chunks.end() && it->first == sector) {
        // A whole block is reserved even if n is smaller, because ProcessCowOp writes a whole
        // block.
        void* buffer = block_server_->GetResponseBuffer(kBlockSize, static_cast<uint32_t>(n));
        if (buffer == nullptr) {
          LOG(ERROR) << Prefix() << "AcquireBuffer failed in ReadAlignedSector";
          return false;
        }
        if (!ProcessCowOp(it->second, buffer)) {
          LOG(ERROR) << Prefix() << "ProcessCowOp failed, sector = " << sector << ", size = " << size;
          return false;
        }
      } else {
        const CowOperationV3* prev = nullptr;
        // The sector has no entry, but the operation before it may reach this far. If the cursor
        // is at the first entry, that entry lies behind the sector, and the test on io_block below
        // rejects it.
        if (!chunks.empty()) prev = (it == chunks.begin()) ? it->second : std::prev(it)->second;
        const uint64_t io_block = sector / kSectorsPerBlock;
        uint64_t offset = 0;
        if (prev != nullptr && op::Type(*prev) == op::kReplace && op::Factor(*prev) != 0 &&
            io_block > op::NewBlock(*prev) &&
            io_block - op::NewBlock(*prev) < (uint64_t{1} << op::Factor(*prev))) {
          // An operation at block 100 with factor 2 covers blocks 100 to 103. Block 102 is then
          // two blocks into the unit, at offset 8192 with 4096-byte blocks.
          offset = (io_block - op::NewBlock(*prev)) * kBlockSize;
          void* buffer = block_server_->GetResponseBuffer(kBlockSize, static_cast<uint32_t>(n));
          if (buffer == nullptr) {
            LOG(ERROR) << Prefix() << "AcquireBuffer failed in ReadAlignedSector";
            return false;
          }
          if (!DecompressWhole(prev)) return false;
          memcpy(buffer, decompressed_buffer_.get() + offset, n);
        } else {
          // A run of blocks without an operation: one read of the base
          // device up to the next mapped block or the end of the part.
          uint64_t run = batch;
          // The read must stop at the next mapped block, whose base device content may be
          // outdated. From sector 64 to an entry at sector 88 there are 24 sectors, or 12288
          // bytes.
          if (it != chunks.end()) run = std::min<uint64_t>(run, (it->first - sector) << kSectorShift);
          n = std::max<uint64_t>(run, n);
          const uint64_t reserve = (n + kBlockSize - 1) / kBlockSize * kBlockSize;
          void* buffer =
              block_server_->GetResponseBuffer(static_cast<uint32_t>(reserve), static_cast<uint32_t>(n));
          if (buffer == nullptr) {
            LOG(ERROR) << Prefix() << "AcquireBuffer failed in ReadAlignedSector";
            return false;
          }
          if (!ReadDataFromBaseDevice(sector, buffer, n)) {
            LOG(ERROR) << Prefix() << "ReadDataFromBaseDevice failed";
            return false;
          }
        }
      }
      batch -= n;
      served += n;
      sector += n >> kSectorShift;
    }
    // Once this has succeeded, a failure in a later part can no longer be answered with an error,
    // and Run has to reopen the channel.
    if (!SendBufferedIo()) return false;
    LOG(DEBUG) << Prefix() << "SendBufferedIo success total_bytes_read: " << served
               << " remaining_size: " << remaining;
    remaining -= served;
  } while (remaining > 0);
  return true;
}

// Handles the piece of a request that begins inside the operation at it, without sending it.
// Returns the number of bytes placed in the reply, which may be less than size, or -1 on failure.
// The entry must start at or before the sector.
int ReadWorker::ReadUnalignedSector(uint64_t sector, uint64_t size, ChunkIter it) {
  LOG(DEBUG) << Prefix() << "ReadUnalignedSector: sector " << sector << " size: " << size
             << " Aligned sector: " << it->first;
  const CowOperationV3* cow_op = it->second;
  // Bytes between the start of the operation and the requested sector: sector 11 in an operation
  // starting at sector 8 gives 1536.
  const uint64_t skip = (sector - it->first) << kSectorShift;
  if (op::Type(*cow_op) == op::kReplace) {
    const uint64_t unit = op::CoveredSize(*cow_op, kBlockSize);
    if (skip < unit) {
      if (!DecompressWhole(cow_op)) return -1;
      const uint64_t n = std::min<uint64_t>(size, unit - skip);
      void* buffer = block_server_->GetResponseBuffer(kBlockSize, static_cast<uint32_t>(n));
      if (buffer == nullptr) {
        LOG(ERROR) << Prefix() << "ReadUnalignedSector failed to allocate buffer";
        return -1;
      }
      memcpy(buffer, decompressed_buffer_.get() + skip, n);
      return static_cast<int>(n);
    }
  }
  // Other operations cover one block, so the piece ends at the block's end at the latest. With a
  // skip of 1536 and 4096-byte blocks that is at most 2560 bytes.
  const uint64_t n = std::min<uint64_t>(kBlockSize - skip, size);
  void* buffer = block_server_->GetResponseBuffer(kBlockSize, static_cast<uint32_t>(n));
  if (buffer == nullptr) {
    LOG(ERROR) << Prefix() << "ProcessCowOp failed to allocate buffer";
    return -1;
  }
  if (!ProcessCowOp(cow_op, buffer)) {
    LOG(ERROR) << Prefix() << "ReadUnalignedSector: " << sector << " failed of size: " << size
               << " Aligned sector: " << it->first;
    return -1;
  }
  if (skip != 0) {
    if (skip == kBlockSize) {
      LOG(ERROR) << Prefix() << "Invalid un-aligned IO request at sector: " << sector
                 << " Base-sector: " << it->first;
      return -1;
    }
    // The block was built from its start at the front of the reply buffer, so the wanted bytes are
    // moved down over the skipped ones. The two ranges can overlap, which rules out memcpy.
    memmove(buffer, static_cast<uint8_t*>(buffer) + skip, n);
  }
  return static_cast<int>(n);
}

// Serves the first piece up to a boundary and leaves the rest to ReadAlignedSector.
bool ReadWorker::ReadUnalignedSector(uint64_t sector, uint64_t size) {
  const auto& chunks = handler_->GetChunkVec();
  ChunkIter it = std::lower_bound(chunks.begin(), chunks.end(), SnapshotHandler::SectorEntry(sector, nullptr),
                                  SnapshotHandler::compare);
  if (it != chunks.end() && it->first == sector) return ReadAlignedSector(sector, size);

  // Looks for the last entry that starts before the sector. If the first entry already lies behind
  // it, that entry is taken all the same and dropped by the comparison below.
  ChunkIter cand = chunks.end();
  if (it == chunks.end()) {
    if (!chunks.empty()) cand = std::prev(chunks.end());
  } else {
    cand = (it == chunks.begin()) ? it : std::prev(it);
  }

  if (cand != chunks.end() && cand->first <= sector) {
    const CowOperationV3* cow_op = cand->second;
    // The first test finds a sector inside the operation's first block, the second one inside a
    // later block of a multi-block unit. With 4096-byte blocks, a two-block unit at sector 80
    // reaches to sector 95: sector 90 is 5120 bytes in, so only the second test holds.
    const bool near = ((sector - cand->first) << kSectorShift) < kBlockSize;
    const bool in_replace =
        op::Type(*cow_op) == op::kReplace &&
        (sector << kSectorShift) < (cand->first << kSectorShift) + op::CoveredSize(*cow_op, kBlockSize);
    if (near || in_replace) {
      int n = ReadUnalignedSector(sector, size, cand);
      if (n < 0) {
        LOG(ERROR) << Prefix() << "ReadUnalignedSector failed for sector: " << sector << " size: " << size
                   << " it->sector: " << cand->first;
        return false;
      }
      if (!SendBufferedIo()) return false;
      const uint64_t rest = size - static_cast<uint64_t>(n);
      if (rest == 0) return true;
      // If anything is left, the first piece ran to the end of its block or unit, so the next
      // sector is on a block boundary as ReadAlignedSector needs.
      return ReadAlignedSector(sector + (static_cast<uint64_t>(n) >> kSectorShift), rest);
    }
  }

  // A block without an operation: the base device up to the block boundary.
  const uint64_t d = kBlockSize - ((sector << kSectorShift) % kBlockSize);
  const uint64_t n = std::min<uint64_t>(size, d);
  void* buffer = block_server_->GetResponseBuffer(kBlockSize, static_cast<uint32_t>(n));
  if (buffer == nullptr) {
    LOG(ERROR) << Prefix() << "AcquireBuffer failed in ReadUnalignedSector";
    return false;
  }
  if (!ReadDataFromBaseDevice(sector, buffer, n)) return false;
  if (!SendBufferedIo()) return false;
  if (size < d) return true;
  return ReadAlignedSector(sector + (d >> kSectorShift), size - d);
}

}  // namespace snapshot
}  // namespace torvane
