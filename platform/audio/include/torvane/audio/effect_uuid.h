// Effect UUIDs between their forms: "8-4-4-4-12" text, the legacy C struct
// and the AIDL parcelable.
#pragma once

#include <aidl/android/media/audio/common/AudioUuid.h>
#include <system/audio_effect.h>

#include <cstdio>
#include <cstring>
#include <optional>

namespace torvane::audio {

// nullopt for text that is not exactly a UUID.
inline std::optional<effect_uuid_t> parseEffectUuid(const char* text) {
  // Ten fields are scanned, with one spare character behind them. A result of exactly 10 means
  // that every field converted and nothing followed: text that stops early gives fewer, and one
  // trailing character fills end and makes it 11.
  unsigned int timeLow, timeMid, timeHi, clockSeq, n[6];
  char end;
  if (text == nullptr ||
      std::sscanf(text, "%8x-%4x-%4x-%4x-%2x%2x%2x%2x%2x%2x%c", &timeLow, &timeMid, &timeHi, &clockSeq, &n[0],
                  &n[1], &n[2], &n[3], &n[4], &n[5], &end) != 10) {
    return std::nullopt;
  }
  effect_uuid_t u{timeLow,
                  static_cast<uint16_t>(timeMid),
                  static_cast<uint16_t>(timeHi),
                  static_cast<uint16_t>(clockSeq),
                  {}};
  for (int i = 0; i < 6; ++i) u.node[i] = static_cast<uint8_t>(n[i]);
  return u;
}

inline ::aidl::android::media::audio::common::AudioUuid toAidlUuid(const effect_uuid_t& u) {
  ::aidl::android::media::audio::common::AudioUuid a;
  // The parcelable's field is signed, so the 32 bits are kept and the number may change:
  // 0xffffffff becomes -1.
  a.timeLow = static_cast<int32_t>(u.timeLow);
  a.timeMid = u.timeMid;
  a.timeHiAndVersion = u.timeHiAndVersion;
  a.clockSeq = u.clockSeq;
  a.node.assign(u.node, u.node + 6);
  return a;
}

inline bool sameEffectUuid(const effect_uuid_t& a, const effect_uuid_t& b) {
  // Comparing bytes equals comparing fields because the struct has no padding: 4 + 2 + 2 + 2 + 6
  // is the asserted 16.
  return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace torvane::audio
