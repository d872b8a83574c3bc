// Log lines of the audio service: "[function:line] " before every message,
// debug and verbose lines only while "vendor.media.kavrisound.debug" is true.
// Each source file defines LOG_TAG before including this header. The
// property is only read for a line liblog would write at all: a read of the
// property store costs more than a database read.
#pragma once

#include <android/log.h>

#include "KavriSoundCommon.h"

#define KS_LOG(prio, fmt, ...) \
  __android_log_print(prio, LOG_TAG, "[%s:%d] " fmt, __func__, __LINE__, ##__VA_ARGS__)
#define KS_LOGE(fmt, ...) KS_LOG(ANDROID_LOG_ERROR, fmt, ##__VA_ARGS__)
#define KS_LOGW(fmt, ...) KS_LOG(ANDROID_LOG_WARN, fmt, ##__VA_ARGS__)
#define KS_LOGI(fmt, ...) KS_LOG(ANDROID_LOG_INFO, fmt, ##__VA_ARGS__)
#define KS_LOGD(fmt, ...)                                                                          \
  do {                                                                                             \
    if (__android_log_is_loggable(ANDROID_LOG_DEBUG, LOG_TAG, ANDROID_LOG_INFO) && isAudioDebug()) \
      KS_LOG(ANDROID_LOG_DEBUG, fmt, ##__VA_ARGS__);                                               \
  } while (0)
#define KS_LOGV(fmt, ...)                                                                            \
  do {                                                                                               \
    if (__android_log_is_loggable(ANDROID_LOG_VERBOSE, LOG_TAG, ANDROID_LOG_INFO) && isAudioDebug()) \
      KS_LOG(ANDROID_LOG_VERBOSE, fmt, ##__VA_ARGS__);                                               \
  } while (0)
