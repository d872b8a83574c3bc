#include <gtest/gtest.h>

#include <cstdint>

// The armhf preset must really run 32-bit ARM code (under qemu-arm).
TEST(Abi, WordSizeMatchesTheTarget) {
#if defined(__arm__)
  EXPECT_EQ(sizeof(void*), 4u);
  EXPECT_EQ(sizeof(long), 4u);
#if defined(__thumb2__)
  SUCCEED() << "Thumb-2";
#else
  ADD_FAILURE() << "armhf code must build in Thumb-2 mode";
#endif
#elif defined(__x86_64__)
  EXPECT_EQ(sizeof(void*), 8u);
#endif
}
