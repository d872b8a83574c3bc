// Slot 6: the Dolby audio processing (DAP) effect in one of two parameter
// sets, chosen by the INI value "ini_key_qv_audio_effect_dap_version":
// 0 is version 1.3.2, any other value version 2.4.
#pragma once

#include "TvnAudioEffect.h"

class TvnAudioEffectDap : public TvnAudioEffect {
 public:
  static constexpr int kProfileParam = 1000;  // service id of the 2.4 profile
  static constexpr int kEnableParam = 16;     // effect parameter: DAP on

  TvnAudioEffectDap(KavriSoundEffectSetting* owner, int version);
  int init() override;
  // A service DAP id and its value; -1 until the DAP parameters are served.
  int setDapParam(int id, int value);
  int version() const { return mVersion; }
  bool is24() const { return mVersion != 0; }

 private:
  int mVersion;
};
