// Slot 6: the Dolby audio processing (DAP) effect in one of two parameter
// sets, chosen by the INI value "ini_key_qv_audio_effect_dap_version":
// 0 is version 1.3.2, any other value version 2.4 (the MS12 DAP library).
// Clients address settings by the service's DAP ids; each maps to one effect
// parameter with a packed value and, where it has one, a stored key.
#pragma once

#include <cstdint>
#include <vector>

#include "TvnAudioEffect.h"

class TvnAudioEffectDap : public TvnAudioEffect {
 public:
  static constexpr int kProfileParam = 1000;  // service id of the 2.4 profile
  static constexpr int kEnableParam = 16;     // effect parameter: DAP on
  static constexpr int kUserMode = 4;         // 1.3.2 mode of the stored user settings
  static constexpr int kUserGeq = 5;          // 1.3.2 graphic EQ preset of the stored bands
  static constexpr int kUserProfile = 5;      // 2.4 profile that re-applies the stored settings

  TvnAudioEffectDap(KavriSoundEffectSetting* owner, int version);
  int init() override;
  // 0 once sent (whatever the effect answers); -1 with a warning for an id
  // that maps to nothing, with nothing sent or stored.
  int setDapParam(int id, int value);
  // The setting, from the store or the effect; -1 for an unknown id.
  int getDapParam(int id);
  // Version 1.3.2 storage: stored only for the mode, or in user mode.
  void saveDapParam(int id, int value);
  int getDapParamInternal(int id);
  // Version 2.4 storage; 2003 reads in Hz (the stored hundreds x 100).
  void saveDbDap24Param(int id, int value);
  int getDbDap24Param(int id);
  int version() const { return mVersion; }
  bool is24() const { return mVersion != 0; }

 private:
  void initDap_1_3_2();
  void initDap_2_4();
  // The stored value of an id's key (0 without one).
  int stored(int id);
  // The profile-5 settings from storage; `deAsPair` sends the dialogue
  // enhancer as {enable, 0xFF} instead of an int.
  void sendStored24Settings(bool deAsPair);
  std::vector<uint8_t> bassRecord(int enable, int boost, int cutoff, int width);

  int mVersion;
};
