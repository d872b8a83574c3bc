// The transport between processes, under the binder core.
//
// Each process listens on one endpoint, a unix stream socket at
// "/dev/socket/binder/<pid>" under the path root, made on first use. Two
// processes talk over a connection either of them opened; frames (frame.h)
// carry calls, replies and reference counts. Another process is seen
// through a domain that stands for it (DomainState::peer): its objects are
// nodes homed there (LocalBinder::remote_id), so proxies, death
// notifications and dead-object failures work as between domains. A
// connection that closes, or brings a malformed frame, makes its process
// dead for this one.
//
// Services are published as one file per instance under
// "/dev/socket/binder/services", naming the owner's pid; the owner is asked
// for the binder itself, so a registration of a process that is gone is
// never returned. "/dev/socket/binder/declared" lists declared instances.
//
// On this machine the files live only under a path root: with none set
// (TORVANE_ROOT empty), a process is alone and only its domains talk.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "driver.h"

namespace torvane::binder {

bool TransportEnabled();

// A call through a proxy whose node is another process's object.
// REQUIRES: mu not held; node->home->peer set.
binder_status_t RemoteTransact(LocalBinder* node, transaction_code_t code, std::unique_ptr<AParcel> data,
                               std::unique_ptr<AParcel>* out, binder_flags_t flags);

// Answers a two-way call that came from another process. REQUIRES: mu not held.
void SendReply(const std::shared_ptr<Connection>& conn, uint64_t seq, binder_status_t status,
               const AParcel* reply);

// Gives back `count` references to object `id` of the process `home`
// stands for. REQUIRES: mu not held.
void ReleaseImport(const std::shared_ptr<DomainState>& home, uint64_t id, uint32_t count);

// The service files. REQUIRES for all: mu not held.
bool PublishService(const std::string& instance);
// Removes the files naming this process.
void UnpublishServices();
// The binder another live process registered under `instance`, viewed in
// the calling thread's domain; null when none.
AIBinder* FindRemoteService(const std::string& instance);
// Waits up to `bound` for a change in the service files.
void WaitForServiceFiles(std::chrono::milliseconds bound);
bool WriteDeclared(const std::set<std::string>& instances);
// nullopt when there is no declared-instances file.
std::optional<bool> ReadDeclared(const std::string& instance);

}  // namespace torvane::binder
