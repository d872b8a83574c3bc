// Domains: how this machine's binder stands in for processes.
//
// Every binder belongs to the domain that created it: the calling thread's
// domain, which is the process's default domain unless a ScopedDomain says
// otherwise, or the domain whose binder thread is running. A binder read
// from a parcel in another domain is a proxy: its calls are flattened to
// bytes, queued to the owning domain and run on that domain's binder
// threads, and the reply comes back the same way. In its own domain a binder
// reads back as the local object, and calls on it run on the calling thread.
//
// Killing a domain marks its binders dead: isAlive turns false, calls give
// STATUS_DEAD_OBJECT, its services leave the service manager, and death
// recipients linked from other domains run on those domains' binder threads.
#pragma once

#include <android/binder_ibinder.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace torvane::binder {

struct DomainState;

// A stand-in process. The destructor kills it if still alive.
class Domain {
 public:
  // `pid` 0 picks a fresh one.
  explicit Domain(std::string name, uid_t uid = 1000, pid_t pid = 0);
  ~Domain();
  Domain(const Domain&) = delete;
  Domain& operator=(const Domain&) = delete;

  // Marks the domain's binders dead, fails calls queued to it or waiting on
  // it, fires death notifications and stops its binder threads.
  // REQUIRES: not called from one of this domain's binder threads, and no
  // call in the domain blocks forever.
  void Kill();
  bool alive() const;
  const std::string& name() const;
  uid_t uid() const;
  pid_t pid() const;
  const std::shared_ptr<DomainState>& state() const { return state_; }

 private:
  std::shared_ptr<DomainState> state_;
};

// The calling thread acts in `domain` until the end of the scope.
class ScopedDomain {
 public:
  explicit ScopedDomain(const Domain& domain);
  ~ScopedDomain();
  ScopedDomain(const ScopedDomain&) = delete;
  ScopedDomain& operator=(const ScopedDomain&) = delete;

 private:
  std::shared_ptr<DomainState> previous_;
};

// Name of the domain the calling thread acts in ("default" for the process).
std::string CurrentDomainName();

// The instances AServiceManager_isDeclared answers true for.
void SetDeclaredInstances(std::vector<std::string> instances);
// Empties the service manager and the declared list.
void ResetServiceManager();

// Transactions that reached a local binder, oldest first.
struct LoggedTransaction {
  transaction_code_t code;
  binder_flags_t flags;
  std::vector<uint8_t> data;  // the request's bytes as the object got them
};
// Starts recording the transactions that reach the object behind `binder`
// (from any domain).
void EnableTransactionLog(AIBinder* binder);
std::vector<LoggedTransaction> TransactionLog(AIBinder* binder);

// The stability recorded with AIBinder_mark*Stability, "vintf", "vendor",
// "system", "local" or "" when none.
std::string StabilityOf(AIBinder* binder);
bool InheritsRt(AIBinder* binder);
// The function name a class maps `code` to, or "" when none.
std::string FunctionName(AIBinder* binder, transaction_code_t code);

// The descriptor of the object's class; a proxy asks the object itself.
// "" when it cannot be had (a dead object).
std::string DescriptorOf(AIBinder* binder);

// The parcel's bytes, as they would travel.
std::vector<uint8_t> ParcelBytes(const AParcel* parcel);

// A local binder of a class with `descriptor` whose handler answers every
// user code; the interface token has been checked and read before it runs.
// Its result is the transaction's status.
using RawHandler = std::function<binder_status_t(transaction_code_t code, const AParcel* in, AParcel* out)>;
AIBinder* NewRawStub(const char* descriptor, RawHandler handler);

}  // namespace torvane::binder
