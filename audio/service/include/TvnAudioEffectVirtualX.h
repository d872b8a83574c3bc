// Slot 7: the DTS Virtual:X effect, version 4 or 1 by the INI value
// "ini_key_qv_audio_effect_virtualx_version" (0, no value, is no version).
// The switches store only what the effect took; TruVolume HD is stored
// before it is sent and the mode whatever the effect answers.
#pragma once

#include <string>

#include "TvnAudioEffect.h"

class TvnAudioEffectVirtualX : public TvnAudioEffect {
 public:
  static constexpr int kModeParam = 96;  // effect parameter: Virtual:X mode (version 4; the sound mode)

  explicit TvnAudioEffectVirtualX(KavriSoundEffectSetting* owner);
  // Re-sends the stored settings of the version; -1 for an unknown version.
  int init() override;
  int setDtsVirtualXEnabled(bool on);
  bool isDtsVirtualXEnabled();
  int setDtsDialogClarityMode(int mode);
  int getDtsDialogClarityMode();
  int setDtsVirtualSurroundEnabled(bool on);
  bool isDtsVirtualSurroundEnabled();
  int setDtsBassEnhancementEnabled(bool on);
  bool isDtsBassEnhancementEnabled();
  int setDtsTruVolumeHdEnabled(bool on);
  bool isDtsTruVolumeHdEnabled();
  int setDtsVirtualXMode(int mode);
  int getDtsVirtualXMode();
  int version() const { return mVersion; }

 private:
  // Sends the parameter and stores the value only when the effect took it.
  int setStoredOnSuccess(int param, const char* key, int value);

  std::string mVersionKey = "ini_key_qv_audio_effect_virtualx_version";
  int mVersion = 1;
};
