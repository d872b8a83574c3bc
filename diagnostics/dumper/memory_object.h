// Memory objects: every read of the crashed process and of the ELF files
// behind its maps goes through one of these. A read delivers 0 to length
// bytes; callers decide what a short read means.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "dumper.h"

struct dumper_memory;

// The operation table of a memory kind.
struct dumper_memory_ops {
  size_t (*read)(dumper_memory* memory, uint64_t offset, void* destination, size_t length);
  void (*release)(dumper_memory* memory);
};

struct dumper_memory {
  const dumper_memory_ops* ops;
};

inline size_t memory_read(dumper_memory* memory, uint64_t offset, void* destination, size_t length) {
  return memory->ops->read(memory, offset, destination, length);
}
// 0 when all bytes arrived, 1007 otherwise.
inline int memory_read_exact(dumper_memory* memory, uint64_t offset, void* destination, size_t length) {
  return memory_read(memory, offset, destination, length) == length ? 0 : DUMPER_ERR_SHORT;
}
inline int memory_read_u32(dumper_memory* memory, uint64_t offset, uint32_t* value) {
  return memory_read_exact(memory, offset, value, sizeof *value);
}
void memory_release(dumper_memory* memory);

// The crashed process's memory, read with read_remote_memory.
dumper_memory* process_memory_create(pid_t pid);
// [base, base + size) of a process memory (not owned).
dumper_memory* remote_range_create(dumper_memory* process, uint64_t base, uint64_t size);
// A heap buffer, owned by the object (freed on release).
dumper_memory* buffer_memory_create(void* data, size_t size);

// A read-only private mapping of [offset, offset + size) of a file; size
// kAllOfFile maps to the end of the file, a larger size is cut there. The
// object's offset 0 is the file's offset. Does not take the descriptor.
inline constexpr uint64_t kAllOfFile = UINT64_MAX;
// 0 and the object; 1005 for an offset at or past the file's end; errno
// (1001) when mapping fails; 1003.
int file_window_create(int fd, uint64_t file_size, uint64_t offset, uint64_t size, dumper_memory** out);
// The mapped bytes of a file window (for hashing), and their count.
const unsigned char* file_window_data(dumper_memory* window, size_t* size);

// Bytes read from the process, 0 to length: process_vm_readv in page pieces
// (at most 64 per call), else PTRACE_PEEKDATA word by word. The reader that
// first delivers anything is kept for the process's life.
size_t read_remote_memory(pid_t pid, uintptr_t address, void* destination, size_t length);
// 0 when all bytes arrived, 1007 otherwise.
int read_remote_exact(pid_t pid, uintptr_t address, void* destination, size_t length);

enum remote_reader : int { REMOTE_READER_NONE = 0, REMOTE_READER_VECTOR = 1, REMOTE_READER_WORD = 2 };
remote_reader remote_reader_choice();
// Test seam: sets (or clears, with NONE) the kept choice.
void set_remote_reader_choice(remote_reader choice);

// Reads a NUL-terminated text at offset into destination: 0 once the NUL was
// read and stored; 1004 when destination_size or maximum_length bytes came
// first; 1007 when a byte cannot be read.
int memory_read_string(dumper_memory* memory, uint64_t offset, char* destination, size_t destination_size,
                       size_t maximum_length);
