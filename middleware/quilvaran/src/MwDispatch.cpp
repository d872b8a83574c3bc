/*
 * Routes a request parcel to its handler through two nested maps: the code's group bits pick the
 * outer entry, the full code the inner one. One mutex guards both levels. A dispatch reads the
 * code, finds the handler, lets it fill a private parcel and only then rebuilds the caller's
 * reply, so a failed lookup leaves that reply alone.
 */
#include "MwDispatch.h"

#include <new>

#include "MwLog.h"

using android::hardware::Parcel;

namespace {
const char* const kTag = "MwDispatch";
}

void MwDispatch::insertInterface(uint32_t code, MwHandler handler) {
  android::Mutex::Autolock lock(mLock);
  // The group is created on demand, and emplace leaves a present entry alone. Code 0x1001 lands in
  // group 0x1000, code 5 in group 0.
  mTable[code & kGroupMask].emplace(code, handler);
}

void MwDispatch::deleteInterface(uint32_t code) {
  android::Mutex::Autolock lock(mLock);
  auto group = mTable.find(code & kGroupMask);
  if (group != mTable.end()) group->second.erase(code);
}

void MwDispatch::replaceInterface(uint32_t code, MwHandler handler) {
  // An insert alone would keep the old handler. The lock is free between the two calls, so a
  // dispatch in that gap can find no handler and return -1.
  deleteInterface(code);
  insertInterface(code, handler);
}

int MwDispatch::dispatch(const Parcel& data, Parcel* reply) {
  // Rewinding lets the same parcel be dispatched again; once the code is read, the position is at
  // the handler's first argument.
  data.setDataPosition(0);
  int32_t signedCode = 0;
  if (data.readInt32(&signedCode) != android::OK) {
    MwLog::PrintLog(MW_LOG_ERROR, kTag, __func__, __LINE__, "request without a code (%zu bytes)!",
                    data.dataSize());
    return -1;
  }
  uint32_t code = static_cast<uint32_t>(signedCode);
  uint32_t group = code & kGroupMask;
  if (reply == nullptr) {
    MwLog::PrintLog(MW_LOG_ERROR, kTag, __func__, __LINE__, "erorr:reply is null ptr!");
    return -1;
  }

  android::Mutex::Autolock lock(mLock);
  auto g = mTable.find(group);
  if (g == mTable.end()) {
    MwLog::PrintLog(MW_LOG_ERROR, kTag, __func__, __LINE__, "flag:%d not found!", static_cast<int>(group));
    return -1;
  }
  auto h = g->second.find(code);
  if (h == g->second.end()) {
    MwLog::PrintLog(MW_LOG_ERROR, kTag, __func__, __LINE__, "id:%d not found!", signedCode);
    return -1;
  }
  if (h->second == nullptr) {
    MwLog::PrintLog(MW_LOG_ERROR, kTag, __func__, __LINE__, "local pfn is null:%d", signedCode);
    return -1;
  }

  // The handler gets its own parcel because its result, which must come first in the reply, is
  // known only after it returns.
  Parcel out;
  int result = h->second(data, &out);
  // A reused reply parcel may hold a longer earlier reply: clear it whole.
  reply->setDataSize(0);
  reply->setDataPosition(0);
  android::status_t err = reply->writeInt32(result);
  if (err == android::OK && out.dataSize() > 0) err = reply->write(out.data(), out.dataSize());
  if (err != android::OK) {
    MwLog::PrintLog(MW_LOG_ERROR, kTag, __func__, __LINE__, "reply of id:%d not written: %d", signedCode,
                    err);
    reply->setDataSize(0);
    return -1;
  }
  return 0;
}

MwDispatch* MwDispatchCreator::mMwDispatch = nullptr;
pthread_mutex_t MwDispatchCreator::mMwDispatchLock = PTHREAD_MUTEX_INITIALIZER;

MwDispatch* MwDispatchCreator::create() {
  pthread_mutex_lock(&mMwDispatchLock);
  if (mMwDispatch == nullptr) mMwDispatch = new (std::nothrow) MwDispatch();
  MwDispatch* d = mMwDispatch;
  pthread_mutex_unlock(&mMwDispatchLock);
  return d;
}
