// Crossing between the object API and the NDK for the same binder.
#pragma once

#include <android/binder_ibinder.h>
#include <binder/IBinder.h>

// A new strong reference to the NDK binder for `binder` (null for null).
AIBinder* AIBinder_fromPlatformBinder(const android::sp<android::IBinder>& binder);
// The object-API binder for an NDK one (null for null).
android::sp<android::IBinder> AIBinder_toPlatformBinder(AIBinder* binder);
