// The graphics-buffer stand-in: buffers are shared memory that import and
// lock reach, the extension getters read the allocation's description, and
// failures set by a test happen.
#include <gtest/gtest.h>
#include <qvgralloc_ext.h>
#include <torvane/graphics_testing.h>
#include <ui/GraphicBufferAllocator.h>
#include <ui/GraphicBufferMapper.h>

#include <cstring>

namespace {

using android::GraphicBufferAllocator;
using android::GraphicBufferMapper;
using android::Rect;
using torvane::graphics::Call;

// The record and the failures are shared by the whole process, so they are cleared on both sides
// of each test; a failure left set would break the next one.
class GraphicsTest : public ::testing::Test {
 protected:
  void SetUp() override { torvane::graphics::ResetGraphics(); }
  void TearDown() override { torvane::graphics::ResetGraphics(); }
};

TEST_F(GraphicsTest, BufferSharedThroughImportAndLock) {
  buffer_handle_t buffer = nullptr;
  uint32_t stride = 0;
  ASSERT_EQ(android::OK, GraphicBufferAllocator::get().allocate(8, 4, android::PIXEL_FORMAT_RGBA_8888, 1,
                                                                0x33, &buffer, &stride, "me"));
  EXPECT_EQ(8u, stride);
  EXPECT_TRUE(qv_gralloc_is_valid_graphic_buffer(buffer));
  EXPECT_EQ(8, qv_gralloc_get_width(buffer));
  EXPECT_EQ(4, qv_gralloc_get_height(buffer));
  EXPECT_EQ(8, qv_gralloc_get_stride_in_pixel(buffer));
  EXPECT_EQ(android::PIXEL_FORMAT_RGBA_8888, qv_gralloc_get_format(buffer));
  EXPECT_EQ(0x33u, qv_gralloc_get_consumer_usage(buffer));

  void* address = nullptr;
  ASSERT_EQ(android::OK, GraphicBufferMapper::get().lock(buffer, 0x33, Rect(8, 4), &address));
  // Fills all 8 * 4 pixels of 4 bytes, 128 bytes in total, for the check through the imported
  // handle below.
  std::memset(address, 0x5a, 8 * 4 * 4);
  // A handle can be locked once at a time; the refusal leaves the first mapping in place, so the
  // unlock below succeeds.
  EXPECT_NE(android::OK, GraphicBufferMapper::get().lock(buffer, 0x33, Rect(8, 4), &address));
  ASSERT_EQ(android::OK, GraphicBufferMapper::get().unlock(buffer));

  buffer_handle_t imported = nullptr;
  ASSERT_EQ(android::OK, GraphicBufferMapper::get().importBuffer(
                             buffer, 8, 4, 1, android::PIXEL_FORMAT_RGBA_8888, 0x33, 8, &imported));
  // Both descriptors are open here, so differing numbers show that the import made its own.
  EXPECT_NE(buffer->data[0], imported->data[0]);
  // The original goes away before the import is mapped, which proves that the imported handle
  // keeps the memory alive by itself.
  ASSERT_EQ(android::OK, GraphicBufferAllocator::get().free(buffer));
  ASSERT_EQ(android::OK, GraphicBufferMapper::get().lock(imported, 0x33, Rect(8, 4), &address));
  // Index 127 is the last byte of the buffer, so the fill is visible through the import over its
  // full length.
  EXPECT_EQ(0x5a, static_cast<unsigned char*>(address)[8 * 4 * 4 - 1]);
  EXPECT_EQ(android::OK, GraphicBufferMapper::get().freeBuffer(imported));  // also unmaps

  auto calls = torvane::graphics::RecordedCalls();
  ASSERT_EQ(8u, calls.size());  // allocate, lock, refused lock, unlock, import, free, lock, freeBuffer
  EXPECT_EQ("me", calls[0].requestor);
  EXPECT_EQ(0x33u, calls[0].usage);
  // Entry 0 is the allocation and entry 1 the first lock.
  EXPECT_EQ(Rect(8, 4), calls[1].bounds);
}

TEST_F(GraphicsTest, RefusedCallsDoNothing) {
  buffer_handle_t buffer = nullptr;
  torvane::graphics::SetFailing(Call::kAllocate, true);
  EXPECT_NE(android::OK, GraphicBufferAllocator::get().allocate(8, 4, 1, 1, 0, &buffer, nullptr, "me"));
  // A refused allocation must leave the output handle as it was.
  EXPECT_EQ(nullptr, buffer);
  torvane::graphics::SetFailing(Call::kAllocate, false);
  // The same request now succeeds, so the earlier refusal came from the failure set. The null
  // stride pointer is allowed.
  ASSERT_EQ(android::OK, GraphicBufferAllocator::get().allocate(8, 4, 1, 1, 0, &buffer, nullptr, "me"));

  void* address = nullptr;
  EXPECT_NE(android::OK, GraphicBufferMapper::get().lock(buffer, 0x33, Rect(9, 4), &address));  // too wide
  buffer_handle_t imported = nullptr;
  // The height given is 5 where the buffer has 4, so the description does not match and no handle
  // is made.
  EXPECT_NE(android::OK, GraphicBufferMapper::get().importBuffer(buffer, 8, 5, 1, 1, 0, 8, &imported));
  EXPECT_EQ(nullptr, imported);
  // A handle with no descriptor and one integer has the wrong shape, so it is rejected on its
  // counts before its uninitialised integer is looked at.
  native_handle_t* other = native_handle_create(0, 1);
  EXPECT_FALSE(qv_gralloc_is_valid_graphic_buffer(other));
  EXPECT_EQ(0, qv_gralloc_get_width(other));
  EXPECT_NE(android::OK, GraphicBufferAllocator::get().free(other));
  // The refused free left the handle with the test, which still has to delete it.
  native_handle_delete(other);
  EXPECT_EQ(android::OK, GraphicBufferAllocator::get().free(buffer));
}

}  // namespace
