/*
 * Maps the six integers of a message to one callback decision. DecideSubtitle tests in a fixed
 * order and returns at the first match: no extended bit, caption kinds, a bitmap with payload,
 * then what is left. TakePixels guards both bitmap branches, and its refusal turns the call into
 * kNone. Pixels and text point into the region, which must stay mapped until the decision has been
 * used.
 */
#include "subtitle_dispatch.h"

#include <climits>
#include <cstdint>
#include <cstring>

namespace torvane::dtvjni {
namespace {

constexpr uint32_t kValueMask = 0xFFFFF;
constexpr int kKindShift = 20;
constexpr uint32_t kKindMask = 0x3F;
constexpr uint32_t kPayloadBit = 1u << 26;
constexpr uint32_t kExtendedBit = 1u << 27;

// The pixels of the bitmap when the region holds them all.
bool TakePixels(int32_t width, int32_t height, const uint8_t* region, size_t region_size,
                SubtitleDecision* d) {
  const int64_t bytes = BitmapBytes(width, height);
  if (bytes < 0) {
    d->reason = "negative bitmap size";
    return false;
  }
  // 65536 x 32768 is 2^31 pixels, one more than INT32_MAX.
  if (bytes / 4 > INT32_MAX) {
    d->reason = "bitmap larger than a Java array";
    return false;
  }
  if (region == nullptr || static_cast<uint64_t>(bytes) > region_size) {
    d->reason = "bitmap larger than its region";
    return false;
  }
  d->pixels = region;
  d->pixel_count = static_cast<int32_t>(bytes / 4);
  return true;
}

}  // namespace

int64_t BitmapBytes(int32_t width, int32_t height) {
  if (width < 0 || height < 0) return -1;
  const int64_t pixels = static_cast<int64_t>(width) * height;  // below 2^62
  // Compared before multiplying, because a product near 2^62 would overflow when multiplied by 4.
  return pixels > INT64_MAX / 4 ? INT64_MAX : pixels * 4;
}

SubtitleDecision DecideSubtitle(const int32_t ints[6], const uint8_t* region, size_t region_size) {
  SubtitleDecision d;
  const int32_t width = ints[0], height = ints[1];
  const uint32_t flags = static_cast<uint32_t>(ints[5]);
  const int32_t value = static_cast<int32_t>(flags & kValueMask);
  const int32_t kind = static_cast<int32_t>((flags >> kKindShift) & kKindMask);
  const bool payload = (flags & kPayloadBit) != 0;
  // Tests for non-zero, not positive, so that a negative size reaches TakePixels and gets a
  // reason.
  const bool both = width != 0 && height != 0;

  if ((flags & kExtendedBit) == 0) {
    d.call = SubtitleCall::kSubtitle;
    d.arg_count = 6;
    const int32_t args[6] = {width, height, ints[2], ints[3], ints[4], value};
    memcpy(d.args, args, sizeof(args));
    if (both && !TakePixels(width, height, region, region_size, &d)) d.call = SubtitleCall::kNone;
    return d;
  }
  if (kind == 10 || kind == 12) {
    d.call = SubtitleCall::kCaption;
    d.arg_count = 1;
    d.args[0] = kind;
    if (payload && region != nullptr) {
      const void* nul = memchr(region, 0, region_size);
      d.text = reinterpret_cast<const char*>(region);
      // "hello", a NUL and "junk" give length 5; without a NUL the whole region is the text.
      d.text_length = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - region) : region_size;
      d.text_cut = nul == nullptr;
    }
    return d;
  }
  if (payload && both && region != nullptr) {
    d.call = SubtitleCall::kSubtitleEx;
    d.arg_count = 7;
    const int32_t args[7] = {kind, width, height, ints[2], ints[3], ints[4], value};
    memcpy(d.args, args, sizeof(args));
    if (!TakePixels(width, height, region, region_size, &d)) d.call = SubtitleCall::kNone;
    return d;
  }
  // No bitmap to show: width only selects this branch and is not passed on. Kind 5 with width 3
  // and height 0 sends 5,0,0,0,0,9999,value.
  if (kind != 0 || width != 0) {
    d.call = SubtitleCall::kSubtitleEx;
    d.arg_count = 7;
    const int32_t args[7] = {kind, 0, 0, 0, 0, 9999, value};
    memcpy(d.args, args, sizeof(args));
    return d;
  }
  // Kind and width are both 0 here, and height carries the event's argument.
  d.call = SubtitleCall::kMixVideoEvent;
  d.arg_count = 1;
  d.args[0] = height;
  return d;
}

}  // namespace torvane::dtvjni
