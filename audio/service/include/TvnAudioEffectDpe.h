// Slot 4: the DPE dynamic processing effect (input gain, pre-EQ, multiband
// compressor, post-EQ, limiter).
#pragma once

#include "TvnAudioEffect.h"

class TvnAudioEffectDpe : public TvnAudioEffect {
 public:
  explicit TvnAudioEffectDpe(KavriSoundEffectSetting* owner);
  int init() override;

 private:
  // Constants of the DPE enable record.
  int mEnableCount = 3;
  float mEnableGain = 5.0f;
};
