// android.media.audio.common.PcmType: the sample type of a PCM format.
#pragma once

#include <cstdint>
#include <string>

namespace aidl::android::media::audio::common {

enum class PcmType : int8_t {
  DEFAULT = 0,
  UINT_8_BIT = 1,
  INT_16_BIT = 2,
  INT_32_BIT = 3,
  FIXED_Q_8_24 = 4,
  FLOAT_32_BIT = 5,
  INT_24_BIT = 6,
};

inline std::string toString(PcmType t) {
  switch (t) {
    case PcmType::DEFAULT:
      return "DEFAULT";
    case PcmType::UINT_8_BIT:
      return "UINT_8_BIT";
    case PcmType::INT_16_BIT:
      return "INT_16_BIT";
    case PcmType::INT_32_BIT:
      return "INT_32_BIT";
    case PcmType::FIXED_Q_8_24:
      return "FIXED_Q_8_24";
    case PcmType::FLOAT_32_BIT:
      return "FLOAT_32_BIT";
    case PcmType::INT_24_BIT:
      return "INT_24_BIT";
  }
  return std::to_string(static_cast<int>(t));
}

// Bytes of one sample; 0 for DEFAULT and values outside the enum.
inline size_t pcmSampleSize(PcmType t) {
  switch (t) {
    case PcmType::UINT_8_BIT:
      return 1;
    case PcmType::INT_16_BIT:
      return 2;
    case PcmType::INT_24_BIT:
      return 3;
    case PcmType::INT_32_BIT:
    case PcmType::FIXED_Q_8_24:
    case PcmType::FLOAT_32_BIT:
      return 4;
    default:
      return 0;
  }
}

}  // namespace aidl::android::media::audio::common
