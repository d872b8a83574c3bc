// Slot 7: the DTS Virtual:X effect, version 4 or 1 by the INI value
// "ini_key_qv_audio_effect_virtualx_version".
#pragma once

#include <string>

#include "TvnAudioEffect.h"

class TvnAudioEffectVirtualX : public TvnAudioEffect {
 public:
  static constexpr int kModeParam = 96;  // effect parameter: Virtual:X mode (the sound mode)

  explicit TvnAudioEffectVirtualX(KavriSoundEffectSetting* owner);
  int init() override;
  // The Virtual:X processing switch (parameter 82). -1 / false until the
  // Virtual:X parameters are served.
  int setDtsVirtualXEnabled(bool on);
  bool isDtsVirtualXEnabled();
  int version() const { return mVersion; }

 private:
  std::string mVersionKey = "ini_key_qv_audio_effect_virtualx_version";
  int mVersion = 1;
};
