// libjorvandelaidl: the Ms12DapAidl effect for the platform's AIDL effect factory.
#include "tvn_effect.h"

TVN_EFFECT_LIBRARY(tvneffect::kMs12DapAidl)
