// Which Java callback a subtitle message of the DTV server becomes, and
// with which arguments; no JVM involved. The flags word (the sixth integer):
// bits 0-19 the value passed on, 20-25 the kind (read with the extended bit),
// 26 the payload bit, 27 the extended bit. Kinds 10 and 12 are closed captions.
#pragma once

#include <cstddef>
#include <cstdint>

namespace torvane::dtvjni {

enum class SubtitleCall {
  kNone,           // dropped (reason says why)
  kSubtitle,       // "notifySubtitleCallback"(args[0..5], pixels or null)
  kSubtitleEx,     // "notifySubtitleCallbackEx"(args[0..6], pixels or null)
  kCaption,        // "notifyCCSubtitleCallbackEx"(text present, text or null, args[0] = kind)
  kMixVideoEvent,  // "notifyMixVideoEventCallback"(args[0])
};

struct SubtitleDecision {
  SubtitleCall call = SubtitleCall::kNone;
  int32_t args[7] = {};
  int arg_count = 0;
  // Pixels copied into a new int array, or none (null to Java).
  const uint8_t* pixels = nullptr;
  int32_t pixel_count = 0;
  // Caption text (UTF-8, without its NUL), when present.
  const char* text = nullptr;
  size_t text_length = 0;
  bool text_cut = false;  // the region held no NUL: cut at its end
  const char* reason = nullptr;
};

// ints: width, height, three integers passed on, the flags word. region:
// the mapped shared memory (null when the message carries none).
SubtitleDecision DecideSubtitle(const int32_t ints[6], const uint8_t* region, size_t region_size);

// Bytes of a width x height bitmap of 32-bit pixels, in 64 bits (saturated
// at INT64_MAX); -1 for a negative dimension.
int64_t BitmapBytes(int32_t width, int32_t height);

}  // namespace torvane::dtvjni
