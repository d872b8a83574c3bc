// Included by generated parcelables; the helpers they use live in
// binder_parcel_utils.h and binder_interface_utils.h.
#pragma once

#include <android/binder_interface_utils.h>
#include <android/binder_parcel_utils.h>
