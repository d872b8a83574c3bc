// The composer's property, sysfs and graphics-buffer helpers, on temporary
// files and the graphics-buffer stand-in.
#include <cutils/properties.h>
#include <gtest/gtest.h>
#include <palvo/ComposerHelpers.h>
#include <qvgralloc_ext.h>
#include <torvane/graphics_testing.h>
#include <torvane/testing/log_capture.h>
#include <torvane/testing/temp_root.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace {

using torvane::graphics::Call;
using torvane::testing::LogCapture;

class SysfsTest : public ::testing::Test {
 protected:
  // A file of `content` under the temporary folder; its host path.
  std::string File(const std::string& name, const std::string& content) {
    // The stream is a temporary that closes at the end of its statement, so the bytes are in the
    // file before the path is returned. Reusing a name truncates the old file, which lets the
    // table rows share "node".
    std::string path = root_.path() + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Unformatted iteration keeps blanks and newlines. A file that cannot be opened reads as an
    // empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  torvane::testing::TempRoot root_;
};

TEST_F(SysfsTest, CleanedReads) {
  struct Row {
    std::string content;
    int size;
    std::string cleaned;  // sysfs_get_string
  };
  // Line ends are dropped, a zero byte between texts becomes a space and a trailing one
  // disappears. The explicit lengths keep the literals from ending at their first zero. With size
  // 8, seven characters fit beside the terminator, so "01234567" loses its last one.
  const Row rows[] = {
      {"1080p60hz\n", 64, "1080p60hz"},
      {std::string("a\0b\0c", 5), 64, "a b c"},
      {std::string("a\0b\0", 4), 64, "a b"},
      {"x\r\ny\n", 64, "xy"},
      {"0123456789", 8, "0123456"},
      {"01234567", 8, "0123456"},
      {"", 8, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.cleaned);
    std::string path = File("node", row.content);
    // Filled with '#' and four bytes longer than the size passed on, so a write past the limit
    // shows.
    std::vector<char> out(static_cast<size_t>(row.size) + 4, '#');
    ASSERT_EQ(0, sysfs_get_string(path.c_str(), out.data(), row.size));
    EXPECT_EQ(row.cleaned, std::string(out.data()));
    // The whole rest of the buffer must be zero, not just one terminator: for "1080p60hz" that is
    // index 9 to 63.
    for (int i = static_cast<int>(row.cleaned.size()); i < row.size; ++i) EXPECT_EQ('\0', out[i]) << i;
    EXPECT_EQ('#', out[row.size]);  // nothing past the buffer

    std::vector<char> ex(static_cast<size_t>(row.size) + 1, '#');
    ASSERT_EQ(0, sysfs_get_string_ex(path.c_str(), ex.data(), row.size, false));
    EXPECT_EQ(row.cleaned, std::string(ex.data()));
    EXPECT_EQ('#', ex[row.size]);
  }
}

TEST_F(SysfsTest, RawReads) {
  std::string path = File("raw", std::string("ab\0\ncd\n", 7));
  char raw[16];
  memset(raw, '#', sizeof raw);
  // The size equals the file's seven bytes, so the read fills it completely and the eighth byte
  // must still be '#'.
  ASSERT_EQ(0, sysfs_get_string_ex(path.c_str(), raw, 7, true));
  EXPECT_EQ(0, memcmp(raw, "ab\0\ncd\n#", 8));  // as read, no terminator added
  char out[6];
  // The copy ends at the file's first zero byte, so the "cd" behind it never shows up.
  ASSERT_EQ(0, sysfs_get_string_original(path.c_str(), out, sizeof out));
  EXPECT_EQ(0, memcmp(out, "ab\0\0\0\0", 6));  // bounded string copy, last byte zero
}

TEST_F(SysfsTest, Failures) {
  std::string missing = root_.path() + "/missing";
  char out[8] = "keep";
  LogCapture log;
  EXPECT_EQ(-1, sysfs_get_string(missing.c_str(), out, sizeof out));
  EXPECT_EQ(-1, sysfs_get_string_ex(missing.c_str(), nullptr, 8, false));
  EXPECT_TRUE(log.Contains("buf is NULL"));
  EXPECT_TRUE(log.Contains("readSysFs, open " + missing + " fail."));
  // Linux lets a folder be opened for reading and fails only the read, so this reaches a different
  // error path from the missing file.
  EXPECT_EQ(-1, sysfs_get_string_ex(root_.path().c_str(), out, sizeof out, false));  // a folder: read fails
  EXPECT_TRUE(log.Contains("read error: " + root_.path()));

  // No room for a terminator: refused, nothing written before the buffer.
  std::string path = File("node", "abc");
  // The helpers get the address of the second byte. With size 0, a terminator written at size - 1
  // would land on guarded[0] and change the '#' there.
  char guarded[4] = {'#', '#', '#', '#'};
  for (int size : {0, -1}) {
    EXPECT_EQ(-1, sysfs_get_string(path.c_str(), guarded + 1, size));
    EXPECT_EQ(-1, sysfs_get_string_original(path.c_str(), guarded + 1, size));
    EXPECT_EQ(-1, sysfs_get_string_ex(path.c_str(), guarded + 1, size, false));
  }
  EXPECT_EQ(0, memcmp(guarded, "####", 4));
}

TEST_F(SysfsTest, Numbers) {
  // Parsing skips leading blanks and stops at the first character that is no digit. The default 7
  // is only for a failed read: a readable "abc" gives 0.
  EXPECT_EQ(12, sysfs_get_int(File("n1", "12abc\n").c_str(), 7));
  EXPECT_EQ(-40, sysfs_get_int(File("n2", "  -40\n").c_str(), 7));
  EXPECT_EQ(0, sysfs_get_int(File("n3", "abc").c_str(), 7));
  EXPECT_EQ(7, sysfs_get_int((root_.path() + "/missing").c_str(), 7));
  EXPECT_EQ(0, sysfs_get_int(File("n4", std::string(70, ' ') + "123").c_str(), 7));  // past the 64 bytes read
}

TEST_F(SysfsTest, Writes) {
  std::string path = File("mode", "old-old");
  LogCapture log;
  EXPECT_EQ(0, sysfs_set_string(path.c_str(), "new"));
  EXPECT_EQ("new-old", Read(path));  // written in place, no truncation
  EXPECT_TRUE(log.Contains("setSysfsStr " + path + "= new\n"));
  // Five characters over "new-old" leave its last two, hence "2160pld".
  EXPECT_TRUE(sys_set_valid_mode(path.c_str(), "2160p"));
  EXPECT_EQ("2160pld", Read(path));

  std::string missing = root_.path() + "/missing";
  log.Clear();
  EXPECT_EQ(-1, sysfs_set_string(missing.c_str(), "x"));
  EXPECT_EQ(1u, log.Lines().size());
  EXPECT_TRUE(log.Contains(" open file [" + missing + "] error:"));
  EXPECT_FALSE(sys_set_valid_mode(missing.c_str(), "x"));

  // A failed write is a failure, with one line.
  log.Clear();
  // /dev/full opens normally but fails each write for lack of space, so the error comes from the
  // write and not from the open.
  EXPECT_EQ(-1, sysfs_set_string("/dev/full", "1080p"));
  EXPECT_EQ(1u, log.Lines().size());
  EXPECT_FALSE(sys_set_valid_mode("/dev/full", "1080p"));
  EXPECT_TRUE(log.Contains("valid mode is false!\n"));
}

TEST(PropertyHelperTest, Wrappers) {
  torvane::testing::TempRoot root;
  char value[PROPERTY_VALUE_MAX];
  // The string getters return the value's length: 0 when unset, 4 for "dflt" and for "true".
  EXPECT_EQ(0, sys_get_string_prop("vendor.display.test", value));
  EXPECT_STREQ("", value);
  EXPECT_EQ(4, sys_get_string_prop_default("vendor.display.test", value, "dflt"));
  EXPECT_STREQ("dflt", value);
  EXPECT_FALSE(sys_get_bool_prop("vendor.display.test", false));
  EXPECT_EQ(0, sys_set_prop("vendor.display.test", "true"));
  EXPECT_TRUE(sys_get_bool_prop("vendor.display.test", false));
  EXPECT_EQ(4, sys_get_string_prop("vendor.display.test", value));
  EXPECT_STREQ("true", value);
  LogCapture log;
  notify_error_monitor(1, 2, 3, "vsync");
  EXPECT_TRUE(log.Contains("There is no libvandrosket.so for 1, 2, 3, vsync"));
}

class GrallocTest : public ::testing::Test {
 protected:
  void SetUp() override { torvane::graphics::ResetGraphics(); }
  void TearDown() override { torvane::graphics::ResetGraphics(); }
  // Returns copies in the order recorded, so a result stays valid after a later reset.
  static std::vector<torvane::graphics::RecordedCall> Calls(Call kind) {
    std::vector<torvane::graphics::RecordedCall> out;
    for (auto& c : torvane::graphics::RecordedCalls()) {
      if (c.call == kind) out.push_back(c);
    }
    return out;
  }
};

TEST_F(GrallocTest, UsageTable) {
  struct Row {
    bool framebuffer, noCpu;
    int kind;
    bool isProtected;
    uint64_t usage;
  };
  // The usage is a sum of bits: framebuffer gives 0x1000, CPU access 0x33, kind 1 0xA00 and kind 2
  // 0x100. Protection gives 0x4000 and replaces the framebuffer bit, so the last row is 0x4000 +
  // 0x100 + 0x33 = 0x4133.
  const Row rows[] = {
      {false, true, 0, false, 0},     {false, false, 0, false, 0x33}, {true, true, 0, false, 0x1000},
      {true, true, 0, true, 0x4000},  {false, true, 0, true, 0x4000}, {false, true, 1, false, 0xA00},
      {false, true, 2, false, 0x100}, {false, true, 3, false, 0},     {true, false, 1, false, 0x1A33},
      {true, false, 2, true, 0x4133},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.usage);
    // Without this reset the earlier rows' allocations would add to the counts below.
    torvane::graphics::ResetGraphics();
    native_handle* h =
        gralloc_alloc_dma_buf(64, 32, 1, row.framebuffer, row.noCpu, row.kind, row.isProtected);
    ASSERT_NE(nullptr, h);
    auto calls = Calls(Call::kAllocate);
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(row.usage, calls[0].usage);
    EXPECT_EQ("PalvoHwc", calls[0].requestor);
    EXPECT_EQ(64u, calls[0].width);
    EXPECT_EQ(32u, calls[0].height);
    EXPECT_EQ(0, gralloc_free_dma_buf(h));
    EXPECT_EQ(1u, Calls(Call::kFree).size());
  }
}

TEST_F(GrallocTest, AllocationFails) {
  torvane::graphics::SetFailing(Call::kAllocate, true);
  LogCapture log;
  EXPECT_EQ(nullptr, gralloc_alloc_dma_buf(64, 32, 1, false, false, 0, false));
  EXPECT_TRUE(log.Contains("gralloc_alloc_dma_buf alloc (64x32-1) failed."));
}

TEST_F(GrallocTest, RefImportsOrClones) {
  native_handle* buffer = gralloc_alloc_dma_buf(8, 8, 1, false, false, 0, false);
  ASSERT_NE(nullptr, buffer);

  native_handle* clone = gralloc_ref_dma_buf(buffer, true);
  ASSERT_NE(nullptr, clone);
  // A handle's data starts with its descriptors, so different numbers mean the clone holds a
  // duplicate of its own.
  EXPECT_NE(buffer->data[0], clone->data[0]);
  EXPECT_TRUE(Calls(Call::kImport).empty());  // clone only: the mapper is not asked
  // The flag must match the one given to the ref call, since it decides whether the mapper is
  // asked to free the handle.
  EXPECT_EQ(0, gralloc_unref_dma_buf(clone, true));
  EXPECT_TRUE(Calls(Call::kFreeBuffer).empty());

  native_handle* imported = gralloc_ref_dma_buf(buffer, false);
  ASSERT_NE(nullptr, imported);
  auto imports = Calls(Call::kImport);
  ASSERT_EQ(1u, imports.size());
  EXPECT_EQ(8u, imports[0].width);
  EXPECT_EQ(0x33u, imports[0].usage);
  EXPECT_EQ(0, gralloc_unref_dma_buf(imported, false));
  EXPECT_EQ(1u, Calls(Call::kFreeBuffer).size());

  // A failed import is logged and falls back to a clone, so the caller still gets a handle.
  torvane::graphics::SetFailing(Call::kImport, true);
  LogCapture log;
  native_handle* fallback = gralloc_ref_dma_buf(buffer, false);
  ASSERT_NE(nullptr, fallback);
  EXPECT_TRUE(log.Contains("gralloc_ref_dma_buf import buffer (8x8) failed."));
  torvane::graphics::SetFailing(Call::kFreeBuffer, true);
  EXPECT_EQ(0, gralloc_unref_dma_buf(fallback, false));  // closed and deleted here instead

  // A handle with two ints and no descriptors, not made by the allocator. Import and buffer
  // freeing are still set to fail here, so this also takes the clone path.
  native_handle* other = native_handle_create(0, 2);
  native_handle* otherClone = gralloc_ref_dma_buf(other, false);
  ASSERT_NE(nullptr, otherClone);
  EXPECT_EQ(2, otherClone->numInts);
  EXPECT_EQ(0, gralloc_unref_dma_buf(otherClone, false));
  // Taking a reference leaves the original with the caller, so it is deleted separately from its
  // clone.
  native_handle_delete(other);
  EXPECT_EQ(0, gralloc_free_dma_buf(buffer));
}

TEST_F(GrallocTest, LockWholeBuffer) {
  native_handle* buffer = gralloc_alloc_dma_buf(8, 4, 1, false, false, 0, false);
  void* address = nullptr;
  // The caller passes no size: the locked area and the usage checked below are those the buffer
  // was allocated with.
  ASSERT_EQ(0, gralloc_lock_dma_buf(buffer, &address));
  ASSERT_NE(nullptr, address);
  auto locks = Calls(Call::kLock);
  ASSERT_EQ(1u, locks.size());
  EXPECT_EQ(android::Rect(0, 0, 8, 4), locks[0].bounds);
  EXPECT_EQ(0x33u, locks[0].usage);
  EXPECT_EQ(0, gralloc_unlock_dma_buf(buffer));
  EXPECT_EQ(-22, gralloc_unlock_dma_buf(buffer));  // not locked

  torvane::graphics::SetFailing(Call::kLock, true);
  LogCapture log;
  EXPECT_EQ(-22, gralloc_lock_dma_buf(buffer, &address));
  EXPECT_TRUE(log.Contains("lock buffer failed "));
  gralloc_free_dma_buf(buffer);
}

}  // namespace
