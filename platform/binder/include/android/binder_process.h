// Binder threads of the calling thread's domain.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Starts the domain's pool: binder threads are added as calls arrive, up to
// the maximum (15 by default).
void ABinderProcess_startThreadPool(void);
bool ABinderProcess_isThreadPoolStarted(void);
// The most threads the pool starts itself; threads that join come on top.
// 0 leaves incoming calls to joined threads only.
bool ABinderProcess_setThreadPoolMaxThreadCount(uint32_t numThreads);
// The calling thread serves the domain's calls. Returns once the domain has
// been killed (on the device: never).
void ABinderProcess_joinThreadPool(void);

#ifdef __cplusplus
}
#endif
