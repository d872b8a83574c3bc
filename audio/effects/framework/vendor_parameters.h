// The one place that calls libqvaudioutils.
#pragma once

#include <string>

namespace torvane::effect {

// Hands "key=value" to the audio HAL (its result is not observed).
void SendVendorParameters(const std::string& kvpairs);
// The HAL's answer to "key=value"; "" when there is none.
std::string QueryVendorParameters(const std::string& kvpairs);

}  // namespace torvane::effect
