// Passes string parameters to and from the audio server, reads boolean system properties and the
// INI, and wraps two audio policy calls. Parameter reads go through one helper that strips the key
// from the reply, and the platform checks are thin questions on top of the property and parameter
// readers. The one piece of state is the cached driver-base flag.
#define LOG_TAG "KavriSoundCommon"

#include "KavriSoundCommon.h"

#include <cutils/properties.h>
#include <media/AidlConversion.h>
#include <media/AudioSystem.h>
#include <utils/String8.h>

#include <atomic>
#include <cstring>

#include "KavriSoundDb.h"
#include "generation_list.h"
#include "kavrisound_log.h"

using android::AudioSystem;
using android::String8;

void setParameters(const std::string& keyValue) { AudioSystem::setParameters(String8(keyValue.c_str())); }

// The number is appended directly, so the key must bring its own "=": "a=" with 5 sends "a=5",
// while "a" would send "a5".
void setParameters(const std::string& key, int value) { setParameters(key + std::to_string(value)); }

namespace {

// Cuts at the first "=", so "dolby_ms12_enable=1" gives "1" and "a=b=c" gives "b=c". A reply
// without "=" comes back whole, with a warning.
std::string valueOfReply(const std::string& key, const String8& reply) {
  std::string text(reply.c_str());
  size_t eq = text.find('=');
  if (eq == std::string::npos) {
    KS_LOGW("param:%s, not found = in return:%s", key.c_str(), text.c_str());
    return text;
  }
  return text.substr(eq + 1);
}

}  // namespace

std::string getParameters(const std::string& key) {
  return valueOfReply(key, AudioSystem::getParameters(String8(key.c_str())));
}

std::string getParameters(int ioHandle, const std::string& key) {
  return valueOfReply(key, AudioSystem::getParameters(ioHandle, String8(key.c_str())));
}

// Matching is case-sensitive and by length: "1" or "y" is true, "off" is false, while "2", "True"
// or an unset property gives the default.
bool getPropertyBoolean(const char* name, bool defaultValue) {
  char value[PROPERTY_VALUE_MAX] = {};
  int len = property_get(name, value, "");
  if (len == 1) {
    if (value[0] == '0' || value[0] == 'n') return false;
    if (value[0] == '1' || value[0] == 'y') return true;
  } else if (len > 1) {
    if (!strcmp(value, "no") || !strcmp(value, "false") || !strcmp(value, "off")) return false;
    if (!strcmp(value, "yes") || !strcmp(value, "true") || !strcmp(value, "on")) return true;
  }
  return defaultValue;
}

bool isAudioDebug() { return getPropertyBoolean("vendor.media.kavrisound.debug", false); }
bool isTvPlatform() { return getPropertyBoolean("ro.vendor.platform.has.tvuimode", false); }
bool isSoundbarPlatform() { return getPropertyBoolean("ro.vendor.platform.support.soundbar", false); }

bool isDriverBaseProject() {
  // -1 until read; a concurrent first call may read the INI twice and store
  // the same value.
  static std::atomic<int> cached{-1};
  int value = cached.load(std::memory_order_acquire);
  if (value == -1) {
    // The database constructor must not reach this call, because getInstance() would re-enter its
    // own static initialisation. A missing key reads as 0, so the answer is false.
    value = KavriSoundDb::getInstance()
                .getIni()
                .getSection("QV_AUDIO_COMMON")
                .toInt("ini_key_qv_audio_common_driver_base_project");
    cached.store(value, std::memory_order_release);
  }
  return value == 1;
}

bool isSupportMs12() { return getParameters("dolby_ms12_enable") == "1"; }

android::status_t listAudioPorts(std::vector<audio_port_v7>& ports) {
  return kavrisound::listOfOneGeneration(
      ports,
      [](unsigned int* count, audio_port_v7* array, unsigned int* generation) {
        return AudioSystem::listAudioPorts(AUDIO_PORT_ROLE_NONE, AUDIO_PORT_TYPE_NONE, count, array,
                                           generation);
      },
      {LOG_TAG, __func__, "listAudioPorts", "numPorts", false});
}

android::status_t setDeviceConnectionState(const audio_port_v7& port, audio_policy_dev_state_t state,
                                           bool isInput) {
  auto aidlPort = android::legacy2aidl_audio_port_v7_AudioPort(port, isInput);
  // The result holds either a port or an error, so value() may be taken only after this check.
  if (!aidlPort.ok()) {
    KS_LOGE("cannot convert port %d: %d", port.id, aidlPort.error());
    return aidlPort.error();
  }
  return AudioSystem::setDeviceConnectionState(state, aidlPort.value(), AUDIO_FORMAT_DEFAULT, false);
}
