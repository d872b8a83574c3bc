// Manager settings: the decoders' dynamic range control and the dialogue,
// DMX, leveler, AI dialogue enhancement and voice wake-up settings.
#define LOG_TAG "KavriSoundManagerSetting"

#include <HelvatrixClient.h>
#include <stdio.h>

#include "KavriSoundEffectSetting.h"
#include "KavriSoundManagerSetting.h"
#include "kavrisound_log.h"
#include "manager_setting_keys.h"

using namespace kavrisound::manager;

namespace {

// Takes one text command per write: a name, a space and a value, as setDolbyDrcEnabled,
// setDolbyMode and setDolbyDrcLineLevel build them.
constexpr const char* kDrcNode = "/sys/class/audiodsp/ac3_drc_control";
constexpr const char* kBootEnvVadWake = "ubootenv.var.ffv_wake";
constexpr const char* kPropVadWake = "persist.vendor.vadwake";
// Index passed to getEffectFunctionConfig. A result of 1 changes which HAL parameters
// setDialogEnhancerLevel and setSoundDmxMode send.
constexpr int kOttMs12Config = 17;

}  // namespace

// The value is stored as well as sent because isForceDDPEnabled answers from the database and does
// not ask the HAL.
int KavriSoundManagerSetting::setForceDDPEnabled(bool enable) {
  KS_LOGD("enable: %d", enable);
  putToDb(kKeyForceDdp, enable ? 1 : 0);
  ::setParameters("hal_param_force_ddp=", enable ? 1 : 0);
  return 0;
}

bool KavriSoundManagerSetting::isForceDDPEnabled() {
  const bool enable = getIntFromDb(kKeyForceDdp) != 0;
  KS_LOGD("enable: %d", enable);
  return enable;
}

// Modes 0 and 1 write drcmode 2, mode 2 writes drcmode 3. Modes 0 and 2 also set both scales to 0,
// while mode 1 brings back the stored line level. An unsupported mode returns -1 before anything
// is sent or stored.
int KavriSoundManagerSetting::setDolbyDrcMode(int mode) {
  KS_LOGD("mode: %d", mode);
  switch (mode) {
    case 0:
      setDolbyDrcEnabled(false);
      setDolbyMode(2);
      break;
    case 1:
      ::setParameters("hal_param_enable_drc_rf_mode=", 0);
      setDolbyMode(2);
      // Modes 0 and 2 leave the scales at 0 but keep the stored level, so a switch to mode 1 has
      // to write that level to the node again.
      setDolbyDrcLineLevel(getDolbyDrcLineLevel());
      break;
    case 2:
      ::setParameters("hal_param_enable_drc_rf_mode=", 1);
      setDolbyDrcEnabled(false);
      setDolbyMode(3);
      break;
    default:
      KS_LOGE("not support DRC mode: %d", mode);
      return -1;
  }
  putToDb(kKeyDolbyDrcMode, mode);
  return 0;
}

int KavriSoundManagerSetting::getDolbyDrcMode() {
  const int mode = getIntFromDb(kKeyDolbyDrcMode);
  KS_LOGD("mode: %d", mode);
  return mode;
}

// Switches both scales between 0 and 0x64 (decimal 100). The stored line level is not touched,
// which is what lets setDolbyDrcMode restore it later.
void KavriSoundManagerSetting::setDolbyDrcEnabled(bool enable) {
  helvatrix()->writeSysfs(kDrcNode, enable ? "drchighcutscale 0x64" : "drchighcutscale 0");
  helvatrix()->writeSysfs(kDrcNode, enable ? "drclowboostscale 0x64" : "drclowboostscale 0");
}

void KavriSoundManagerSetting::setDolbyMode(int mode) {
  // The unsigned cast lets one comparison catch both ends: -1 becomes 4294967295, which is above
  // 3, so it is written as 2 just like a mode of 4 or more.
  const unsigned int written = static_cast<unsigned int>(mode) > 3 ? 2u : static_cast<unsigned int>(mode);
  helvatrix()->writeSysfs(kDrcNode, ("drcmode " + std::to_string(written)).c_str());
}

// One level drives both boost and cut. The HAL gets it in decimal and the node in hexadecimal
// without a prefix, so level 100 is sent as 100 and written as 64. The level is not range checked
// here.
int KavriSoundManagerSetting::setDolbyDrcLineLevel(int level) {
  ::setParameters("hal_param_drc_boost_value=", level);
  ::setParameters("hal_param_drc_cut_value=", level);
  // Has room for the eight digits of a 32-bit value and the terminator, even for a negative level:
  // -1 prints as ffffffff.
  char hex[16];
  snprintf(hex, sizeof hex, "%x", static_cast<unsigned int>(level));
  helvatrix()->writeSysfs(kDrcNode, (std::string("drchighcutscale ") + hex).c_str());
  helvatrix()->writeSysfs(kDrcNode, (std::string("drclowboostscale ") + hex).c_str());
  putToDb(kKeyDolbyDrcLevel, level);
  KS_LOGD("level: %d, hexLineLevel:%s", level, hex);
  return 0;
}

int KavriSoundManagerSetting::getDolbyDrcLineLevel() {
  const int level = getIntFromDb(kKeyDolbyDrcLevel);
  KS_LOGD("level: %d", level);
  return level;
}

int KavriSoundManagerSetting::setDtsXDrcEnabled(bool enable) {
  KS_LOGD("enable: %d", enable);
  ::setParameters("dtsx_spk_drc=", enable ? 1 : 0);
  putToDb(kKeyDtsXDrc, enable ? 1 : 0);
  return 0;
}

// The stored value is the one returned. The HAL is asked only to log a warning when the two
// disagree; nothing is corrected.
bool KavriSoundManagerSetting::isDtsXDrcEnabled() {
  const bool hal = ::getParameters("dtsx_spk_drc") == "1";
  const int saved = getIntFromDb(kKeyDtsXDrc);
  if (hal != (saved != 0)) KS_LOGW("erro get:%d, saved:%d", hal, saved);
  KS_LOGD("enable: %d", saved);
  return saved != 0;
}

// Comes straight from the HAL with no database copy; a reply other than exactly "1", including an
// empty one, reads as false.
bool KavriSoundManagerSetting::isDtsXEnabled() {
  const bool enable = ::getParameters("dts_x_enable") == "1";
  KS_LOGD("enable: %d", enable);
  return enable;
}

// Accepts levels 0 to 3; a rejected level is neither sent nor stored.
int KavriSoundManagerSetting::setDialogEnhancerLevel(int level) {
  const int ott = KavriSoundEffectSetting::getInstance().getEffectFunctionConfig(kOttMs12Config);
  KS_LOGD("ottMs12Config:%d level: %d", ott, level);
  if (level < 0 || level > 3) {
    KS_LOGW("invalid level: %d", level);
    return -1;
  }
  // With the config at 1 the level goes out under two parameters, this one and the plain one
  // below; otherwise only under the plain one.
  if (ott == 1) ::setParameters("hal_param_dap_dialogue_enhancement=", level);
  ::setParameters("hal_param_dialogue_enhancement=", level);
  putToDb(kKeyDialogEnhancer, level);
  return 0;
}

int KavriSoundManagerSetting::getDialogEnhancerLevel() {
  const int level = getIntFromDb(kKeyDialogEnhancer);
  KS_LOGD("level: %d", level);
  return level;
}

// Accepts 0 or 1. Unlike the dialogue level, the mode goes to just one parameter: the config
// decides between the volume leveler and the DMX one. The database key is the same in both cases,
// so getSoundDmxMode does not depend on the config.
int KavriSoundManagerSetting::setSoundDmxMode(int mode) {
  const int ott = KavriSoundEffectSetting::getInstance().getEffectFunctionConfig(kOttMs12Config);
  KS_LOGD("ottMs12Config:%d mode: %d", ott, mode);
  if (mode < 0 || mode > 1) {
    KS_LOGW("Invalid mode: %d", mode);
    return -1;
  }
  putToDb(kKeyDmxMode, mode);
  ::setParameters(ott == 1 ? "hal_param_dap_volume_leveler=" : "hal_param_dmx_mode=", mode);
  return 0;
}

int KavriSoundManagerSetting::getSoundDmxMode() {
  const int mode = getIntFromDb(kKeyDmxMode);
  KS_LOGD("mode: %d", mode);
  return mode;
}

// Accepts modes 0 to 2 and checks before storing, so a rejected mode leaves the previous one in
// force.
int KavriSoundManagerSetting::setSoundLevelerMode(int mode) {
  KS_LOGD("mode: %d", mode);
  if (mode < 0 || mode > 2) {
    KS_LOGW("Invalid mode: %d", mode);
    return -1;
  }
  putToDb(kKeyLevelerMode, mode);
  ::setParameters("hal_param_dap_leveler_setting=", mode);
  return 0;
}

int KavriSoundManagerSetting::getSoundLevelerMode() {
  const int mode = getIntFromDb(kKeyLevelerMode);
  KS_LOGD("mode: %d", mode);
  return mode;
}

int KavriSoundManagerSetting::setSoundLevelerAmount(int amount) {
  if (amount < 0 || amount > 100) {
    KS_LOGW("Invalid value:%d, min:%d, max:%d", amount, 0, 100);
    return -1;
  }
  KS_LOGD("value: %d", amount);
  putToDb(kKeyLevelerAmount, amount);
  ::setParameters("hal_param_dap_leveler_amount=", amount);
  return 0;
}

int KavriSoundManagerSetting::getSoundLevelerAmount() {
  const int amount = getIntFromDb(kKeyLevelerAmount);
  KS_LOGD("amount: %d", amount);
  return amount;
}

int KavriSoundManagerSetting::setAiDeEnabled(bool enable) {
  KS_LOGD("enable: %d", enable);
  putToDb(kKeyAiDeEnable, enable ? 1 : 0);
  ::setParameters("audio_enhancement_enable=", enable ? 1 : 0);
  return 0;
}

bool KavriSoundManagerSetting::isAiDeEnabled() {
  const bool enable = getIntFromDb(kKeyAiDeEnable) != 0;
  KS_LOGD("enable: %d", enable);
  return enable;
}

// The gain is signed, from -15 to 15 inclusive, and reaches the HAL and the database unchanged.
int KavriSoundManagerSetting::setAiDeGain(int gain) {
  if (gain < -15 || gain > 15) {
    KS_LOGW("Invalid gain value:%d, min:%d, max:%d", gain, -15, 15);
    return -1;
  }
  KS_LOGD("gain: %d", gain);
  putToDb(kKeyAiDeGain, gain);
  ::setParameters("audio_enhancement_gain=", gain);
  return 0;
}

int KavriSoundManagerSetting::getAiDeGain() {
  const int gain = getIntFromDb(kKeyAiDeGain);
  KS_LOGD("gain: %d", gain);
  return gain;
}

// Writes the same text to the boot environment and to the property. Keep the two in step:
// isVadEnabled reads back only the boot environment.
int KavriSoundManagerSetting::setVadEnabled(bool enable) {
  KS_LOGD("enable: %d", enable);
  const char* text = enable ? "on" : "off";
  helvatrix()->setBootEnv(kBootEnvVadWake, text);
  helvatrix()->setProperty(kPropVadWake, text);
  return 0;
}

bool KavriSoundManagerSetting::isVadEnabled() {
  const std::string text = helvatrix()->getBootEnv(kBootEnvVadWake);
  KS_LOGD("enable: %s", text.c_str());
  // Exact match, so a missing or unexpected text counts as off.
  return text == "on";
}
