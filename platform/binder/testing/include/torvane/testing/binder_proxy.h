// Binder test support: a local binder seen as a proxy from another domain,
// as a client in another process would see it.
#pragma once

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <torvane/binder_domain.h>

namespace torvane::testing {

// The proxy of `local` in `domain`, already associated with the local
// binder's class (fromBinder and raw transactions both work on it).
inline ndk::SpAIBinder ProxyIn(const torvane::binder::Domain& domain, AIBinder* local) {
  ndk::ScopedAParcel parcel(AParcel_create());
  AParcel_writeStrongBinder(parcel.get(), local);
  AParcel_setDataPosition(parcel.get(), 0);
  torvane::binder::ScopedDomain in(domain);
  ndk::SpAIBinder proxy;
  AParcel_readStrongBinder(parcel.get(), proxy.getR());
  AIBinder_associateClass(proxy.get(), AIBinder_getClass(local));
  return proxy;
}

}  // namespace torvane::testing
