// The queue flavour whose writer may overrun readers (not supported by our
// AidlMessageQueue; declared for descriptors that name it).
#pragma once

namespace aidl::android::hardware::common::fmq {
class UnsynchronizedWrite {};
}  // namespace aidl::android::hardware::common::fmq
