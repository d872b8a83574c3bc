// android.media.audio.common.AudioUuid: a UUID as four int32 words and six
// node bytes.
#pragma once

#include <torvane/audio/aidl_support.h>

#include <cstdint>
#include <string>
#include <vector>

namespace aidl::android::media::audio::common {

struct AudioUuid {
  int32_t timeLow = 0;
  int32_t timeMid = 0;
  int32_t timeHiAndVersion = 0;
  int32_t clockSeq = 0;
  std::vector<uint8_t> node;

  bool operator==(const AudioUuid&) const = default;
  std::string toString() const {
    using torvane::generated::ToString;
    return torvane::generated::StructToString("AudioUuid", {{"timeLow", ToString(timeLow)},
                                                            {"timeMid", ToString(timeMid)},
                                                            {"timeHiAndVersion", ToString(timeHiAndVersion)},
                                                            {"clockSeq", ToString(clockSeq)},
                                                            {"node", ToString(node)}});
  }
};

}  // namespace aidl::android::media::audio::common
