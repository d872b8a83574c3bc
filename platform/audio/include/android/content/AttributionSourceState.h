// android.content.AttributionSourceState: who asks the audio server for
// something (uid, pid, package, token).
#pragma once

#include <binder/IBinder.h>
#include <utils/StrongPointer.h>

#include <cstdint>
#include <optional>
#include <string>

namespace android::content {

class AttributionSourceState {
 public:
  int32_t pid = -1;
  int32_t uid = -1;
  std::optional<std::string> packageName;
  std::optional<std::string> attributionTag;
  ::android::sp<::android::IBinder> token;
};

}  // namespace android::content
