// android::AudioParameter: key=value pairs for the audio HAL, kept in key
// order and formatted "k1=v1;k2=v2".
#pragma once

#include <utils/Errors.h>
#include <utils/String8.h>

#include <map>
#include <string>

namespace android {

class AudioParameter {
 public:
  AudioParameter() = default;
  // Parses "k1=v1;k2;k3=v3" (a key without "=" has an empty value).
  explicit AudioParameter(const String8& keyValuePairs);

  // ALREADY_EXISTS when the key is there.
  status_t add(const String8& key, const String8& value);
  status_t addInt(const String8& key, int value);
  status_t addKey(const String8& key);
  // BAD_VALUE when the key is not there.
  status_t remove(const String8& key);
  status_t get(const String8& key, String8& value) const;
  status_t getInt(const String8& key, int& value) const;
  size_t size() const { return mParameters.size(); }

  // "k1=v1;k2=v2" with values, "k1;k2" without.
  String8 toStringImpl(bool useValues = true) const;
  String8 toString() const { return toStringImpl(true); }
  String8 keysToString() const { return toStringImpl(false); }

 private:
  std::map<std::string, std::string> mParameters;
};

}  // namespace android
