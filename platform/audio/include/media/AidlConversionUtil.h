// Results of the platform's legacy <-> AIDL conversions: a value or a
// status, and VALUE_OR_FATAL, which ends the process with the platform's
// fatal text when the conversion failed.
#pragma once

#include <log/log.h>
#include <utils/Errors.h>

#include <string>
#include <utility>

namespace android {

// The status's name ("BAD_VALUE"), else "<n> (<errno text>)".
std::string conversionStatusText(status_t status);

template <typename T>
class ConversionResult {
 public:
  ConversionResult(T value) : mValue(std::move(value)), mStatus(OK) {}  // NOLINT: implicit as the platform's
  static ConversionResult failure(status_t status) { return ConversionResult(Failed{status}); }

  bool ok() const { return mStatus == OK; }
  status_t error() const { return mStatus; }
  T& value() { return mValue; }
  const T& value() const { return mValue; }
  T& operator*() { return mValue; }
  const T& operator*() const { return mValue; }
  T* operator->() { return &mValue; }
  const T* operator->() const { return &mValue; }

 private:
  struct Failed {
    status_t status;
  };
  explicit ConversionResult(Failed f) : mValue(), mStatus(f.status) {}
  T mValue;
  status_t mStatus;
};

}  // namespace android

// The value of a conversion, or a fatal log naming the calling function and
// line and the status text.
#define VALUE_OR_FATAL(exp)                                                                             \
  ({                                                                                                    \
    auto _tmp = (exp);                                                                                  \
    LOG_ALWAYS_FATAL_IF(!_tmp.ok(), "Function: %s Line: %d Failed result (%s)", __FUNCTION__, __LINE__, \
                        ::android::conversionStatusText(_tmp.error()).c_str());                         \
    std::move(_tmp.value());                                                                            \
  })
