// The four memory kinds and the remote readers.

#include "memory_object.h"

#include <errno.h>
#include <inttypes.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

// Gives process memory, a part of it, a mapped file and a heap buffer one read interface. Each
// create function sets an operation table, through which memory_read and memory_release reach the
// right code. Reads of a remote range pass to the process object and from there to
// read_remote_memory, while windows and buffers copy from local bytes. This variable is shared by
// all process reads: it holds the reader that first delivered data, and NONE means that both are
// still to be tried.
remote_reader g_reader_choice = REMOTE_READER_NONE;

size_t PageSize() {
  static size_t page = [] {
    long p = sysconf(_SC_PAGESIZE);
    return p > 0 ? static_cast<size_t>(p) : size_t{4096};
  }();
  return page;
}

// process_vm_readv over page pieces, 64 per call, into one local buffer that
// goes on where the previous call ended. A failing or short call ends the
// read: the bytes past a hole would land at the wrong place.
size_t ReadVector(pid_t pid, uintptr_t address, void* destination, size_t length) {
  // A range that wraps around the address space is refused, as is an empty one.
  if (length == 0 || address + length < address) return 0;
  constexpr int kPieces = 64;
  const size_t page = PageSize();
  char* out = static_cast<char*>(destination);
  size_t total = 0;
  while (total < length) {
    iovec remote[kPieces];
    int pieces = 0;
    size_t asked = 0;
    uintptr_t at = address + total;
    while (pieces < kPieces && total + asked < length) {
      // No piece crosses a page border, so the pages before an unreadable one can still be
      // delivered. With 4096-byte pages, 0x300 bytes at 0x1f00 become pieces of 0x100 and 0x200.
      size_t room = page - (at % page);
      size_t n = length - total - asked < room ? length - total - asked : room;
      remote[pieces].iov_base = reinterpret_cast<void*>(at);
      remote[pieces].iov_len = n;
      ++pieces;
      asked += n;
      at += n;
    }
    iovec local = {out + total, asked};
    ssize_t got = process_vm_readv(pid, &local, 1, remote, static_cast<unsigned long>(pieces), 0);
    if (got <= 0) break;
    total += static_cast<size_t>(got);
    if (static_cast<size_t>(got) < asked) break;
  }
  return total;
}

// PTRACE_PEEKDATA: the word holding an unaligned start, whole words, then
// the tail from one more word.
size_t ReadWords(pid_t pid, uintptr_t address, void* destination, size_t length) {
  if (length == 0 || address + length < address) return 0;
  constexpr size_t kWord = sizeof(long);
  char* out = static_cast<char*>(destination);
  size_t total = 0;
  while (total < length) {
    uintptr_t at = address + total;
    // On a 64-bit target, 10 bytes at 0x1003 are read as the word at 0x1000, skipping 3 bytes and
    // keeping 5, then 5 bytes of the word at 0x1008.
    uintptr_t aligned = at & ~static_cast<uintptr_t>(kWord - 1);
    // A word of -1 is also valid data, so only errno tells it from a failure, and it must be
    // cleared before the call.
    errno = 0;
    long word = ptrace(PTRACE_PEEKDATA, pid, reinterpret_cast<void*>(aligned), nullptr);
    if (word == -1 && errno != 0) {
      __android_log_print(ANDROID_LOG_INFO, kDumperTag, "UTIL: ptrace error, addr:%" PRIxPTR ", errno:%d\n",
                          aligned, errno);
      break;
    }
    size_t skip = at - aligned;
    size_t n = kWord - skip;
    if (n > length - total) n = length - total;
    memcpy(out + total, reinterpret_cast<const char*>(&word) + skip, n);
    total += n;
  }
  return total;
}

// ---- process memory --------------------------------------------------------

struct ProcessMemory {
  // base has to stay the first member here and in the other kinds: the operations cast the
  // dumper_memory pointer back to the full struct.
  dumper_memory base;
  pid_t pid;
};

size_t ProcessRead(dumper_memory* memory, uint64_t offset, void* destination, size_t length) {
  // On 32-bit targets a larger offset would be cut by the cast and read from a different address.
  if (offset > UINTPTR_MAX) return 0;
  return read_remote_memory(reinterpret_cast<ProcessMemory*>(memory)->pid, static_cast<uintptr_t>(offset),
                            destination, length);
}
void FreeRelease(dumper_memory* memory) { free(memory); }
const dumper_memory_ops kProcessOps = {ProcessRead, FreeRelease};

// ---- remote range -------------------------------------------------------------

struct RemoteRange {
  dumper_memory base;
  // Borrowed: releasing the range frees only the range, so the process object must outlive it.
  dumper_memory* process;
  uint64_t start;
  uint64_t size;
};

size_t RangeRead(dumper_memory* memory, uint64_t offset, void* destination, size_t length) {
  auto* r = reinterpret_cast<RemoteRange*>(memory);
  if (offset >= r->size) return 0;
  // The test above keeps this subtraction from going below zero. With size 100, a read of 20 bytes
  // at offset 90 is cut to 10.
  if (length > r->size - offset) length = static_cast<size_t>(r->size - offset);
  return memory_read(r->process, r->start + offset, destination, length);
}
const dumper_memory_ops kRangeOps = {RangeRead, FreeRelease};

// ---- file window and buffer ---------------------------------------------------

struct Bytes {
  dumper_memory base;
  const unsigned char* data;  // the object's offset 0
  size_t size;
  void* mapping;  // file window: the mapping and its length; buffer: the heap block
  size_t mapping_length;
};

size_t BytesRead(dumper_memory* memory, uint64_t offset, void* destination, size_t length) {
  auto* b = reinterpret_cast<Bytes*>(memory);
  if (offset >= b->size) return 0;
  if (length > b->size - offset) length = static_cast<size_t>(b->size - offset);
  memcpy(destination, b->data + offset, length);
  return length;
}
void WindowRelease(dumper_memory* memory) {
  auto* b = reinterpret_cast<Bytes*>(memory);
  // Unmaps from the page-aligned start; data may point further in and would be the wrong address
  // here.
  munmap(b->mapping, b->mapping_length);
  free(b);
}
void BufferRelease(dumper_memory* memory) {
  // The block's pointer is read out of the object, so it has to be freed before the object itself.
  free(reinterpret_cast<Bytes*>(memory)->mapping);
  free(memory);
}
const dumper_memory_ops kWindowOps = {BytesRead, WindowRelease};
const dumper_memory_ops kBufferOps = {BytesRead, BufferRelease};

}  // namespace

void memory_release(dumper_memory* memory) {
  if (memory != nullptr) memory->ops->release(memory);
}

dumper_memory* process_memory_create(pid_t pid) {
  auto* m = static_cast<ProcessMemory*>(calloc(1, sizeof(ProcessMemory)));
  if (m == nullptr) return nullptr;
  m->base.ops = &kProcessOps;
  m->pid = pid;
  return &m->base;
}

dumper_memory* remote_range_create(dumper_memory* process, uint64_t base, uint64_t size) {
  auto* r = static_cast<RemoteRange*>(calloc(1, sizeof(RemoteRange)));
  if (r == nullptr) return nullptr;
  r->base.ops = &kRangeOps;
  r->process = process;
  r->start = base;
  r->size = size;
  return &r->base;
}

// Ownership of data passes only on success. When null is returned the caller still has to free it.
dumper_memory* buffer_memory_create(void* data, size_t size) {
  auto* b = static_cast<Bytes*>(calloc(1, sizeof(Bytes)));
  if (b == nullptr) return nullptr;
  b->base.ops = &kBufferOps;
  b->data = static_cast<const unsigned char*>(data);
  b->size = size;
  b->mapping = data;
  return &b->base;
}

int file_window_create(int fd, uint64_t file_size, uint64_t offset, uint64_t size, dumper_memory** out) {
  *out = nullptr;
  // This also refuses an empty file, where even offset 0 is at the end.
  if (offset >= file_size) return DUMPER_ERR_BOUNDS;
  // Cutting to the end of the file turns kAllOfFile into the real remainder and keeps the sum
  // below from overflowing.
  if (size > file_size - offset) size = file_size - offset;
  // mmap accepts only page-aligned offsets. For offset 5000 and 4096-byte pages the mapping starts
  // at 4096, is 904 bytes longer than asked, and data points 904 bytes into it.
  uint64_t in_page = offset % PageSize();
  uint64_t length = size + in_page;
  if (length > SIZE_MAX) return DUMPER_ERR_BOUNDS;
  auto* b = static_cast<Bytes*>(calloc(1, sizeof(Bytes)));
  if (b == nullptr) return DUMPER_ERR_NOMEM;
  void* p = mmap(nullptr, static_cast<size_t>(length), PROT_READ, MAP_PRIVATE, fd,
                 static_cast<off_t>(offset - in_page));
  if (p == MAP_FAILED) {
    int r = dumper_errno();
    free(b);
    return r;
  }
  b->base.ops = &kWindowOps;
  b->mapping = p;
  b->mapping_length = static_cast<size_t>(length);
  b->data = static_cast<const unsigned char*>(p) + in_page;
  b->size = static_cast<size_t>(size);
  *out = &b->base;
  return 0;
}

const unsigned char* file_window_data(dumper_memory* window, size_t* size) {
  // The cast is unchecked, so only an object from file_window_create may be passed. The returned
  // pointer is valid until that object is released.
  auto* b = reinterpret_cast<Bytes*>(window);
  *size = b->size;
  return b->data;
}

size_t read_remote_memory(pid_t pid, uintptr_t address, void* destination, size_t length) {
  switch (g_reader_choice) {
    case REMOTE_READER_VECTOR:
      return ReadVector(pid, address, destination, length);
    case REMOTE_READER_WORD:
      return ReadWords(pid, address, destination, length);
    case REMOTE_READER_NONE:
      break;
  }
  // Nothing is settled until a reader delivers at least one byte. If both fail, as for an unmapped
  // address, the next call tries both again. Once chosen, a reader is not replaced when a later
  // read fails.
  size_t n = ReadVector(pid, address, destination, length);
  if (n > 0) {
    g_reader_choice = REMOTE_READER_VECTOR;
    return n;
  }
  n = ReadWords(pid, address, destination, length);
  if (n > 0) g_reader_choice = REMOTE_READER_WORD;
  return n;
}

int read_remote_exact(pid_t pid, uintptr_t address, void* destination, size_t length) {
  return read_remote_memory(pid, address, destination, length) == length ? 0 : DUMPER_ERR_SHORT;
}

remote_reader remote_reader_choice() { return g_reader_choice; }
void set_remote_reader_choice(remote_reader choice) { g_reader_choice = choice; }

int memory_read_string(dumper_memory* memory, uint64_t offset, char* destination, size_t destination_size,
                       size_t maximum_length) {
  size_t limit = destination_size < maximum_length ? destination_size : maximum_length;
  size_t done = 0;
  while (done < limit) {
    size_t chunk = limit - done < 64 ? limit - done : 64;
    size_t n = memory_read(memory, offset + done, destination + done, chunk);
    if (n == 0) return DUMPER_ERR_SHORT;
    // The NUL is looked for before anything is said about a short read, so a text that ends just
    // before unreadable memory still succeeds. Bytes after the NUL may have been stored as well.
    if (memchr(destination + done, '\0', n) != nullptr) return 0;
    done += n;
  }
  // The NUL counts towards the limit: an 8-character text needs 9 bytes. On this and the other
  // failure the destination has no terminator.
  return DUMPER_ERR_LIMIT;
}
