// The audio server's lists that carry a generation number (ports, patches):
// one query for the count, one for the array, accepted when both answer the
// same generation; up to six attempts, then -110 (timed out).
#pragma once

#include <android/log.h>
#include <utils/Errors.h>

#include <vector>

#include "KavriSoundCommon.h"

namespace kavrisound {

struct ListLog {
  const char* tag;        // the caller's log tag
  const char* caller;     // its function name
  const char* call;       // the AudioSystem call, for the warning
  const char* countName;  // the count in the verbose line
  bool warnSecondQuery;   // a failure of the array query is warned too
};

// query(count*, array or null, generation*) is the AudioSystem call.
template <typename T, typename Query>
android::status_t listOfOneGeneration(std::vector<T>& items, Query query, const ListLog& log) {
  constexpr int kAttempts = 6;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    unsigned int count = 0;
    unsigned int generation = 0;
    android::status_t status = query(&count, nullptr, &generation);
    if (status != android::OK) {
      __android_log_print(ANDROID_LOG_WARN, log.tag, "[%s:%d] AudioSystem::%s error: %d", log.caller,
                          __LINE__, log.call, status);
      items.clear();
      return status;
    }
    items.resize(count);
    unsigned int generation1 = 0;
    status = query(&count, items.data(), &generation1);
    if (__android_log_is_loggable(ANDROID_LOG_VERBOSE, log.tag, ANDROID_LOG_INFO) && isAudioDebug()) {
      __android_log_print(ANDROID_LOG_VERBOSE, log.tag, "[%s:%d]  %s %d generation %d generation1 %d",
                          log.caller, __LINE__, log.countName, count, generation, generation1);
    }
    if (status != android::OK) {
      if (log.warnSecondQuery) {
        __android_log_print(ANDROID_LOG_WARN, log.tag, "[%s:%d] AudioSystem::%s error: %d", log.caller,
                            __LINE__, log.call, status);
      }
      items.clear();
      return status;
    }
    if (generation == generation1) {
      items.resize(count);
      return android::OK;
    }
  }
  items.clear();
  return android::TIMED_OUT;
}

}  // namespace kavrisound
