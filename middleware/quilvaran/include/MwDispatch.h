// The table of request handlers, keyed by 32-bit request codes grouped by
// their bits 12 to 15.
//
// Request parcel: int32 code, then the handler's arguments.
// Reply parcel:   int32 handler result, then what the handler wrote.
#pragma once

#include <hwbinder/Parcel.h>
#include <pthread.h>
#include <stdint.h>
#include <utils/Mutex.h>

#include <map>

typedef int (*MwHandler)(const android::hardware::Parcel& data, android::hardware::Parcel* reply);

class IMwDispatch {
 public:
  virtual void insertInterface(uint32_t code, MwHandler handler) = 0;
  virtual void deleteInterface(uint32_t code) = 0;
  virtual void replaceInterface(uint32_t code, MwHandler handler) = 0;
  virtual int dispatch(const android::hardware::Parcel& data, android::hardware::Parcel* reply) = 0;
  virtual ~IMwDispatch() = default;
};

class MwDispatch : public IMwDispatch {
 public:
  static constexpr uint32_t kGroupMask = 0xF000;

  MwDispatch() = default;
  ~MwDispatch() override = default;

  // Keeps an existing handler of the code.
  void insertInterface(uint32_t code, MwHandler handler) override;
  void deleteInterface(uint32_t code) override;
  // Delete then insert, as two steps.
  void replaceInterface(uint32_t code, MwHandler handler) override;
  // Runs the code's handler (under the table's lock: handlers must not use
  // the table) and writes the reply from scratch. 0 after a handler ran;
  // -1 for a parcel without a code, an unknown code or a null reply, each
  // leaving the reply as it was.
  int dispatch(const android::hardware::Parcel& data, android::hardware::Parcel* reply) override;

 private:
  std::map<uint32_t, std::map<uint32_t, MwHandler>> mTable;
  android::Mutex mLock;
};

class MwDispatchCreator {
 public:
  // The process-wide table, created on first call; never deleted.
  static MwDispatch* create();

 private:
  static MwDispatch* mMwDispatch;
  static pthread_mutex_t mMwDispatchLock;
};
