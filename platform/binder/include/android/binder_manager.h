// The service manager: binders registered under instance names.
#pragma once

#include <android/binder_ibinder.h>

#ifdef __cplusplus
extern "C" {
#endif

// Registers `binder` under `instance`, replacing an earlier one. EX_NONE on
// success. A service leaves the registry when its domain is killed.
binder_exception_t AServiceManager_addService(AIBinder* binder, const char* instance);
// Does not wait; null when nothing is registered.
AIBinder* AServiceManager_checkService(const char* instance);
// Waits a few seconds for the service, then gives null.
AIBinder* AServiceManager_getService(const char* instance);
// Blocks until the service is registered.
AIBinder* AServiceManager_waitForService(const char* instance);
// Whether the device manifest declares the instance (here: the list set
// with torvane::binder::SetDeclaredInstances).
bool AServiceManager_isDeclared(const char* instance);

#ifdef __cplusplus
}
#endif
