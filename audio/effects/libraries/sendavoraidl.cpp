// libsendavoraidl: the VirtualSurroundAidl effect for the platform's AIDL effect factory.
#include "tvn_effect.h"

TVN_EFFECT_LIBRARY(tvneffect::kVirtualSurroundAidl)
