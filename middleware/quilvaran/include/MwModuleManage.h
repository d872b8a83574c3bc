// Entry of the middleware module library for its host: owns the message
// hub, brings up every registered module on the shared dispatch table, and
// takes request parcels and message calls.
#pragma once

#include <hwbinder/Parcel.h>
#include <pthread.h>
#include <stdint.h>

#include <memory>

#include "MwDispatch.h"
#include "MwMsgHub.h"

// Process-wide holder of the dispatch table between the managers and the modules.
class MwModuleAdaptor {
 public:
  static MwModuleAdaptor* Instance();  // created on first call, without a table
  static void Deinstance();            // deletes the instance: table first, then each module's deinstantiate

  // Every manager holds the adaptor while it lives: the first one creates
  // the table and instantiates the modules, the last one tears them down.
  // A second manager shares the first one's table.
  static MwModuleAdaptor* Acquire();
  static void Release();

  // Creates the table and instantiates every top-level module in registry
  // order; does nothing when a table exists.
  void InitDisp();
  // The table's result, or -1 without a table.
  int Dispatch(const android::hardware::Parcel& data, android::hardware::Parcel* reply);
  IMwDispatch* GetDispatch();

 private:
  MwModuleAdaptor() = default;
  ~MwModuleAdaptor();

  MwDispatch* mDispatch = nullptr;

  static MwModuleAdaptor* mAdaptor;
  static pthread_mutex_t mLock;
  static int mUsers;  // managers alive, under mLock
};

class MwModuleManage {
 public:
  MwModuleManage();
  // Test seam: a manager over a given hub (null: no hub).
  explicit MwModuleManage(std::unique_ptr<MwMsgHub> hub);
  ~MwModuleManage();
  MwModuleManage(const MwModuleManage&) = delete;
  MwModuleManage& operator=(const MwModuleManage&) = delete;

  // False for a request that no handler answered (no code, unknown code,
  // null reply, no table); the reply is then left as it was.
  bool dispatch(const android::hardware::Parcel& data, android::hardware::Parcel* reply);
  // 0 once the hub queued the message; -1 without a hub or when the hub
  // refused it.
  int postMsg(uint32_t id, void* data, uint32_t length, bool flag);
  void registerHandler(IMwModuleMsgListener* listener);
  void unregisterHandler(IMwModuleMsgListener* listener);

 private:
  void start();

  std::unique_ptr<MwMsgHub> mMwMsgHub;
  bool mHoldsAdaptor = false;
};
