// AIBinder: a binder object, local (with a class and user data) or a proxy
// for one living in another domain, and the transactions sent to it.
//
// Here a "domain" stands in for a process (see torvane/binder_domain.h):
// a binder read from a parcel in another domain is a proxy whose calls are
// flattened to bytes and run on that domain's binder threads.
#pragma once

#include <android/binder_parcel.h>
#include <android/binder_status.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t transaction_code_t;
typedef uint32_t binder_flags_t;

enum {
  FIRST_CALL_TRANSACTION = 0x00000001,
  LAST_CALL_TRANSACTION = 0x00ffffff,
};
enum {
  // Asynchronous: the caller does not wait, and no reply is sent. One-way
  // calls to one binder run one at a time, in the order they were sent.
  FLAG_ONEWAY = 0x01,
  FLAG_CLEAR_BUF = 0x20,
  FLAG_PRIVATE_LOCAL = 0x01000000,
};

struct AIBinder_Class;
typedef struct AIBinder_Class AIBinder_Class;
struct AIBinder_Weak;
typedef struct AIBinder_Weak AIBinder_Weak;
struct AIBinder_DeathRecipient;
typedef struct AIBinder_DeathRecipient AIBinder_DeathRecipient;

typedef void* (*AIBinder_Class_onCreate)(void* args);
typedef void (*AIBinder_Class_onDestroy)(void* userData);
typedef binder_status_t (*AIBinder_Class_onTransact)(AIBinder* binder, transaction_code_t code,
                                                     const AParcel* in, AParcel* out);
typedef binder_status_t (*AIBinder_onDump)(AIBinder* binder, int fd, const char** args, uint32_t numArgs);
typedef binder_status_t (*AIBinder_handleShellCommand)(AIBinder* binder, int in, int out, int err,
                                                       const char** argv, uint32_t argc);

// A class is defined once and lives for the process. onTransact gets every
// user code (FIRST_CALL_TRANSACTION..LAST_CALL_TRANSACTION) whose interface
// token matched the descriptor.
// REQUIRES: all arguments non-null.
AIBinder_Class* AIBinder_Class_define(const char* interfaceDescriptor, AIBinder_Class_onCreate onCreate,
                                      AIBinder_Class_onDestroy onDestroy,
                                      AIBinder_Class_onTransact onTransact);
void AIBinder_Class_setOnDump(AIBinder_Class* clazz, AIBinder_onDump onDump);
void AIBinder_Class_setHandleShellCommand(AIBinder_Class* clazz,
                                          AIBinder_handleShellCommand handleShellCommand);
// Names for codes FIRST_CALL_TRANSACTION + i; the array must outlive the class.
void AIBinder_Class_setTransactionCodeToFunctionNameMap(AIBinder_Class* clazz, const char** codeToFunction,
                                                        size_t length);
const char* AIBinder_Class_getDescriptor(const AIBinder_Class* clazz);

// A new local binder in the calling thread's domain, holding one strong
// reference for the caller; onCreate(args) gives its user data.
AIBinder* AIBinder_new(const AIBinder_Class* clazz, void* args);

bool AIBinder_isRemote(const AIBinder* binder);
// False once the domain holding the object has been killed.
bool AIBinder_isAlive(const AIBinder* binder);
binder_status_t AIBinder_ping(AIBinder* binder);
binder_status_t AIBinder_dump(AIBinder* binder, int fd, const char** args, uint32_t numArgs);

// Death notifications. Linking to a local binder fails (STATUS_INVALID_OPERATION),
// to a dead one gives STATUS_DEAD_OBJECT. onBinderDied(cookie) runs on a binder
// thread of the linking domain, then the recipient's on-unlinked callback.
binder_status_t AIBinder_linkToDeath(AIBinder* binder, AIBinder_DeathRecipient* recipient, void* cookie);
binder_status_t AIBinder_unlinkToDeath(AIBinder* binder, AIBinder_DeathRecipient* recipient, void* cookie);

// Inside a transaction: the caller's identity (pid 0 for a one-way call from
// another domain). Elsewhere: this domain's own.
uid_t AIBinder_getCallingUid(void);
pid_t AIBinder_getCallingPid(void);

void AIBinder_incStrong(AIBinder* binder);
void AIBinder_decStrong(AIBinder* binder);
int32_t AIBinder_debugGetRefCount(AIBinder* binder);

// Local binder: true iff it is of this class. Proxy: asks the remote object
// for its descriptor and, when it matches, attaches the class.
bool AIBinder_associateClass(AIBinder* binder, const AIBinder_Class* clazz);
const AIBinder_Class* AIBinder_getClass(AIBinder* binder);
// The user data of a local binder; null for a proxy.
void* AIBinder_getUserData(AIBinder* binder);

// Makes the parcel for a call to `binder`, with the interface token of the
// binder's class already written.
// REQUIRES: the binder has a class.
binder_status_t AIBinder_prepareTransaction(AIBinder* binder, AParcel** in);
// Sends the call. Takes *in (it must come from prepareTransaction on this
// binder) and sets it to null; on success *out holds the reply (empty for
// FLAG_ONEWAY). The flags reach the object as given.
binder_status_t AIBinder_transact(AIBinder* binder, transaction_code_t code, AParcel** in, AParcel** out,
                                  binder_flags_t flags);

// Records that the object's callers may run with its real-time priority.
void AIBinder_setInheritRt(AIBinder* binder, bool inheritRt);

AIBinder_Weak* AIBinder_Weak_new(AIBinder* binder);
void AIBinder_Weak_delete(AIBinder_Weak* weakBinder);
// A new strong reference, or null once the binder is gone.
AIBinder* AIBinder_Weak_promote(AIBinder_Weak* weakBinder);
bool AIBinder_lt(const AIBinder* lhs, const AIBinder* rhs);

typedef void (*AIBinder_DeathRecipient_onBinderDied)(void* cookie);
typedef void (*AIBinder_DeathRecipient_onBinderUnlinked)(void* cookie);
AIBinder_DeathRecipient* AIBinder_DeathRecipient_new(AIBinder_DeathRecipient_onBinderDied onBinderDied);
// Runs for every link once it ends: after onBinderDied, on unlinkToDeath,
// or when the recipient is deleted.
void AIBinder_DeathRecipient_setOnUnlinked(AIBinder_DeathRecipient* recipient,
                                           AIBinder_DeathRecipient_onBinderUnlinked onUnlinked);
// Unlinks every link of the recipient, then frees it.
void AIBinder_DeathRecipient_delete(AIBinder_DeathRecipient* recipient);

#ifdef __cplusplus
}
#endif
