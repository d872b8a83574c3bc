// Remote reads from a real child: the vector reader, the word reader and the
// kept choice; memory objects and memory_read_string.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "dumper_test_util.h"
#include "memory_object.h"

namespace {

// A stopped, traced child whose memory holds two readable pages of a known
// pattern followed by an unmapped page.
class TracedChild {
 public:
  // The memory is prepared before the fork, so the child inherits the pattern and the hole at the
  // same addresses, and the parent's copy serves as the expected bytes.
  TracedChild() {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    base_ = static_cast<unsigned char*>(
        mmap(nullptr, 3 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    // Neighbouring bytes differ by 7, so a read that is off by a few bytes fails the comparison:
    // offset 0 holds 3 and offset 1 holds 10.
    for (size_t i = 0; i < 2 * page_; ++i) base_[i] = static_cast<unsigned char>(i * 7 + 3);
    munmap(base_ + 2 * page_, page_);
    pid_ = fork();
    if (pid_ == 0) {
      for (;;) pause();
    }
    // PTRACE_ATTACH only asks for the stop; memory can be read through ptrace once waitpid has
    // reported it.
    attached_ = ptrace(PTRACE_ATTACH, pid_, nullptr, nullptr) == 0 && waitpid(pid_, nullptr, __WALL) == pid_;
  }
  // SIGKILL also ends a stopped child, and waitpid then reaps it. The reader choice outlives a
  // single read, so it is reset to keep it from reaching the next test.
  ~TracedChild() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    munmap(base_, 2 * page_);
    set_remote_reader_choice(REMOTE_READER_NONE);
  }
  pid_t pid() const { return pid_; }
  // A child address as a number; local gives the parent's copy of the same offset.
  uintptr_t at(size_t offset) const { return reinterpret_cast<uintptr_t>(base_) + offset; }
  const unsigned char* local(size_t offset) const { return base_ + offset; }
  size_t page() const { return page_; }
  bool attached() const { return attached_; }

 private:
  size_t page_;
  unsigned char* base_;
  pid_t pid_;
  bool attached_ = false;
};

// A macro and not a function, because GTEST_SKIP returns from the body it stands in.
#define SKIP_UNDER_EMULATOR() \
  if (quibra_test::UnderEmulator()) GTEST_SKIP() << "qemu-user has no ptrace or process_vm_readv (ENOSYS)"

TEST(RemoteMemory, VectorReaderIsChosenAndStopsAtTheUnmappedPage) {
  SKIP_UNDER_EMULATOR();
  TracedChild child;
  ASSERT_TRUE(child.attached());
  // With no choice kept, the first read has to find a reader by itself.
  set_remote_reader_choice(REMOTE_READER_NONE);
  std::string buffer(3 * child.page(), '\0');
  // From 100 bytes into the first page across the hole: only the readable part.
  size_t n = read_remote_memory(child.pid(), child.at(100), buffer.data(), 2 * child.page());
  // With 4096-byte pages, 8192 bytes are asked for and 8092 arrive.
  EXPECT_EQ(n, 2 * child.page() - 100);
  EXPECT_EQ(memcmp(buffer.data(), child.local(100), n), 0);
  EXPECT_EQ(remote_reader_choice(), REMOTE_READER_VECTOR);
  EXPECT_EQ(read_remote_exact(child.pid(), child.at(8), buffer.data(), 64), 0);
  // Only 4 of the 8 bytes lie before the hole. Where read_remote_memory returns a count, the exact
  // read turns a partial result into an error.
  EXPECT_EQ(read_remote_exact(child.pid(), child.at(2 * child.page() - 4), buffer.data(), 8),
            DUMPER_ERR_SHORT);
  EXPECT_EQ(read_remote_memory(child.pid(), UINTPTR_MAX - 3, buffer.data(), 8), 0u) << "a wrapping range";
  // More than 64 page pieces take several calls: 130 pages of our own.
  std::string large(130 * child.page(), 'x');
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 13);
  std::string copy(large.size(), '\0');
  // Reads this very process, which needs no tracing. Starting 5 bytes in leaves the range out of
  // step with the page borders.
  EXPECT_EQ(read_remote_memory(getpid(), reinterpret_cast<uintptr_t>(large.data()) + 5, copy.data(),
                               large.size() - 5),
            large.size() - 5);
  EXPECT_EQ(memcmp(copy.data(), large.data() + 5, large.size() - 5), 0);
}

TEST(RemoteMemory, WordReaderServesUnalignedStartsAndTails) {
  SKIP_UNDER_EMULATOR();
  TracedChild child;
  ASSERT_TRUE(child.attached());
  // Presets the word reader, so it is used even where the vector reader would work.
  set_remote_reader_choice(REMOTE_READER_WORD);
  struct Case {
    size_t offset, length;
  } cases[] = {{3, 21}, {0, 8}, {5, 1}, {9, 2}, {1, 4096 - 1}, {2 * 4096 - 3, 3}};
  // The cases cover an unaligned start that ends on a word border (3 + 21 = 24), a piece inside
  // one word, and a tail whose last byte is the last readable one when pages are 4096 bytes. A
  // case that would run past the two pages is skipped.
  for (const Case& c : cases) {
    if (c.offset + c.length > 2 * child.page()) continue;
    std::string buffer(c.length, '\0');
    EXPECT_EQ(read_remote_memory(child.pid(), child.at(c.offset), buffer.data(), c.length), c.length)
        << c.offset;
    EXPECT_EQ(memcmp(buffer.data(), child.local(c.offset), c.length), 0) << c.offset;
  }
  std::string buffer(64, '\0');
  // 13 is no multiple of the word size, so the read starts unaligned and then has to stop at the
  // hole without losing the bytes before it.
  EXPECT_EQ(read_remote_memory(child.pid(), child.at(2 * child.page() - 13), buffer.data(), 64), 13u);
  EXPECT_EQ(memcmp(buffer.data(), child.local(2 * child.page() - 13), 13), 0);
  EXPECT_EQ(remote_reader_choice(), REMOTE_READER_WORD) << "the choice is kept";
}

// A failed read proves nothing about which reader works, so it must leave the choice open for a
// later address.
TEST(RemoteMemory, NothingReadableMakesNoChoice) {
  SKIP_UNDER_EMULATOR();
  TracedChild child;
  ASSERT_TRUE(child.attached());
  set_remote_reader_choice(REMOTE_READER_NONE);
  char buffer[16];
  EXPECT_EQ(read_remote_memory(child.pid(), child.at(2 * child.page()), buffer, sizeof buffer), 0u);
  EXPECT_EQ(remote_reader_choice(), REMOTE_READER_NONE);
}

TEST(MemoryObjects, RangesAndWindowsDeliverOnlyTheirBytes) {
  quibra_test::SnapshotMemory process;
  process.Add(0x1000, "0123456789abcdef");
  // A range's offsets count from its own start: offset 0 is 0x1004, the character 4. From offset 6
  // only two of its eight bytes are left, and an offset of UINT64_MAX must not wrap back into the
  // range.
  dumper_memory* range = remote_range_create(process.memory(), 0x1004, 8);
  char out[32] = {};
  EXPECT_EQ(memory_read(range, 0, out, sizeof out), 8u);
  EXPECT_EQ(std::string(out, 8), "456789ab");
  EXPECT_EQ(memory_read(range, 6, out, sizeof out), 2u);
  EXPECT_EQ(memory_read(range, 8, out, sizeof out), 0u);
  EXPECT_EQ(memory_read(range, UINT64_MAX, out, sizeof out), 0u);
  memory_release(range);

  std::string path = quibra_test::TempPath("window_file");
  std::string data(3 * 4096 + 100, 'w');
  data[4096 + 10] = 'X';
  quibra_test::WriteFile(path, data);
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  dumper_memory* window = nullptr;
  // The window starts at 4106, off a page border, and asks for 1 MiB of a 12388-byte file, so 8282
  // bytes remain. Reading at 8272 therefore gives 10.
  ASSERT_EQ(file_window_create(fd, data.size(), 4096 + 10, 1 << 20, &window), 0);
  EXPECT_EQ(memory_read(window, 0, out, 1), 1u);
  EXPECT_EQ(out[0], 'X');
  EXPECT_EQ(memory_read(window, 2 * 4096 + 80, out, sizeof out), 10u) << "cut to the end of the file";
  memory_release(window);
  // A window that starts at the very end would hold nothing and is refused.
  EXPECT_EQ(file_window_create(fd, data.size(), data.size(), 16, &window), DUMPER_ERR_BOUNDS);
  close(fd);
}

TEST(MemoryObjects, ReadStringStopsAtItsBounds) {
  quibra_test::SnapshotMemory process;
  // The length 9 keeps the zero inside the literal. Nothing after rest is zero, so a string read
  // from 0x105 runs to the end of the memory.
  process.Add(0x100, std::string("name\0rest", 9) + std::string(200, 'y'));
  struct Case {
    // size is the room in the output and maximum a separate cap. Both must take in the terminator:
    // name needs 5, and 4 in either gives the limit error.
    uint64_t at;
    size_t size, maximum;
    int want;
    const char* text;
  } cases[] = {
      {0x100, 64, 64, 0, "name"},
      {0x100, 5, 64, 0, "name"},
      {0x100, 4, 64, DUMPER_ERR_LIMIT, nullptr},
      {0x100, 64, 4, DUMPER_ERR_LIMIT, nullptr},
      {0x105, 512, 512, DUMPER_ERR_SHORT, nullptr},
      {0x50, 16, 16, DUMPER_ERR_SHORT, nullptr},
  };
  for (const Case& c : cases) {
    char out[512];
    EXPECT_EQ(memory_read_string(process.memory(), c.at, out, c.size, c.maximum), c.want)
        << c.at << " " << c.size;
    if (c.text != nullptr) {
      EXPECT_STREQ(out, c.text);
    }
  }
}

}  // namespace
