// Pixel formats as the platform numbers them (HAL_PIXEL_FORMAT_*).
#pragma once

#include <cstdint>

namespace android {

using PixelFormat = int32_t;

enum : PixelFormat {
  PIXEL_FORMAT_RGBA_8888 = 1,
  PIXEL_FORMAT_RGBX_8888 = 2,
  PIXEL_FORMAT_RGB_888 = 3,
  PIXEL_FORMAT_RGB_565 = 4,
  PIXEL_FORMAT_BGRA_8888 = 5,
};

}  // namespace android
