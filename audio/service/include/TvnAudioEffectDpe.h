// Slot 4: the DPE dynamic processing effect: input gain, a three-band
// pre-equaliser, a three-band multiband compressor, a three-band
// post-equaliser and a limiter. Every setting is stored under its id's key;
// every change sends the whole block it belongs to, rebuilt from the stored
// values with the new one in place. With the board's fake-AVL flag the
// limiter stays on and its switch only chooses the threshold.
#pragma once

#include <string>

#include "TvnAudioEffect.h"

class TvnAudioEffectDpe : public TvnAudioEffect {
 public:
  explicit TvnAudioEffectDpe(KavriSoundEffectSetting* owner);
  // Sends the enable and, with DPE on, every block from the store.
  int init() override;
  // 0 once sent; -1 with "invalid id" for an id of no block (nothing sent
  // or stored).
  int setDpeParam(int id, int value);
  // The stored value (the off threshold for 13004 while fake AVL runs with
  // the limiter off); 0 with "invalid id" for an unknown id.
  int getDpeParam(int id);
  int setDpeToDb(int id, int value);
  int getDpeParamForFakeAvl(int id);

  // The key of a DPE id, or null (the process-wide map of the 63 ids).
  static const char* keyOf(int id);

 private:
  // One record sent with flag 0, then with flag 1.
  void sendTwice(int block, const std::vector<int>& extra, const std::vector<uint8_t>& value);
  int setBand(int id, int value);
  int setLimiter(int id, int value);

  // Constants of the DPE enable record.
  int mEnableCount = 3;
  float mEnableGain = 5.0f;
};
