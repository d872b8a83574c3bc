// The queue flavour with one reader and one writer that never overruns it.
#pragma once

namespace aidl::android::hardware::common::fmq {
class SynchronizedReadWrite {};
}  // namespace aidl::android::hardware::common::fmq
