/*
 * Ties the managers' lives to one shared adaptor, which owns the dispatch table that modules fill
 * with handlers. A manager with a hub takes a counted hold on it; the first hold builds the table
 * and instantiates the modules, and dropping the last deletes the adaptor. Requests go from the
 * manager through the adaptor to the table, while messages and listeners go straight to the
 * manager's own hub.
 */
#include "MwModuleManage.h"

#include <new>

#include "MwLog.h"
#include "MwObject.h"

using android::hardware::Parcel;

namespace {
const char* const kTag = "MwModuleManage";
}

MwModuleAdaptor* MwModuleAdaptor::mAdaptor = nullptr;
pthread_mutex_t MwModuleAdaptor::mLock = PTHREAD_MUTEX_INITIALIZER;
int MwModuleAdaptor::mUsers = 0;

MwModuleAdaptor* MwModuleAdaptor::Instance() {
  pthread_mutex_lock(&mLock);
  if (mAdaptor == nullptr) mAdaptor = new (std::nothrow) MwModuleAdaptor();
  MwModuleAdaptor* a = mAdaptor;
  pthread_mutex_unlock(&mLock);
  return a;
}

void MwModuleAdaptor::Deinstance() {
  pthread_mutex_lock(&mLock);
  MwModuleAdaptor* a = mAdaptor;
  mAdaptor = nullptr;
  pthread_mutex_unlock(&mLock);
  delete a;
}

MwModuleAdaptor* MwModuleAdaptor::Acquire() {
  pthread_mutex_lock(&mLock);
  if (mAdaptor == nullptr) mAdaptor = new (std::nothrow) MwModuleAdaptor();
  MwModuleAdaptor* a = mAdaptor;
  if (a != nullptr) {
    // The count rises even when InitDisp gets no table, so each non-null Acquire needs one
    // Release; the null test gives a later manager another try. The mutex is held here, so a
    // module's instantiate must not call functions that take it, such as Instance.
    if (mUsers++ == 0 || a->mDispatch == nullptr) a->InitDisp();
  }
  pthread_mutex_unlock(&mLock);
  return a;
}

void MwModuleAdaptor::Release() {
  pthread_mutex_lock(&mLock);
  MwModuleAdaptor* gone = nullptr;
  if (mUsers > 0 && --mUsers == 0) {
    gone = mAdaptor;
    mAdaptor = nullptr;
  }
  pthread_mutex_unlock(&mLock);
  delete gone;
}

MwModuleAdaptor::~MwModuleAdaptor() {
  // The table is gone before the modules shut down, so a deinstantiate must not use the dispatch
  // pointer its module was given.
  delete mDispatch;
  mDispatch = nullptr;
  for (MwObject* m = MwBuilder::findNextTopObject(nullptr); m != nullptr;
       m = MwBuilder::findNextTopObject(m)) {
    m->deinstantiate();
  }
}

void MwModuleAdaptor::InitDisp() {
  if (mDispatch != nullptr) return;
  mDispatch = new (std::nothrow) MwDispatch();
  if (mDispatch == nullptr) {
    MwLog::PrintLog(MW_LOG_ERROR, kTag, __func__, __LINE__, "Failed to create the dispatch table!");
    return;
  }
  // A failing instantiate does not stop the walk, as its result is not looked at; a null object
  // from createObject ends it.
  for (MwObject* m = MwBuilder::findNextTopObject(nullptr); m != nullptr;
       m = MwBuilder::findNextTopObject(m)) {
    m->instantiate(mDispatch);
  }
}

int MwModuleAdaptor::Dispatch(const Parcel& data, Parcel* reply) {
  if (mDispatch == nullptr) return -1;
  return mDispatch->dispatch(data, reply);
}

IMwDispatch* MwModuleAdaptor::GetDispatch() { return mDispatch; }

MwModuleManage::MwModuleManage() : mMwMsgHub(new (std::nothrow) MwMsgHub()) { start(); }

MwModuleManage::MwModuleManage(std::unique_ptr<MwMsgHub> hub) : mMwMsgHub(std::move(hub)) { start(); }

void MwModuleManage::start() {
  if (!mMwMsgHub) {
    MwLog::PrintLog(MW_LOG_ERROR, kTag, "MwModuleManage", __LINE__, "Failed to create mMwMsgHub!");
    return;
  }
  mHoldsAdaptor = MwModuleAdaptor::Acquire() != nullptr;
}

MwModuleManage::~MwModuleManage() {
  // The hub goes first, so that its deliveries end before the modules are torn down.
  mMwMsgHub.reset();
  // A manager without a hub took no hold. Releasing here anyway would drop another manager's:
  // mUsers would go from 1 to 0 and delete a table still in use.
  if (mHoldsAdaptor) MwModuleAdaptor::Release();
}

bool MwModuleManage::dispatch(const Parcel& data, Parcel* reply) {
  // If no adaptor exists, Instance makes one without a table and the request fails with false. A
  // handler's own error still gives true, since it travels inside the reply.
  MwModuleAdaptor* a = MwModuleAdaptor::Instance();
  if (a == nullptr) {
    MwLog::PrintLog(MW_LOG_ERROR, kTag, __func__, __LINE__, "no module adaptor in dispatch!");
    return false;
  }
  return a->Dispatch(data, reply) == 0;
}

int MwModuleManage::postMsg(uint32_t id, void* data, uint32_t length, bool flag) {
  if (!mMwMsgHub) {
    MwLog::PrintLog(MW_LOG_ERROR, kTag, __func__, __LINE__, "mMwMsgHub is null in postMsg!");
    return -1;
  }
  if (!mMwMsgHub->postMsg(id, data, length, flag)) {
    MwLog::PrintLog(MW_LOG_ERROR, kTag, __func__, __LINE__,
                    "mMwMsgHub refused message %u (%u bytes) in postMsg!", id, length);
    return -1;
  }
  return 0;
}

void MwModuleManage::registerHandler(IMwModuleMsgListener* listener) {
  if (!mMwMsgHub || listener == nullptr) {
    MwLog::PrintLog(MW_LOG_ERROR, kTag, __func__, __LINE__,
                    "mMwMsgHub or pMwModuleMsgListener is null in registerHandler!");
    return;
  }
  mMwMsgHub->registerHandler(listener);
}

void MwModuleManage::unregisterHandler(IMwModuleMsgListener* listener) {
  if (!mMwMsgHub || listener == nullptr) {
    MwLog::PrintLog(MW_LOG_ERROR, kTag, __func__, __LINE__,
                    "mMwMsgHub or pMwModuleMsgListener is null in unregisterHandler!");
    return;
  }
  mMwMsgHub->unregisterHandler(listener);
}
