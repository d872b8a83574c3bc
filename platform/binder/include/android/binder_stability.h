// Stability of a local binder: which partitions may call it. Recorded here.
#pragma once

#include <android/binder_ibinder.h>

#ifdef __cplusplus
extern "C" {
#endif

void AIBinder_markCompilationUnitStability(AIBinder* binder);
void AIBinder_markVendorStability(AIBinder* binder);
void AIBinder_markSystemStability(AIBinder* binder);
// Callable across the system/vendor boundary, as the VINTF manifest declares.
void AIBinder_markVintfStability(AIBinder* binder);

#ifdef __cplusplus
}
#endif
