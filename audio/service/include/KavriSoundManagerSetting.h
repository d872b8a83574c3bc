// The audio manager settings of the service (settings module
// "QV_AUDIO_MANAGER"): every sound setting that is not an effect parameter.
// Each value is kept in the settings database and applied to the platform:
// a HAL text, a property, a sysfs or boot-environment write through the
// system-control client, or an AudioSystem call.
//
//   src/KavriSoundManagerSetting.cpp   keys, defaults, init, outputs, delays, source, prescale, post gain
//   src/KavriSoundManagerMic.cpp       microphones, volume curve, PEQ, SoC DRC
//   src/KavriSoundManagerDecoder.cpp   decoder post-processing and enhancement
//
// One instance per process (`getInstance`). The operations run on binder
// threads; the class holds no lock of its own (each database access is
// serialised by the database), and the values it shares between threads
// (current TV source, initialised flag, SoC DRC device) are atomic.
#pragma once

#include <android/content/AttributionSourceState.h>
#include <system/audio.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "KavriSoundDb.h"

class HelvatrixClient;
class KavriSoundPatchManager;

// One PEQ band.
struct TvnAudioPeqInfo {
  int32_t band = 0;   // 1..19
  int32_t type = 0;   // 0..4
  int32_t freq = 0;   // Hz
  float gain = 0.0f;  // dB
  float qValue = 0.0f;
};

// The SoC dynamic range control of one output.
struct TvnAudioDrcInfo {
  float threshold = 0.0f;  // -60.0..0.0
  int32_t attackTime = 0;  // 0..250
  int32_t decayRate = 0;   // 0..250
};

// The current TV source (0 atv, 1 dtv, 2 av, 3 hdmi, 4 media), for the
// effect settings.
int getTvSourceType();

// The attribution of the service's silent track: this process, package
// "audioserver", a new token.
android::content::AttributionSourceState createTempAttributionSource();

class KavriSoundManagerSetting : public KavriSoundDbDescriptor {
 public:
  static constexpr const char* kModuleId = "QV_AUDIO_MANAGER";
  static constexpr int kFixedKeyCount = 70;
  static constexpr int kKeyCount = 154;

  static KavriSoundManagerSetting& getInstance();
  KavriSoundManagerSetting();
  ~KavriSoundManagerSetting() override;

  // The module's key list, built once per process.
  static const std::vector<const char*>& createGlobalDbVector();
  std::vector<uint8_t> getDefaultValue(const char* key) override;
  static bool isDoubleValue(const std::string& key);

  int init(bool force);
  void reloadAudio();
  int reset();
  int dump(int fd, const char** args, uint32_t count);

  // Outputs.
  int setOutputDevices(const std::vector<int>& devices);
  int getOutputDevices(std::vector<int>* devices);
  int setSpeakerEnabled(bool enable);
  bool isSpeakerEnabled();
  int setSoundSpdifEnabled(bool enable);
  bool isSoundSpdifEnabled();
  int setCoexistSpdifOtherEnabled(bool enable);
  bool isCoexistSpdifOtherEnabled();
  int updateCoexistSpdifOther();
  void connectAttachedDevices();
  int setSoundBarModeEnabled(bool enable);
  bool isSoundBarModeEnabled();

  // Delays (ms, 0..260), per TV source and delay device (0 speaker, 1
  // spdif, 2 headphone).
  static std::string getOutputDelayDbId(int source, int device);
  int setOutputDeviceDelay(int source, int device, int delayMs);
  int getOutputDeviceDelay(int source, int device);
  int setAudioOutputAllDelay(int delayMs);
  int getAudioOutputAllDelay();
  int setAudioApplyToAll();

  int setTvSourceType(int source);
  int getTvSourceType();
  int setAudioPrescale(int source, int value);
  int getAudioPrescale(int source);
  int setAudioPostGain(int outDevice, int value);
  int getAudioPostGain(int outDevice);
  int setDigitalAudioMode(int mode, const std::string& formats);
  int getDigitalAudioMode();

  int getKavriSoundConfig(int id);
  int setParameters(const std::string& keyValue);
  std::string getParameters(const std::string& key);

  // Forwarded to the patch manager.
  int setAudioCmdParam(int cmd, int param1, int param2, int param3);
  int openTvAudio(int source);
  int createAudioPatch(int sourceDevice, int sinkDevice);
  int releaseAudioPatch(int handle);
  void audioPortOrPatchUpdate();

  // Microphones: sources 0 and 1 the line-in microphone, 2 the USB one.
  int playTrackWithMutePcm();
  int setGlobalMicEnable(int source, bool enable);
  bool getGlobalMicStatus(int source);
  int setMicSource(int source);
  int getMicSource();
  int setMicMute(int source, bool mute);
  bool isMicMute(int source);
  int setMicGain(int source, int gain);
  int getMicGain(int source);
  int setMicReverb(int source, bool enable);
  bool isEnableMicReverb(int source);
  int setMicReverbLevel(int source, int level);
  int getMicReverbLevel(int source);
  void resetMicSettings();

  // The media volume curve (gain: the interface's scale; attenuation: mB).
  int getNextVolumeCurveIndex(int index, bool next);
  int setAudioVolumeCurve(int index, int gain);
  int getAudioVolumeCurve(int index);
  void getVolumeCurveFromRuntimeAndSaveToDb();

  // Parametric EQ, bands 1..19.
  static std::string db_id_string_band_n(int band, int parameter);
  int setPeqEnable(bool enable);
  bool isPeqEnabled();
  int setPeqData(int band, int type, int freq, float gain, float q);
  int getPeqData(int band, TvnAudioPeqInfo* out);
  void updatePeqData();

  // SoC DRC of the current SoC DRC device (8 headphone, else speaker).
  static std::string db_id_string_soc_drc(int parameter);
  int setDrcEnable(bool enable);
  bool isDrcEnabled();
  int setSocDrcInfo(float threshold, int attackTime, int decayRate);
  int getSocDrcInfo(TvnAudioDrcInfo* out);
  void updateDrcData();

  // Decoder post-processing and enhancement.
  int setForceDDPEnabled(bool enable);
  bool isForceDDPEnabled();
  int setDolbyDrcMode(int mode);
  int getDolbyDrcMode();
  int setDolbyDrcLineLevel(int level);
  int getDolbyDrcLineLevel();
  void setDolbyDrcEnabled(bool enable);
  void setDolbyMode(int mode);
  int setDtsXDrcEnabled(bool enable);
  bool isDtsXDrcEnabled();
  bool isDtsXEnabled();
  int setDialogEnhancerLevel(int level);
  int getDialogEnhancerLevel();
  int setSoundDmxMode(int mode);
  int getSoundDmxMode();
  int setSoundLevelerMode(int mode);
  int getSoundLevelerMode();
  int setSoundLevelerAmount(int amount);
  int getSoundLevelerAmount();
  int setAiDeEnabled(bool enable);
  bool isAiDeEnabled();
  int setAiDeGain(int gain);
  int getAiDeGain();
  int setVadEnabled(bool enable);
  bool isVadEnabled();

  // The device whose SoC DRC keys are in use (process-wide).
  static audio_devices_t socDrcDevice();

 private:
  static void addPeqInfoToDbVector(std::vector<const char*>& keys);
  static void addDrcInfoToDbVector(std::vector<const char*>& keys);
  static KavriSoundPatchManager& patchManager();
  HelvatrixClient* helvatrix();
  bool micSourceValid(int source);

  std::atomic<bool> mInitialized{false};
  std::atomic<int> mCurTvSource{4};
  std::atomic<HelvatrixClient*> mHelvatrix{nullptr};
};
