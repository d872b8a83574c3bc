// Keeps the sound settings in a key database and passes them on to the audio HAL, the system audio
// policy, vendor properties and a sysfs node. The key list is built once, before the database base
// class is constructed, and defaults come from INI values. A typical setter checks its argument,
// stores it and sends it on, while init replays the stored values through those same setters, so
// it depends on getters returning what setters stored. The current TV source and the SoC DRC
// device are shared state that decides which stored values take effect. Patch and command calls
// are handed to the patch manager.
#define LOG_TAG "KavriSoundManagerSetting"

#include "KavriSoundManagerSetting.h"

#include <HelvatrixClient.h>
#include <KavriSoundClient.h>
#include <media/AidlConversion.h>
#include <media/AudioSystem.h>
#include <stdio.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "KavriSoundEffectSetting.h"
#include "KavriSoundPatchManager.h"
#include "kavrisound_log.h"
#include "manager_setting_keys.h"

using android::AudioSystem;
using namespace kavrisound::manager;

namespace {

// The SoC DRC device: speaker once the key list is built.
std::atomic<audio_devices_t> gSocDrcDevice{AUDIO_DEVICE_OUT_SPEAKER};

constexpr const char* kSoundbarNode = "/sys/class/qvhdmitx/qvhdmitx0/soundbar_en";
constexpr const char* kPropSoundbarMode = "persist.vendor.media.audio.soundbar.mode";
constexpr const char* kPropSpdifCoexist = "persist.vendor.media.audio.spdif.coexist";
constexpr const char* kPropForceUse = "persist.vendor.media.audio.forceuse";
constexpr const char* kPropOutputStrategy = "persist.vendor.media.audio.output.strategy";
constexpr const char* kPropSupportDolby = "ro.vendor.platform.support.dolby";
constexpr const char* kPropSaveModeBySource = "ro.VXO_EN_SAVE_SMODE_BY_SOURCE";
constexpr const char* kIniCoexistSpdifOther = "ini_key_qv_audio_manager_coexist_spdif_other";

// The same number that outputValueOf gives for device type 0x80000 and that isForceUseValue
// accepts, so these places have to agree.
constexpr int kForceUseSpdif = 8;
constexpr int kMaxDelayMs = 260;
// One past the device indexes 0..2. It goes into the same upper bits of the HAL delay value as a
// device index does.
constexpr int kDelayAllDevices = 3;

// Indexed by source number and built into the delay keys, so changing the order or a name would
// detach the delays already stored.
const char* const kSourceNames[] = {"atv", "dtv", "av", "hdmi", "media"};
const char* const kDelayDeviceNames[] = {"speaker", "spdif", "headphone"};

// Copies the value's memory as it stands, so an int and a double give different lengths and the
// reader must use the same type. T has to be trivially copyable.
template <typename T>
std::vector<uint8_t> bytesOf(T value) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&value);
  return {p, p + sizeof(value)};
}

// Guards the cast to audio_policy_forced_cfg_t in setOutputDevices. The gaps are deliberate cases:
// 3, 6 and 7 are refused although they lie inside the range.
bool isForceUseValue(int value) {
  switch (value) {
    case 0:
    case 1:
    case 2:
    case 4:
    case 5:
    case 8:
    case 9:
      return true;
    default:
      return false;
  }
}

// The output selection value of a routed device type; -1 for none.
int outputValueOf(audio_devices_t type) {
  // The match is on the exact type, not on bits: 0x4 and 0x8 both give 2, but a combined 0x6
  // matches no case and gives -1.
  switch (type) {
    case 0x2:
      return 1;
    case 0x4:
    case 0x8:
      return 2;
    case 0x80:
    case 0x100:
    case 0x200:
      return 4;
    case 0x400:
    case 0x40000:
    case 0x40001:
      return 9;
    case 0x2000:
    case 0x4000:
    case 0x4000000:
      return 5;
    case 0x80000:
      return 8;
    default:
      return -1;
  }
}

// A delay into 0..260: a negative one gives 0 and a larger one 260, each
// with a warning naming the value used.
int clampDelay(int delayMs) {
  if (delayMs < 0) {
    KS_LOGW("unsupport delay time:%d ms, min:%d, max:%d, now use min value", delayMs, 0, kMaxDelayMs);
    return 0;
  }
  if (delayMs > kMaxDelayMs) {
    KS_LOGW("unsupport delay time:%d ms, min:%d, max:%d, now use max value", delayMs, 0, kMaxDelayMs);
    return kMaxDelayMs;
  }
  return delayMs;
}

}  // namespace

int getTvSourceType() { return KavriSoundManagerSetting::getInstance().getTvSourceType(); }

// Reads the device that getOutputDevices last recognised, or the one left by the key list setup.
audio_devices_t KavriSoundManagerSetting::socDrcDevice() { return gSocDrcDevice.load(); }

KavriSoundManagerSetting& KavriSoundManagerSetting::getInstance() {
  static KavriSoundManagerSetting* instance = new KavriSoundManagerSetting;  // lives until the process ends
  return *instance;
}

KavriSoundPatchManager& KavriSoundManagerSetting::patchManager() {
  static KavriSoundPatchManager* manager = new KavriSoundPatchManager;  // its dispatcher lives as long
  return *manager;
}

// Fetches the client on first use and caches it. Two threads may both find the cache empty and
// fetch, and the later store wins. A null result is not remembered as final, so the next call asks
// again.
HelvatrixClient* KavriSoundManagerSetting::helvatrix() {
  HelvatrixClient* client = mHelvatrix.load();
  if (client == nullptr) {
    client = HelvatrixClient::getInstance();
    mHelvatrix.store(client);
  }
  return client;
}

// Extends the list with four keys for each PEQ band. The list holds bare pointers, so the strings
// need a container that does not move its elements when it grows: a deque keeps them in place,
// while a growing vector would leave the pointers dangling. The flag is per process, so a second
// call adds nothing, even to another list.
void KavriSoundManagerSetting::addPeqInfoToDbVector(std::vector<const char*>& keys) {
  static std::deque<std::string> texts;  // the key texts live as long as the process
  static bool added = false;
  if (added) return;
  added = true;
  for (int band = kPeqMinBand; band <= kPeqMaxBand; ++band) {
    for (int parameter = 0; parameter < 4; ++parameter) {
      std::string key = db_id_string_band_n(band, parameter);
      bool present = false;
      // Compares the text and not the pointer, so a key that is already among the fixed ones is
      // not listed twice.
      for (const char* k : keys) present = present || key == k;
      if (present) continue;
      texts.push_back(key);
      keys.push_back(texts.back().c_str());
    }
  }
}

void KavriSoundManagerSetting::addDrcInfoToDbVector(std::vector<const char*>& keys) {
  static std::deque<std::string> texts;
  static bool added = false;
  if (added) return;
  added = true;
  // The key builder is given just the parameter number. The device part has to come from
  // gSocDrcDevice, which is why the same lambda is run once per device.
  auto addParameters = [&keys] {
    for (int parameter = 0; parameter < 3; ++parameter) {
      std::string key = db_id_string_soc_drc(parameter);
      bool present = false;
      for (const char* k : keys) present = present || key == k;
      if (present) continue;
      texts.push_back(key);
      keys.push_back(texts.back().c_str());
    }
  };
  // Headphone goes first and speaker last, so the shared device is back at the speaker when the
  // function returns. Swapping the passes would leave the headphone selected.
  gSocDrcDevice = AUDIO_DEVICE_OUT_WIRED_HEADPHONE;
  addParameters();
  gSocDrcDevice = AUDIO_DEVICE_OUT_SPEAKER;
  addParameters();
  keys.push_back(kKeyHpDrcEnable);
  keys.push_back(kKeySpkDrcEnable);
}

// Runs while the base class is still waiting for its constructor argument, so nothing called from
// here may touch a member of the object. The lambda runs once, and the list is kept for the life
// of the process because the keys are handed out by reference.
const std::vector<const char*>& KavriSoundManagerSetting::createGlobalDbVector() {
  static const std::vector<const char*>* keys = [] {
    auto* list = new std::vector<const char*>(fixedKeys());
    addPeqInfoToDbVector(*list);
    addDrcInfoToDbVector(*list);
    __android_log_print(ANDROID_LOG_INFO, LOG_TAG, "[%s:%d] fixedDbKeyLen:%d dbKeyLen:%d",
                        "createGlobalDbVector", __LINE__, kFixedKeyCount, static_cast<int>(list->size()));
    return list;
  }();
  return *keys;
}

KavriSoundManagerSetting::KavriSoundManagerSetting()
    : KavriSoundDbDescriptor(kModuleId, createGlobalDbVector()) {
  // Construction sends no setting to the HAL. That waits for init, which this flag lets through.
  mInitialized = false;
  mCurTvSource = kSourceMedia;
  patchManager();
  KS_LOGI("");
}

KavriSoundManagerSetting::~KavriSoundManagerSetting() = default;

// Decides the stored type from the key text alone. A PEQ band key counts as a double when it also
// contains "_gain" or "_q_value"; other band keys are ints. A new fractional setting must be
// matched here, or its default is written as an int.
bool KavriSoundManagerSetting::isDoubleValue(const std::string& key) {
  if (key.find("_drc_threshold") != std::string::npos) return true;
  return key.find("db_key_qv_audio_config_peq_band_") != std::string::npos &&
         (key.find("_gain") != std::string::npos || key.find("_q_value") != std::string::npos);
}

// The result is as long as the type chosen by isDoubleValue, so code reading the key must use that
// same type.
std::vector<uint8_t> KavriSoundManagerSetting::getDefaultValue(const char* key) {
  if (isDoubleValue(key)) {
    double value = getDoubleFromIni(key);
    KS_LOGI("KavriSoundManagerSetting::getBytesFromIni: %s = %f", key, value);
    return bytesOf(value);
  }
  int value = getIntFromIni(key);
  // On a soundbar platform the mode defaults to on, whatever the INI says.
  if (isSoundbarPlatform() && strcmp(key, kKeySoundbarMode) == 0) value = 1;
  return bytesOf(value);
}

// Replays the stored settings. Without force a second call does nothing, and with force the work
// is repeated. On a driver base project the flag is set but no setting is sent.
int KavriSoundManagerSetting::init(bool force) {
  KS_LOGI("init");
  helvatrix();
  if (isDriverBaseProject()) {
    KS_LOGI("driver base project, do not init");
    mInitialized = true;
    return 0;
  }
  if (!force && mInitialized) {
    KS_LOGW("It's already initialized");
    return 0;
  }
  // This call mutes the output and sleeps for about a second, so it is left out on TV platforms
  // and on the forced run that reset makes.
  if (!force && !isTvPlatform()) setSoundBarModeEnabled(getIntFromDb(kKeySoundbarMode) != 0);
  connectAttachedDevices();
  // Here and below, a stored value is read and given back to its own setter. Storing it again
  // changes nothing; the purpose is the part of the setter that sends it on.
  if (helvatrix()->getPropertyBoolean(kPropSupportDolby, false)) setDolbyDrcMode(getDolbyDrcMode());
  setSpeakerEnabled(isSpeakerEnabled());
  setDialogEnhancerLevel(getDialogEnhancerLevel());
  setSoundDmxMode(getSoundDmxMode());
  setForceDDPEnabled(isForceDDPEnabled());
  setDtsXDrcEnabled(isDtsXDrcEnabled());
  const int source = mCurTvSource;
  // Just the current source is replayed, since setOutputDeviceDelay would merely store the delays
  // of another one. setTvSourceType does the same for a source when it becomes current.
  for (int device = 0; device < 3; ++device) {
    setOutputDeviceDelay(source, device, getOutputDeviceDelay(source, device));
  }
  setAudioOutputAllDelay(getAudioOutputAllDelay());
  setAudioPrescale(source, getAudioPrescale(source));
  // One call is enough for the three output devices, because the setter sends all their gains
  // together.
  setAudioPostGain(0, getAudioPostGain(0));
  getVolumeCurveFromRuntimeAndSaveToDb();
  updateDrcData();
  updatePeqData();
  setCoexistSpdifOtherEnabled(isCoexistSpdifOtherEnabled());
  // Must follow the SPDIF step above: that one may replace the stored selection when SPDIF is
  // forced, and the database is read here after the change.
  setOutputDevices({getIntFromDb(kKeyOutputDevice)});
  resetMicSettings();
  if (isAiDeEnabled()) {
    setAiDeEnabled(true);
    setAiDeGain(getAiDeGain());
  }
  patchManager().init();
  mInitialized = true;
  return 0;
}

// Clears the flag first, since init(false) would otherwise return early. Running it unforced also
// replays the soundbar mode on platforms other than TV. The patch manager is reloaded in either
// branch, after the settings.
void KavriSoundManagerSetting::reloadAudio() {
  if (isDriverBaseProject()) {
    KS_LOGI("driver base project, do not reload");
  } else {
    mInitialized = false;
    init(false);
  }
  patchManager().reloadAudio();
}

int KavriSoundManagerSetting::reset() {
  KS_LOGI("reset");
  if (isDriverBaseProject()) {
    KS_LOGI("driver base project, do not reset");
    return 0;
  }
  resetDefaultValue();
  // The coexist getter prefers this property and uses the INI value just as a fallback, so without
  // this write the old choice would survive the reset and be applied again by init.
  helvatrix()->setProperty(kPropSpdifCoexist, getIntFromIni(kIniCoexistSpdifOther) != 0 ? "1" : "0");
  helvatrix()->setProperty(kPropForceUse, std::to_string(getIntFromDb(kKeyOutputDevice)).c_str());
  init(true);
  return 0;
}

int KavriSoundManagerSetting::dump(int fd, const char** args, uint32_t count) {
  dprintf(fd, "------------------------ KavriSoundManagerSetting -----------------------\n");
  dprintf(fd, "db forceUse:                           %10d\n", helvatrix()->getPropertyInt(kPropForceUse, 0));
  patchManager().dump(fd, args, static_cast<int>(count));
  return 0;
}

// Takes exactly one selection. Both checks come before the first write, so a refused request
// leaves the database, the property and the policy as they were. For example {1} is applied, while
// {3} and {1, 2} return -1.
int KavriSoundManagerSetting::setOutputDevices(const std::vector<int>& devices) {
  if (devices.size() != 1) {
    KS_LOGW("devices size is:%zu", devices.size());
    return -1;
  }
  const int value = devices[0];
  if (!isForceUseValue(value)) {
    KS_LOGW("unsupported forceUse:%d", value);
    return -1;
  }
  KS_LOGI("setForceUse:%d", value);
  putToDb(kKeyOutputDevice, value);
  helvatrix()->setProperty(kPropForceUse, std::to_string(value).c_str());
  AudioSystem::setForceUse(AUDIO_POLICY_FORCE_FOR_MEDIA, static_cast<audio_policy_forced_cfg_t>(value));
  return 0;
}

// Appends to the caller's vector without clearing it, so pass an empty one. Strategies 0 and 1
// report the devices that music is routed to; other strategies report the forced selection, where
// 0 counts as unsupported. Finding no routed device is still a success, with a warning.
int KavriSoundManagerSetting::getOutputDevices(std::vector<int>* devices) {
  if (devices == nullptr) {
    KS_LOGE("%s is null pointer ", "devices");
    return -1;
  }
  const int strategy = helvatrix()->getPropertyInt(kPropOutputStrategy, 0);
  if (strategy != 0 && strategy != 1) {
    const int value = AudioSystem::getForceUse(AUDIO_POLICY_FORCE_FOR_MEDIA);
    if (value == 0 || !isForceUseValue(value)) {
      KS_LOGW("unsupported forceUse:%d", value);
      return -1;
    }
    devices->push_back(value);
    KS_LOGD("return forceUse:%d", value);
    return 0;
  }
  android::AudioDeviceTypeAddrVector routed;
  AudioSystem::getDevicesForAttributes(AudioSystem::streamTypeToAttributes(AUDIO_STREAM_MUSIC), &routed,
                                       false);
  for (const android::AudioDeviceTypeAddr& device : routed) {
    const int value = outputValueOf(device.mType);
    if (value >= 0) {
      devices->push_back(value);
      // Reading the outputs therefore changes state: the DRC settings follow the routed device,
      // and with several devices the last recognised one stays selected.
      gSocDrcDevice = device.mType;
      updateDrcData();  // the found device's SoC DRC takes effect
      if (isAudioDebug()) KS_LOGI("find device:%#x", device.mType);
      continue;
    }
    if (device.mType == AUDIO_DEVICE_OUT_DEFAULT) {
      // The default device says nothing about the real output, so the stored selection is reported
      // instead and the search ends.
      devices->push_back(helvatrix()->getPropertyInt(kPropForceUse, 0));
      return 0;
    }
    KS_LOGW("unsupported dev0:%#x", device.mType);
    // Values appended for earlier devices stay in the vector, so the caller should look at the
    // return code before using it.
    return -1;
  }
  if (devices->empty()) KS_LOGW("not find sink device");
  return 0;
}

// The property wins when it is set; the INI value is the fallback until something writes the
// property.
bool KavriSoundManagerSetting::isCoexistSpdifOtherEnabled() {
  const bool enable =
      helvatrix()->getPropertyInt(kPropSpdifCoexist, getIntFromIni(kIniCoexistSpdifOther)) != 0;
  KS_LOGD("enable: %d", enable);
  return enable;
}

int KavriSoundManagerSetting::setCoexistSpdifOtherEnabled(bool enable) {
  KS_LOGD("enable: %d", enable);
  // Has to come before updateCoexistSpdifOther, which takes the new choice from this property and
  // not from an argument.
  helvatrix()->setProperty(kPropSpdifCoexist, enable ? "1" : "0");
  updateCoexistSpdifOther();
  // A forced SPDIF output is dropped whether coexistence is being turned on or off. With a nonzero
  // output strategy the selection moves to 1, otherwise to 0, and setOutputDevices stores it.
  if (AudioSystem::getForceUse(AUDIO_POLICY_FORCE_FOR_MEDIA) == kForceUseSpdif) {
    std::vector<int> selection;
    if (helvatrix()->getPropertyInt(kPropOutputStrategy, 0) != 0) {
      selection = {1};
      KS_LOGI("delete spdif, setForceUse Spk. enable:%d", enable);
    } else {
      selection = {0};
      helvatrix()->setProperty(kPropForceUse, "0");
      KS_LOGI("delete spdif, setForceUse NONE. enable:%d", enable);
    }
    setOutputDevices(selection);
  }
  ::setParameters("hal_param_spdif_coexist_other=", enable ? 1 : 0);
  return 0;
}

int KavriSoundManagerSetting::updateCoexistSpdifOther() {
  const bool coexist = isCoexistSpdifOtherEnabled();
  const audio_policy_dev_state_t state = AudioSystem::getDeviceConnectionState(AUDIO_DEVICE_OUT_SPDIF, "");
  KS_LOGI("coexist:%d, curState:%d", coexist, state);
  // Equality means a change is due. With coexistence on and SPDIF available, it is disconnected;
  // with coexistence off and SPDIF not available, it is connected. In the two other combinations
  // the state already fits, and repeating the call is harmless.
  if ((state == AUDIO_POLICY_DEVICE_STATE_AVAILABLE) == coexist) {
    audio_port_v7 port{};
    port.type = AUDIO_PORT_TYPE_DEVICE;
    port.ext.device.type = AUDIO_DEVICE_OUT_SPDIF;
    auto aidlPort = android::legacy2aidl_audio_port_v7_AudioPort(port, false);
    // The policy call needs the AIDL form of the port. If the conversion fails the connection
    // state stays as it is, and the function still returns 0.
    if (aidlPort.ok()) {
      AudioSystem::setDeviceConnectionState(
          coexist ? AUDIO_POLICY_DEVICE_STATE_UNAVAILABLE : AUDIO_POLICY_DEVICE_STATE_AVAILABLE,
          aidlPort.value(), AUDIO_FORMAT_DEFAULT, false);
    } else {
      KS_LOGE("cannot convert the SPDIF port: %d", aidlPort.error());
    }
  }
  return 0;
}

void KavriSoundManagerSetting::connectAttachedDevices() {
  struct Attached {
    audio_devices_t type;
    const char* address;
  };
  static const Attached kTv[] = {{AUDIO_DEVICE_IN_LINE, "101"},
                                 {AUDIO_DEVICE_IN_HDMI, "105"},
                                 {AUDIO_DEVICE_IN_HDMI, "106"},
                                 {AUDIO_DEVICE_IN_HDMI, "107"},
                                 {AUDIO_DEVICE_IN_HDMI, "108"}};
  static const Attached kSoundbar[] = {
      {AUDIO_DEVICE_IN_HDMI_ARC, "118"}, {AUDIO_DEVICE_IN_LINE, "117"}, {AUDIO_DEVICE_IN_SPDIF, "115"}};
  // On a platform that is neither TV nor soundbar both pointers stay null, so the loop below has
  // nothing to do.
  const Attached* begin = nullptr;
  const Attached* end = nullptr;
  if (isTvPlatform()) {
    begin = std::begin(kTv);
    end = std::end(kTv);
  } else if (isSoundbarPlatform()) {
    begin = std::begin(kSoundbar);
    end = std::end(kSoundbar);
  }
  for (const Attached* d = begin; d != end; ++d) {
    audio_port_v7 port{};
    port.type = AUDIO_PORT_TYPE_DEVICE;
    port.num_gains = 1;
    // Gains are in millibels: the range runs from -100 dB in steps of 1 dB up to 0, the maximum
    // left by the zeroed struct.
    port.gains[0].mode = AUDIO_GAIN_MODE_JOINT;
    port.gains[0].min_value = -10000;
    port.gains[0].step_value = 100;
    port.ext.device.type = d->type;
    snprintf(port.ext.device.address, sizeof port.ext.device.address, "%s", d->address);
    setDeviceConnectionState(port, AUDIO_POLICY_DEVICE_STATE_AVAILABLE, true);
  }
  size_t size = 0;
  AudioSystem::getInputBufferSize(48000, AUDIO_FORMAT_PCM_16_BIT, AUDIO_CHANNEL_IN_STEREO, &size);
}

// The HAL parameter is a mute flag, so the sense is inverted: enabling sends 0 and disabling sends
// 1. The database keeps the uninverted value.
int KavriSoundManagerSetting::setSpeakerEnabled(bool enable) {
  KS_LOGD("enable: %d", enable);
  ::setParameters("cmd_aed_lr_ch_volume_mute=", enable ? 0 : 1);
  putToDb(kKeySpeakerEnable, enable ? 1 : 0);
  return 0;
}

bool KavriSoundManagerSetting::isSpeakerEnabled() { return getIntFromDb(kKeySpeakerEnable) != 0; }

int KavriSoundManagerSetting::setSoundSpdifEnabled(bool enable) {
  KS_LOGD("enable: %d", enable);
  putToDb(kKeySpdifEnable, enable ? 1 : 0);
  ::setParameters("hal_param_spdif_output_enable=", enable ? 1 : 0);
  return 0;
}

bool KavriSoundManagerSetting::isSoundSpdifEnabled() { return getIntFromDb(kKeySpdifEnable) != 0; }

// Switches the mode behind a master mute, so the change is not heard. The property and sysfs node
// come first, the HAL is told 200 ms later, and the mute is lifted after another 800 ms. The
// calling thread is blocked for that whole time.
int KavriSoundManagerSetting::setSoundBarModeEnabled(bool enable) {
  KS_LOGD("setSoundBarModeEnabled soundbar:%d", enable);
  putToDb(kKeySoundbarMode, enable ? 1 : 0);
  AudioSystem::setMasterMute(true);
  helvatrix()->setProperty(kPropSoundbarMode, enable ? "1" : "0");
  helvatrix()->writeSysfs(kSoundbarNode, enable ? "1" : "0");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ::setParameters("hal_param_soundbar_mode=", enable ? 1 : 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  AudioSystem::setMasterMute(false);
  return 0;
}

bool KavriSoundManagerSetting::isSoundBarModeEnabled() { return getIntFromDb(kKeySoundbarMode) != 0; }

// Builds the database key for one source and device, or an empty string when either is out of
// range, which callers treat as an error. Source 3 with device 1 gives
// "db_key_qv_audio_config_audio_output_spdif_delay_hdmi".
std::string KavriSoundManagerSetting::getOutputDelayDbId(int source, int device) {
  if (source < 0 || source > kSourceMedia) {
    KS_LOGW("invalid source:%d device:%d(%s)", source, device,
            KavriSoundManager::audioDelayDev2Str(device).c_str());
    return "";
  }
  if (device < 0 || device > 2) {
    KS_LOGW("invalid device:%d(%s) source:%d", device, KavriSoundManager::audioDelayDev2Str(device).c_str(),
            source);
    return "";
  }
  return std::string("db_key_qv_audio_config_audio_output_") + kDelayDeviceNames[device] + "_delay_" +
         kSourceNames[source];
}

int KavriSoundManagerSetting::setOutputDeviceDelay(int source, int device, int delayMs) {
  const std::string key = getOutputDelayDbId(source, device);
  if (key.empty()) return -1;
  // Clamping keeps the delay within the lower 16 bits, so it cannot spill into the device index
  // packed above it. Device 1 with 100 ms is sent as 100 | 65536 = 65636.
  const int delay = clampDelay(delayMs);
  const std::string deviceName = KavriSoundManager::audioDelayDev2Str(device);
  const std::string sourceName = KavriSoundManager::tvSource2Str(source);
  KS_LOGD("%s(%d) source:%s(%d), delayMs:%d", deviceName.c_str(), device, sourceName.c_str(), source, delay);
  const int current = mCurTvSource;
  // The HAL value carries no source, so sending another source's delay would change what is
  // playing now. Such a delay is stored and waits until setTvSourceType selects its source.
  if (source == current) {
    ::setParameters("hal_param_out_dev_delay_time_ms=", delay | (device << 16));
  } else {
    KS_LOGI("%s(%d) cur source:%s(%d) is not the same as the set source:%s(%d), only save to DB",
            deviceName.c_str(), device, KavriSoundManager::tvSource2Str(current).c_str(), current,
            sourceName.c_str(), source);
  }
  // The clamped delay is stored, not the requested one: a request for 300 is read back as 260.
  putToDb(key.c_str(), delay);
  return 0;
}

int KavriSoundManagerSetting::getOutputDeviceDelay(int source, int device) {
  const std::string key = getOutputDelayDbId(source, device);
  if (key.empty()) return -1;
  const int delay = getIntFromDb(key.c_str());
  KS_LOGD("device:%s(%d) source:%s(%d), delayMs:%d", KavriSoundManager::audioDelayDev2Str(device).c_str(),
          device, KavriSoundManager::tvSource2Str(source).c_str(), source, delay);
  return delay;
}

// Uses the same HAL parameter as the single device delays, with 3 as the device: 50 ms is sent as
// 50 | 196608 = 196658. It has its own key and leaves the stored delays of the devices untouched.
int KavriSoundManagerSetting::setAudioOutputAllDelay(int delayMs) {
  const int delay = clampDelay(delayMs);
  KS_LOGD("delayMs:%d", delay);
  ::setParameters("hal_param_out_dev_delay_time_ms=", delay | (kDelayAllDevices << 16));
  putToDb(kKeyAllDelay, delay);
  return 0;
}

int KavriSoundManagerSetting::getAudioOutputAllDelay() { return getIntFromDb(kKeyAllDelay); }

int KavriSoundManagerSetting::setAudioApplyToAll() {
  const int current = mCurTvSource;
  for (int source = 0; source <= kSourceMedia; ++source) {
    if (source == current) continue;
    for (int device = 0; device < 3; ++device) {
      setOutputDeviceDelay(source, device, getOutputDeviceDelay(source, device));
    }
  }
  return 0;
}

// An illegal source is refused before anything changes. The source is held in memory and not
// stored, so a new process starts from the media source.
int KavriSoundManagerSetting::setTvSourceType(int source) {
  if (source < 0 || source > kSourceMedia) {
    KS_LOGE("%s:%d is illegal, min:%d, max:%d ", "source", source, 0, kSourceMedia);
    return -1;
  }
  KS_LOGD("source: %s(%d)", KavriSoundManager::tvSource2Str(source).c_str(), source);
  // The source becomes current first, so its stored delays and prescale
  // reach the HAL.
  mCurTvSource = source;
  for (int device = 0; device < 3; ++device) {
    setOutputDeviceDelay(source, device, getOutputDeviceDelay(source, device));
  }
  setAudioPrescale(source, getAudioPrescale(source));
  // Sound mode is refreshed after the source has changed, and just on products that save it per
  // source.
  if (helvatrix()->getPropertyBoolean(kPropSaveModeBySource, false))
    KavriSoundEffectSetting::getInstance().updateSoundMode();
  return 0;
}

int KavriSoundManagerSetting::getTvSourceType() {
  const int source = mCurTvSource;
  KS_LOGD("mCurTvSource: %s(%d)", KavriSoundManager::tvSource2Str(source).c_str(), source);
  return source;
}

// Stores one source's gain, then sends the gains of all sources in a single string. The store must
// come first because the string is read back from the database. Values are tenths: 10, 20, 30, 40,
// 50 for sources 0 to 4 give "SOURCE_GAIN=1.000000 2.000000 4.000000 3.000000 5.000000", with hdmi
// ahead of av.
int KavriSoundManagerSetting::setAudioPrescale(int source, int value) {
  KS_LOGD("source:%d, value: %d", source, value);
  if (source < 0 || source > kSourceMedia) {
    KS_LOGE("Invalid source:%d", source);
    return -1;
  }
  putToDb(prescaleKey(source), value);
  std::string text = "SOURCE_GAIN=";
  static const int kOrder[] = {0, 1, 3, 2, 4};  // atv, dtv, hdmi, av, media
  for (size_t i = 0; i < std::size(kOrder); ++i) {
    char number[64];
    snprintf(number, sizeof number, "%f", static_cast<float>(getIntFromDb(prescaleKey(kOrder[i]))) / 10.0f);
    if (i > 0) text += ' ';
    text += number;
  }
  ::setParameters(text);
  KS_LOGD("str:%s", text.c_str());
  return 0;
}

// An invalid source gives 0, which looks the same as a stored gain of 0, so the log is the sole
// sign of the error.
int KavriSoundManagerSetting::getAudioPrescale(int source) {
  if (source < 0 || source > kSourceMedia) {
    KS_LOGE("Invalid source:%d", source);
    return 0;
  }
  const int value = getIntFromDb(prescaleKey(source));
  KS_LOGD("source:%d, value: %d", source, value);
  return value;
}

// Works like the prescale setter: store first, then send all three devices in index order. Values
// are tenths and one decimal is enough, so stored gains of 0, 15 and -20 are sent as
// "POST_GAIN=0.0 1.5 -2.0".
int KavriSoundManagerSetting::setAudioPostGain(int outDevice, int value) {
  KS_LOGD("setAudioHpPostGain setParameters: outDev:%d, value:%d", outDevice, value);
  if (outDevice < 0 || outDevice > 2) {
    KS_LOGE("Invalid outDev:%d", outDevice);
    return -1;
  }
  putToDb(postGainKey(outDevice), value);
  std::string text = "POST_GAIN=";
  for (int device = 0; device < 3; ++device) {
    char number[64];
    snprintf(number, sizeof number, "%.1f", static_cast<float>(getIntFromDb(postGainKey(device))) / 10.0f);
    if (device > 0) text += ' ';
    text += number;
  }
  KS_LOGD("setAudioHpPostGain setParameters: %s", text.c_str());
  ::setParameters(text);
  return 0;
}

int KavriSoundManagerSetting::getAudioPostGain(int outDevice) {
  if (outDevice < 0 || outDevice > 2) {
    KS_LOGE("Invalid outDev:%d", outDevice);
    return 0;
  }
  return getIntFromDb(postGainKey(outDevice));
}

int KavriSoundManagerSetting::setDigitalAudioMode(int mode, const std::string& formats) {
  KS_LOGD("mode:%s(%d), formats:%s", KavriSoundManager::audioDigitalMode2Str(mode).c_str(), mode,
          formats.c_str());
  // Indexed by mode. Modes 1 and 2 share HAL code 5, so the mode cannot be recovered from the
  // code, and the database stores the mode itself for getDigitalAudioMode.
  static const int kCodes[] = {0, 5, 5, 6};
  if (mode < 0 || mode > 3) {
    KS_LOGE("invalid mode:%d", mode);
    return -1;
  }
  ::setParameters("hdmi_format=", kCodes[mode]);
  putToDb(kKeyDigitalMode, mode);
  return 0;
}

int KavriSoundManagerSetting::getDigitalAudioMode() {
  const int mode = getIntFromDb(kKeyDigitalMode);
  KS_LOGD("mode: %s(%d)", KavriSoundManager::audioDigitalMode2Str(mode).c_str(), mode);
  return mode;
}

// An unknown id gives 0, the same answer as an unsupported feature.
int KavriSoundManagerSetting::getKavriSoundConfig(int id) {
  if (id == 0) return isDriverBaseProject() ? 1 : 0;
  if (id == 1) return isSupportMs12() ? 1 : 0;
  KS_LOGW("unsupported config id!");
  return 0;
}

// The leading :: selects the global function; without it the call would resolve to this method and
// recurse without end.
int KavriSoundManagerSetting::setParameters(const std::string& keyValue) {
  ::setParameters(keyValue);
  return 0;
}

std::string KavriSoundManagerSetting::getParameters(const std::string& key) { return ::getParameters(key); }

int KavriSoundManagerSetting::setAudioCmdParam(int cmd, int param1, int param2, int param3) {
  return patchManager().setAudioCmdParam(cmd, param1, param2, param3);
}

int KavriSoundManagerSetting::openTvAudio(int source) { return patchManager().openTvAudio(source); }

// The plain ints are device type bits and are cast unchanged, with no check here; the patch
// manager's result is returned as it is.
int KavriSoundManagerSetting::createAudioPatch(int sourceDevice, int sinkDevice) {
  return patchManager().createAudioPatch(static_cast<audio_devices_t>(sourceDevice),
                                         static_cast<audio_devices_t>(sinkDevice));
}

int KavriSoundManagerSetting::releaseAudioPatch(int handle) {
  return patchManager().releaseAudioPatch(handle);
}

void KavriSoundManagerSetting::audioPortOrPatchUpdate() { patchManager().audioPortOrPatchUpdate(); }
