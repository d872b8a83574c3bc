// A library that uses binder, built twice (PROBE_NAME a and b) into two
// shared libraries loaded by one test process.
#include <android/binder_manager.h>
#include <torvane/binder_domain.h>

#include <memory>
#include <string>

#define PROBE_CAT2(a, b) a##b
#define PROBE_CAT(a, b) PROBE_CAT2(a, b)
#define PROBE(fn) PROBE_CAT(PROBE_CAT(Probe_, PROBE_NAME), _##fn)

namespace {
struct Entered {
  explicit Entered(const char* name) : domain(name), scope(domain) {}
  torvane::binder::Domain domain;
  torvane::binder::ScopedDomain scope;
};
}  // namespace

extern "C" {

// Registers a raw binder under `instance`.
bool PROBE(Register)(const char* instance) {
  AIBinder* binder = torvane::binder::NewRawStub(
      "torvane.test.IProbe",
      [](transaction_code_t, const AParcel*, AParcel*) { return static_cast<binder_status_t>(STATUS_OK); });
  bool ok = AServiceManager_addService(binder, instance) == EX_NONE;
  AIBinder_decStrong(binder);
  return ok;
}

// Whether `instance` is registered, as this library's service manager sees it.
bool PROBE(Finds)(const char* instance) {
  AIBinder* binder = AServiceManager_checkService(instance);
  AIBinder_decStrong(binder);
  return binder != nullptr;
}

// Makes a domain and acts in it on this thread until Leave.
void* PROBE(Enter)(const char* name) { return new Entered(name); }
void PROBE(Leave)(void* entered) { delete static_cast<Entered*>(entered); }

// The domain this thread acts in, as this library sees it.
const char* PROBE(DomainName)() {
  static thread_local std::string name;
  name = torvane::binder::CurrentDomainName();
  return name.c_str();
}
}
