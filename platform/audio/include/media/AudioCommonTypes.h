// Volume groups of the audio policy.
#pragma once

#include <cstdint>

namespace android {

using volume_group_t = uint32_t;
inline constexpr volume_group_t VOLUME_GROUP_NONE = static_cast<volume_group_t>(-1);

}  // namespace android
