// The effect proxies of the audio service: each effect slot of the effect
// settings coordinator holds one TvnAudioEffect, an android::AudioEffect on
// the coordinator's effect session that talks to its effect with legacy
// parameter records and keeps its settings in the coordinator's settings
// module. This header holds the base and the five simple proxies (HPEQ,
// balance, treble/bass, virtual surround, parametric EQ).
//
// Callers hold the slot's lock (KavriSoundEffectSetting::slotLock) for
// every call; the proxies take no lock themselves.
#pragma once

#include <media/AudioEffect.h>

#include <cstdint>
#include <string>
#include <vector>

class KavriSoundEffectSetting;

class TvnAudioEffect : public android::AudioEffect {
 public:
  // Attaches nothing yet: the coordinator calls AudioEffect::set with
  // type() and uuid() on its session.
  TvnAudioEffect(KavriSoundEffectSetting* owner, int id, std::string name, std::string type,
                 std::string uuid);
  ~TvnAudioEffect() override;

  // Sends the stored settings to a freshly created effect. 0 on success.
  virtual int init() = 0;

  using android::AudioEffect::getParameter;
  using android::AudioEffect::setParameter;
  // One record: the parameter bytes, then the value bytes. The platform's
  // status, or -1 for an empty parameter or value.
  int setParameter(const std::vector<uint8_t>& param, const std::vector<uint8_t>& value);
  int setParameter(int param, int value);
  int setParameter(int param, const std::vector<uint8_t>& value);
  // Asks for value.size() bytes and copies that many back from the record,
  // whatever the status (an effect that does not answer leaves zeros). The
  // status: the platform's, else the effect's.
  int getParameter(const std::vector<uint8_t>& param, std::vector<uint8_t>& value);
  // Asks with room for `room` bytes; `value` gets the bytes the effect
  // reports, never more than the room (none on failure).
  int getParameterReported(const std::vector<uint8_t>& param, size_t room, std::vector<uint8_t>& value);
  // A 4-byte integer value; 0 when the effect does not answer.
  int getParameter(int param);

  int id() const { return mId; }
  const std::string& name() const { return mName; }
  const std::string& type() const { return mType; }
  const std::string& uuid() const { return mUuid; }

 protected:
  // The stored value of `key`; warns "erro get" when the effect's `param`
  // reads otherwise (as a switch: zero against non-zero). Logs under `func`.
  int storedChecked(int param, const char* key, bool asSwitch, const char* func, const char* label);

  KavriSoundEffectSetting* const mOwner;

 private:
  int mId;
  std::string mName;
  std::string mType;
  std::string mUuid;
};

// Slot 0: the HPEQ equaliser, with six sound modes of up to nine bands.
class TvnAudioEffectHpeq : public TvnAudioEffect {
 public:
  static constexpr int kModeCount = 6;
  static constexpr int kMaxBands = 9;

  explicit TvnAudioEffectHpeq(KavriSoundEffectSetting* owner);
  // Enables the effect and sends the band count; on the first boot or a
  // reset it stores the effect's default bands of every mode and applies
  // the current mode.
  int init() override;
  int setHpeqBandNum(int bands);
  // The cached mode; warns when the effect reports another.
  int getSoundMode();
  // Sends the mode and the nine stored bands of it. -1 for a mode outside 0..5.
  int setSoundMode(int hpeqMode);
  // Sends the nine bands of the current mode with `value` at `band`, and
  // stores it when `save` is set.
  int setDifferentBandEffects(int band, int value, bool save);
  int setUserSoundModeParam(int band, int value, int bandCount);
  int getUserSoundModeParam(int band);
  static std::string eqModeBandNumberToDbId(int mode, int band);
  // Appends the 54 band keys (mode 0..5, band 0..8) not already listed.
  static void addEQDbKeyToDbVector(std::vector<const char*>& keys);

 private:
  int mHpeqMode = 0;
  int mBandNum = 0;
  int mModeNum = kModeCount;
};

// Slot 1: left/right balance 0..100.
class TvnAudioEffectBalance : public TvnAudioEffect {
 public:
  explicit TvnAudioEffectBalance(KavriSoundEffectSetting* owner);
  int init() override;
  int setBalance(int step);
  int getBalance();
};

// Slot 2: bass and treble 0..100, and the enable the basic effects switch.
class TvnAudioEffectTrebleBass : public TvnAudioEffect {
 public:
  explicit TvnAudioEffectTrebleBass(KavriSoundEffectSetting* owner);
  int init() override;
  int setBass(int step);
  int setTreble(int step);
  int getBass();
  int getTreble();
};

// Slot 3: the virtual-surround effect's switch.
class TvnAudioEffectVirtualSurround : public TvnAudioEffect {
 public:
  explicit TvnAudioEffectVirtualSurround(KavriSoundEffectSetting* owner);
  int init() override;
  int setVirtualSurroundEnabled(bool on);
  bool isVirtualSurroundEnabled();
};

// Slot 5: the parametric EQ; its bands are set by the manager settings.
class TvnAudioEffectTvnPeq : public TvnAudioEffect {
 public:
  explicit TvnAudioEffectTvnPeq(KavriSoundEffectSetting* owner);
  int init() override;
};
