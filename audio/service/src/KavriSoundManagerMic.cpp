// Manager settings: microphones, the media volume curve, the parametric EQ
// and the SoC dynamic range control.
#define LOG_TAG "KavriSoundManagerSetting"

#include <media/AudioSystem.h>
#include <media/AudioTrack.h>
#include <stdio.h>

#include <cmath>
#include <cstdlib>
#include <locale>
#include <sstream>

#include "KavriSoundEffectSetting.h"
#include "KavriSoundManagerSetting.h"
#include "kavrisound_log.h"
#include "manager_setting_keys.h"

using android::AudioSystem;
using namespace kavrisound::manager;

namespace {

// Both ends are valid indexes. Index 0 lies outside the curve and is rejected by the curve setter
// and getter.
constexpr int kCurveMinIndex = 1;
constexpr int kCurveMaxIndex = 100;

// A float as a default-formatted stream writes it: up to six significant
// digits, no trailing zeros (3.5, 0.707, -12), whatever the locale.
std::string streamText(float value) {
  std::ostringstream out;
  // Without this, a global locale with a decimal comma could put 0,707 into a HAL command instead
  // of 0.707.
  out.imbue(std::locale::classic());
  out << value;
  return out.str();
}

// One database entry per index, so index 20 is stored under the name ending in point_20. The value
// kept there is an attenuation in millibels, not the caller's gain.
std::string curvePointKey(int index) {
  return "db_key_qv_audio_config_audio_volume_curve_point_" + std::to_string(index);
}

// The curve points of a layout: 1, 10, 20, ..., 100 with the flag set;
// 1 to 10, 20, 30, ..., 100 with it 0.
bool isCurvePoint(int index, bool use10) {
  if (index < kCurveMinIndex || index > kCurveMaxIndex) return false;
  // These points belong to both layouts; the line below adds 2 to 9 when the flag is 0. Index 5 is
  // therefore a point only without the flag, and index 15 in neither layout.
  if (index == 1 || index % 10 == 0) return true;
  return !use10 && index < 10;
}

// Splits at every ",".
std::vector<std::string> fields(const std::string& text) {
  // Empty fields are kept, so callers can check the exact count: "3,,5" gives three fields, and an
  // empty text gives one empty field.
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    // At the last field comma is npos, and the huge length that results makes substr stop at the
    // end of the text.
    out.push_back(text.substr(start, comma - start));
    if (comma == std::string::npos) return out;
    start = comma + 1;
  }
}

// A SoC DRC key of the headphone ("hp") or speaker ("spk") output.
std::string drcKey(bool headphone, int parameter) {
  // The parameter number is the position in this table: 0 threshold, 1 time, 2 decay_rate. Numbers
  // outside it share one "unknown" key instead of reading past the array.
  static const char* const kNames[] = {"threshold", "time", "decay_rate"};
  const char* name = parameter >= 0 && parameter < 3 ? kNames[parameter] : "unknown";
  return std::string("db_key_qv_audio_config_") + (headphone ? "hp" : "spk") + "_drc_" + name;
}

// Neither conversion reports an error: text without a leading number gives 0, and whatever follows
// the number is ignored.
int toInt(const std::string& text) { return static_cast<int>(std::strtol(text.c_str(), nullptr, 10)); }
float toFloat(const std::string& text) { return std::strtof(text.c_str(), nullptr); }

}  // namespace

// The same attribution as the effect settings' track.
android::content::AttributionSourceState createTempAttributionSource() { return createAttributionSource(); }

// Plays a short stretch of silence on the music stream; setGlobalMicEnable calls it after a
// switch. It returns the status of the first setup step that fails, or 0. The strong pointer
// releases the track on every way out.
int KavriSoundManagerSetting::playTrackWithMutePcm() {
  KS_LOGI("start");
  android::sp<android::AudioTrack> track = new android::AudioTrack(createTempAttributionSource());
  audio_attributes_t attributes{};
  attributes.content_type = AUDIO_CONTENT_TYPE_MUSIC;
  attributes.usage = AUDIO_USAGE_MEDIA;
  // A track built from an attribution alone is not yet usable; set() gives it the stream, format
  // and attributes, so it has to come before initCheck() and start().
  android::status_t status = track->set(
      AUDIO_STREAM_MUSIC, 48000, AUDIO_FORMAT_PCM_16_BIT, AUDIO_CHANNEL_OUT_STEREO, 0, AUDIO_OUTPUT_FLAG_NONE,
      nullptr, 0, nullptr, false, AUDIO_SESSION_ALLOCATE, android::AudioTrack::TRANSFER_DEFAULT, nullptr,
      createTempAttributionSource(), &attributes, false, 1.0f, AUDIO_PORT_HANDLE_NONE);
  if (status != android::OK) {
    KS_LOGE("ret:%d set failed.", status);
    return status;
  }
  status = track->initCheck();
  if (status != android::OK) {
    KS_LOGE("ret:%d initCheck failed.", status);
    return status;
  }
  track->getOutput();
  status = track->start();
  if (status != android::OK) {
    KS_LOGE("ret:%d start failed.", status);
    return status;
  }
  char silence[1024] = {};
  // The writes block. Each holds 1024 bytes, which is 256 frames of 16-bit stereo, so six make
  // 1536 frames or 32 ms at 48000 Hz.
  for (int i = 0; i < 6; ++i) track->write(silence, sizeof silence, true);
  KS_LOGI("end");
  return 0;
}

// Sources 0, 1 and 2 pass. The methods below treat 2 as usb and both others as linein, so 0 and 1
// share the same HAL commands and database entries.
bool KavriSoundManagerSetting::micSourceValid(int source) {
  if (source >= 0 && source <= 2) return true;
  KS_LOGE("Invalid source:%d", source);
  return false;
}

// Sends the switch, stores it, then plays the silent track. The result of the playback is ignored,
// so 0 is returned even if the track could not start.
int KavriSoundManagerSetting::setGlobalMicEnable(int source, bool enable) {
  KS_LOGD("source:%d, enable: %d", source, enable);
  if (!micSourceValid(source)) return -1;
  const bool usb = source == 2;
  ::setParameters(usb ? "hal_param_karaoke_set=usb switch " : "hal_param_karaoke_set=linein switch ", enable);
  putToDb(micKey(usb, kMicSwitch), enable ? 1 : 0);
  playTrackWithMutePcm();
  return 0;
}

// An invalid source reads as off, the same answer as a stored 0.
bool KavriSoundManagerSetting::getGlobalMicStatus(int source) {
  if (!micSourceValid(source)) return false;
  const bool enable = getIntFromDb(micKey(source == 2, kMicSwitch)) != 0;
  KS_LOGD("source:%d, enable: %d", source, enable);
  return enable;
}

// Only stores the choice; nothing goes to the HAL here. resetMicSettings later uses it to pick
// whose settings to send.
int KavriSoundManagerSetting::setMicSource(int source) {
  KS_LOGD("source:%d", source);
  if (!micSourceValid(source)) return -1;
  putToDb(kKeyMicSource, source);
  return 0;
}

int KavriSoundManagerSetting::getMicSource() { return getIntFromDb(kKeyMicSource); }

int KavriSoundManagerSetting::setMicMute(int source, bool mute) {
  KS_LOGD("source:%d, mute: %d", source, mute);
  if (!micSourceValid(source)) return -1;
  const bool usb = source == 2;
  ::setParameters(usb ? "hal_param_karaoke_set=usb mic_mute " : "hal_param_karaoke_set=linein mic_mute ",
                  mute);
  putToDb(micKey(usb, kMicMute), mute ? 1 : 0);
  return 0;
}

bool KavriSoundManagerSetting::isMicMute(int source) {
  if (!micSourceValid(source)) return false;
  const bool mute = getIntFromDb(micKey(source == 2, kMicMute)) != 0;
  KS_LOGD("source:%d, mute: %d", source, mute);
  return mute;
}

// The HAL gets a shifted gain: 0 becomes -100, and other values lose 10, so 1 is sent as -9, 10 as
// 0 and 15 as 5. The database keeps the caller's number, so getMicGain returns it unshifted and
// resetMicSettings can pass it back without shifting it twice.
int KavriSoundManagerSetting::setMicGain(int source, int gain) {
  KS_LOGD("source:%d, gain: %d", source, gain);
  if (!micSourceValid(source)) return -1;
  const bool usb = source == 2;
  ::setParameters(
      usb ? "hal_param_karaoke_set=usb mic_volume_gain " : "hal_param_karaoke_set=linein mic_volume_gain ",
      gain == 0 ? -100 : gain - 10);
  putToDb(micKey(usb, kMicGain), gain);
  return 0;
}

int KavriSoundManagerSetting::getMicGain(int source) {
  if (!micSourceValid(source)) return 0;
  const int gain = getIntFromDb(micKey(source == 2, kMicGain));
  KS_LOGD("source:%d, gain: %d", source, gain);
  return gain;
}

int KavriSoundManagerSetting::setMicReverb(int source, bool enable) {
  KS_LOGD("source:%d, enable: %d", source, enable);
  if (!micSourceValid(source)) return -1;
  const bool usb = source == 2;
  ::setParameters(
      usb ? "hal_param_karaoke_set=usb reverb_enable " : "hal_param_karaoke_set=linein reverb_enable ",
      enable);
  putToDb(micKey(usb, kMicReverb), enable ? 1 : 0);
  return 0;
}

bool KavriSoundManagerSetting::isEnableMicReverb(int source) {
  if (!micSourceValid(source)) return false;
  const bool enable = getIntFromDb(micKey(source == 2, kMicReverb)) != 0;
  KS_LOGD("source:%d, enable: %d", source, enable);
  return enable;
}

// The level travels under the HAL's reverb_mode command and is neither converted nor range checked
// here.
int KavriSoundManagerSetting::setMicReverbLevel(int source, int level) {
  KS_LOGD("source:%d, level: %d", source, level);
  if (!micSourceValid(source)) return -1;
  const bool usb = source == 2;
  ::setParameters(
      usb ? "hal_param_karaoke_set=usb reverb_mode " : "hal_param_karaoke_set=linein reverb_mode ", level);
  putToDb(micKey(usb, kMicReverbLevel), level);
  return 0;
}

int KavriSoundManagerSetting::getMicReverbLevel(int source) {
  if (!micSourceValid(source)) return 0;
  const int level = getIntFromDb(micKey(source == 2, kMicReverbLevel));
  KS_LOGD("source:%d, level: %d", source, level);
  return level;
}

// Brings the HAL back to the stored state by feeding each getter's value to its setter, which
// sends it and stores the same value again. Only the currently selected source is handled, and its
// switch also triggers the silent playback.
void KavriSoundManagerSetting::resetMicSettings() {
  const int config = toInt(::getParameters("Global_Mic_Device_Type_Config"));
  const int source = getMicSource();
  // An empty reply converts to 0 as well, so without a configured device type nothing is sent.
  if (config != 0) {
    setGlobalMicEnable(source, getGlobalMicStatus(source));
    setMicMute(source, isMicMute(source));
    setMicGain(source, getMicGain(source));
    setMicReverb(source, isEnableMicReverb(source));
    setMicReverbLevel(source, getMicReverbLevel(source));
  }
  KS_LOGI("mHalMicConfig: %d, source: %d", config, source);
}

// Steps to the neighbouring curve point, or returns -1 past either end. The index must already be
// a point of the current layout: the ends are tested by equality and the steps assume it. With the
// flag set, 95 would go to 105.
int KavriSoundManagerSetting::getNextVolumeCurveIndex(int index, bool next) {
  if ((index == kCurveMaxIndex && next) || (index == kCurveMinIndex && !next)) return -1;
  int step;
  if (getIntFromDb(kKeyCurveUse10) != 0) {
    // With the flag set, the gap between 1 and 10 is 9 and the others are 10: 1, 10, 20 going up
    // and 20, 10, 1 going down.
    step = ((index == 1 && next) || (index == 10 && !next)) ? 9 : 10;
  } else {
    // Index 10 is where the spacing changes, so its step depends on the direction: up to 20, but
    // down to 9.
    step = (index > 10 || (index == 10 && next)) ? 10 : 1;
  }
  const int result = next ? index + step : index - step;
  KS_LOGD("index:%d, is_next: %d, ret: %d", index, next, result);
  return result;
}

// Copies the music stream's curve from the audio system into the database, point by point. That is
// 11 points with the flag set and 19 without. The stored values serve getAudioVolumeCurve and the
// interpolation in setAudioVolumeCurve.
void KavriSoundManagerSetting::getVolumeCurveFromRuntimeAndSaveToDb() {
  for (int index = kCurveMinIndex; index != -1; index = getNextVolumeCurveIndex(index, true)) {
    int attenuation = 0;
    android::status_t status =
        AudioSystem::getVolumeCurvePointAttenuationInMb(AUDIO_STREAM_MUSIC, &attenuation, index);
    putToDb(curvePointKey(index).c_str(), attenuation);
    KS_LOGD("index:%d, getAttenuationInMb: %d, ret: %d", index, attenuation, status);
  }
}

// Sets one index of the music curve and redraws the straight lines to the points on either side.
// Only the index itself is stored; the values filled in between go to the audio system alone.
int KavriSoundManagerSetting::setAudioVolumeCurve(int index, int gain) {
  KS_LOGD("index:%d, gain: %d", index, gain);
  if (index < kCurveMinIndex || index > kCurveMaxIndex) {
    KS_LOGE("%s:%d is illegal, min:%d, max:%d ", "index", index, kCurveMinIndex, kCurveMaxIndex);
    return -1;
  }
  const bool use10 = getIntFromDb(kKeyCurveUse10) != 0;
  // Maps the gain linearly to millibels. Full scale is 256 with the flag set and 1024 without, and
  // both give 0, while gain 0 gives -10000. Half scale, 128 or 512, gives -5000.
  const int attenuation = use10 ? (gain * 10000 - 2560000) / 256 : (gain * 10000 - 10240000) / 1024;
  putToDb(curvePointKey(index).c_str(), attenuation);
  AudioSystem::setVolumeCurvePointAttenuationInMb(AUDIO_STREAM_MUSIC, index, attenuation);

  // The nearest curve points of the layout below and above: for a point,
  // its neighbours on the curve. Only the indexes between them are
  // interpolated, so nothing outside 1..100 is touched.
  int prev = -1;
  // Stops at the first point found. For index 1 there is none below, so prev stays -1 and that
  // side is skipped; the same holds for next at index 100.
  for (int i = index - 1; i >= kCurveMinIndex && prev == -1; --i) {
    if (isCurvePoint(i, use10)) prev = i;
  }
  int next = -1;
  for (int i = index + 1; i <= kCurveMaxIndex && next == -1; ++i) {
    if (isCurvePoint(i, use10)) next = i;
  }
  // True only if there are indexes in between; adjacent points such as 4 and 5 need no filling.
  if (prev != -1 && prev + 1 < index) {
    const int prevAtt = getIntFromDb(curvePointKey(prev).c_str());
    // Example: index 30 set to -4000 with point 20 stored as -5000 gives a step of 100, so 21 gets
    // -4900 and 29 gets -4100. The division drops the remainder, which ends up in the last step to
    // the index itself.
    const int step = (attenuation - prevAtt) / (index - prev);
    int value = prevAtt + step;
    for (int i = prev + 1; i < index; ++i, value += step) {
      AudioSystem::setVolumeCurvePointAttenuationInMb(AUDIO_STREAM_MUSIC, i, value);
    }
  }
  // The same on the upper side, starting from the new value: -4000 at 30 and -3000 at 40 give 31
  // the value -3900 and 39 the value -3100.
  if (next != -1 && index + 1 < next) {
    const int nextAtt = getIntFromDb(curvePointKey(next).c_str());
    const int step = (nextAtt - attenuation) / (next - index);
    int value = attenuation + step;
    for (int i = index + 1; i < next; ++i, value += step) {
      AudioSystem::setVolumeCurvePointAttenuationInMb(AUDIO_STREAM_MUSIC, i, value);
    }
  }
  char text[64];
  // Millibels to decibels: -5000 is sent as -50.000000. The command carries the attenuation but
  // not the index.
  snprintf(text, sizeof text, "%f", static_cast<float>(attenuation) / 100.0f);
  ::setParameters(std::string("aq_tuning=volume_curve ") + text);
  return 0;
}

int KavriSoundManagerSetting::getAudioVolumeCurve(int index) {
  if (index < kCurveMinIndex || index > kCurveMaxIndex) {
    KS_LOGE("%s:%d is illegal, min:%d, max:%d ", "index", index, kCurveMinIndex, kCurveMaxIndex);
    return -1;
  }
  const int attenuation = getIntFromDb(curvePointKey(index).c_str());
  // Inverse of the formula in setAudioVolumeCurve, so the flag must be the same as when the value
  // was stored. Rounding cancels out for gains from 0 to full scale: with the flag set, 255 is
  // stored as -39 and comes back as 255.
  const int gain = getIntFromDb(kKeyCurveUse10) != 0 ? (attenuation * 256 + 2560000) / 10000
                                                     : (attenuation * 1024 + 10240000) / 10000;
  KS_LOGD("index:%d, gain: %d", index, gain);
  return gain;
}

// Parameters 0 to 3 select type, frequency, gain and Q, the order in which setPeqData stores them
// and getPeqData loads them. Other numbers give an "_unknown" key.
std::string KavriSoundManagerSetting::db_id_string_band_n(int band, int parameter) {
  static const char* const kSuffixes[] = {"_type", "_freq", "_gain", "_q_value"};
  const char* suffix = parameter >= 0 && parameter < 4 ? kSuffixes[parameter] : "_unknown";
  return "db_key_qv_audio_config_peq_band_" + std::to_string(band) + suffix;
}

int KavriSoundManagerSetting::setPeqEnable(bool enable) {
  KS_LOGD("enable: %d", enable);
  ::setParameters(std::string("aq_tuning=peq -enable ") + (enable ? "1" : "0"));
  putToDb(kKeyPeqEnable, enable ? 1 : 0);
  return 0;
}

bool KavriSoundManagerSetting::isPeqEnabled() {
  // Exactly 1 counts as enabled, so another stored number reads as disabled.
  const bool enable = getIntFromDb(kKeyPeqEnable) == 1;
  KS_LOGD("isPeqEnable: %d", enable);
  return enable;
}

// All checks come first, so a rejected band is neither sent nor stored. The accepted values go to
// the HAL as one command and to the database as four entries.
int KavriSoundManagerSetting::setPeqData(int band, int type, int freq, float gain, float q) {
  if (band < kPeqMinBand || band > kPeqMaxBand) {
    KS_LOGW("Invalid Band Num:%d! MIN:%d, MAX:%d", band, kPeqMinBand, kPeqMaxBand);
    return -1;
  }
  if (type < 0 || type > 4) {
    KS_LOGW("Invalid Type:%d", type);
    return -1;
  }
  if (freq < 20 || freq > 200000) {
    KS_LOGW("Invalid Freq:%d, gain:%f, Q:%f, bandN:%d", freq, gain, q, band);
    return -1;
  }
  // Written as a negated comparison so that NaN is rejected too: every comparison with NaN is
  // false, and a plain "> 12" test would let it through. The Q check below works the same way.
  if (!(std::fabs(gain) <= 12.0f)) {
    KS_LOGW("Invalid Gain:%f, freq:%d, Q:%f, bandN:%d", gain, freq, q, band);
    return -1;
  }
  if (!(q >= 0.0f && q <= 12.0f)) {
    KS_LOGW("Invalid QVal: %f", q);
    return -1;
  }
  // streamText keeps the numbers short: gain 3.5 and Q 0.707 appear as "-G 3.5 -Q 0.707", where
  // std::to_string would pad them to six decimals.
  const std::string text = "aq_tuning=peq -b " + std::to_string(band) + " -t " + std::to_string(type) +
                           " -f " + std::to_string(freq) + " -G " + streamText(gain) + " -Q " + streamText(q);
  ::setParameters(text);
  putToDb(db_id_string_band_n(band, 0).c_str(), type);
  putToDb(db_id_string_band_n(band, 1).c_str(), freq);
  // Gain and Q are stored as doubles because getPeqData reads them with getDoubleFromDb.
  putToDb(db_id_string_band_n(band, 2).c_str(), static_cast<double>(gain));
  putToDb(db_id_string_band_n(band, 3).c_str(), static_cast<double>(q));
  KS_LOGD("Hal_param: %s", text.c_str());
  KS_LOGD("band:%d, type:%d, freq:%d, gain:%f, Q:%f", band, type, freq, gain, q);
  return 0;
}

// Asks the HAL for a band and expects "band,type,freq,gain,q". The band number is taken from the
// reply, but the other values come from the database; the HAL's own are only compared and logged.
// On failure it returns -1 and leaves the record untouched.
int KavriSoundManagerSetting::getPeqData(int band, TvnAudioPeqInfo* out) {
  if (out == nullptr) {
    KS_LOGW("Invalid peqInfo is nullptr");
    return -1;
  }
  const std::string reply = ::getParameters("aq_tuning_peq_" + std::to_string(band));
  KS_LOGD("Hal_param: %s", reply.c_str());
  if (reply.empty() || reply.find(',') == std::string::npos) {
    KS_LOGW("Invalid parameter format: %s", reply.c_str());
    return -1;
  }
  const std::vector<std::string> parts = fields(reply);
  // The exact count makes the indexing below valid, since a reply may contain a comma and still be
  // too short.
  if (parts.size() != 5) {
    KS_LOGW("Invalid data length: %zu", parts.size());
    return -1;
  }
  const int halBand = toInt(parts[0]);
  const int halType = toInt(parts[1]);
  const int halFreq = toInt(parts[2]);
  const float halGain = toFloat(parts[3]);
  const float halQ = toFloat(parts[4]);
  KS_LOGD("HAL return: band=%d, type=%d, freq=%d, gain=%f, qValue=%f", halBand, halType, halFreq, halGain,
          halQ);
  // The record's fields are the stored values of the band it names.
  if (halBand < kPeqMinBand || halBand > kPeqMaxBand) {
    KS_LOGW("Invalid Band Num:%d! MIN:%d, MAX:%d", halBand, kPeqMinBand, kPeqMaxBand);
    return -1;
  }
  const int type = getIntFromDb(db_id_string_band_n(halBand, 0).c_str());
  const int freq = getIntFromDb(db_id_string_band_n(halBand, 1).c_str());
  const float gain = static_cast<float>(getDoubleFromDb(db_id_string_band_n(halBand, 2).c_str()));
  const float q = static_cast<float>(getDoubleFromDb(db_id_string_band_n(halBand, 3).c_str()));
  if (halType != type) KS_LOGD("Band: %d: hal type:%d != saved type:%d", halBand, halType, type);
  if (halFreq != freq) KS_LOGD("Band: %d: hal freq:%d != saved freq:%d", halBand, halFreq, freq);
  // Compared with a tolerance, because the HAL's value has been through text and need not match
  // the stored one to the last digit.
  if (std::fabs(halGain - gain) >= 0.01f)
    KS_LOGD("Band: %d: hal gain:%.4f != saved gain:%.4f", halBand, halGain, gain);
  if (std::fabs(halQ - q) >= 0.01f) KS_LOGD("Band: %d: qValue:%.4f != saved qValue:%.4f", halBand, halQ, q);
  out->band = halBand;
  out->type = type;
  out->freq = freq;
  out->gain = gain;
  out->qValue = q;
  return 0;
}

void KavriSoundManagerSetting::updatePeqData() {
  // Sends the stored flag to the HAL again; the setter writes the same value back to the database.
  setPeqEnable(isPeqEnabled());
  TvnAudioPeqInfo record;
  for (int band = kPeqMinBand; band <= kPeqMaxBand; ++band) {
    getPeqData(band, &record);
    if (setPeqData(record.band, record.type, record.freq, record.gain, record.qValue) == -1) {
      KS_LOGE("Failed to set PEQ data for band:%d!", band);
    }
  }
}

// Looks up the output device on each call, so two calls can name different outputs if the device
// changes between them. Code that needs several matching keys asks once and uses drcKey.
std::string KavriSoundManagerSetting::db_id_string_soc_drc(int parameter) {
  return drcKey(socDrcDevice() == AUDIO_DEVICE_OUT_WIRED_HEADPHONE, parameter);
}

int KavriSoundManagerSetting::setDrcEnable(bool enable) {
  ::setParameters(std::string("aq_tuning=soc_drc -enable ") + (enable ? "1" : "0"));
  // The command does not name an output, but the stored flag does: wired headphones have their own
  // entry and every other device uses the speaker's.
  putToDb(socDrcDevice() == AUDIO_DEVICE_OUT_WIRED_HEADPHONE ? kKeyHpDrcEnable : kKeySpkDrcEnable,
          enable ? 1 : 0);
  return 0;
}

bool KavriSoundManagerSetting::isDrcEnabled() {
  return getIntFromDb(socDrcDevice() == AUDIO_DEVICE_OUT_WIRED_HEADPHONE ? kKeyHpDrcEnable
                                                                         : kKeySpkDrcEnable) == 1;
}

// Checks the three values, sends them as one command such as "aq_tuning=soc_drc -t -12.5 -a 10 -d
// 50", then stores them for the current output. A value out of range returns -1 with nothing sent
// or stored.
int KavriSoundManagerSetting::setSocDrcInfo(float threshold, int attackTime, int decayRate) {
  // The negated form also rejects NaN, which would pass separate "below -60" and "above 0" tests.
  if (!(threshold >= -60.0f && threshold <= 0.0f)) {
    KS_LOGW("setSocDrcInfo: Invalid threshold:%f", threshold);
    return -1;
  }
  if (attackTime < 0 || attackTime > 250) {
    KS_LOGW("setSocDrcInfo: Invalid attackTime:%d", attackTime);
    return -1;
  }
  if (decayRate < 0 || decayRate > 250) {
    KS_LOGW("setSocDrcInfo: Invalid decayRate:%d", decayRate);
    return -1;
  }
  const std::string text = "aq_tuning=soc_drc -t " + streamText(threshold) + " -a " +
                           std::to_string(attackTime) + " -d " + std::to_string(decayRate);
  ::setParameters(text);
  // One device for the three keys, even if the output changes meanwhile.
  const bool headphone = socDrcDevice() == AUDIO_DEVICE_OUT_WIRED_HEADPHONE;
  putToDb(drcKey(headphone, 0).c_str(), static_cast<double>(threshold));
  putToDb(drcKey(headphone, 1).c_str(), attackTime);
  putToDb(drcKey(headphone, 2).c_str(), decayRate);
  KS_LOGD("Hal_param:%s", text.c_str());
  KS_LOGI("threshold:%f, attackTime:%d, decayRate:%d", threshold, attackTime, decayRate);
  return 0;
}

// Works like getPeqData: the HAL must answer with three fields, threshold, attack and decay, but
// the record is filled from the database and differences are only logged. On failure the record is
// left as it was.
int KavriSoundManagerSetting::getSocDrcInfo(TvnAudioDrcInfo* out) {
  if (out == nullptr) {
    KS_LOGW("drcInfo is nullptr");
    return -1;
  }
  const std::string reply = ::getParameters("aq_tuning_soc_drc_value");
  if (reply.empty() || reply.find(',') == std::string::npos) {
    KS_LOGW("Invalid parameter format: %s", reply.c_str());
    return -1;
  }
  const std::vector<std::string> parts = fields(reply);
  if (parts.size() != 3) {
    KS_LOGW("Invalid data length: %zu", parts.size());
    return -1;
  }
  const float halThreshold = toFloat(parts[0]);
  const int halAttack = toInt(parts[1]);
  const int halDecay = toInt(parts[2]);
  KS_LOGD("HAL return: threshold=%f, attackTime=%d, decayRate=%d", halThreshold, halAttack, halDecay);
  // Asked once so that the three values belong to the same output.
  const bool headphone = socDrcDevice() == AUDIO_DEVICE_OUT_WIRED_HEADPHONE;
  const float threshold = static_cast<float>(getDoubleFromDb(drcKey(headphone, 0).c_str()));
  const int attack = getIntFromDb(drcKey(headphone, 1).c_str());
  const int decay = getIntFromDb(drcKey(headphone, 2).c_str());
  if (std::fabs(halThreshold - threshold) >= 0.01f) {
    KS_LOGD("hal threshold: %.4f != saved threshold:%.4f", halThreshold, threshold);
  }
  if (halAttack != attack) KS_LOGD("hal attack: %d != saved attack:%d", halAttack, attack);
  if (halDecay != decay) KS_LOGD("hal decay: %d != saved decay:%d", halDecay, decay);
  out->threshold = threshold;
  out->attackTime = attack;
  out->decayRate = decay;
  return 0;
}

void KavriSoundManagerSetting::updateDrcData() {
  // A failed read sends and stores nothing: zeros would pass every range
  // check and overwrite the user's values.
  TvnAudioDrcInfo record;
  if (getSocDrcInfo(&record) == 0 &&
      setSocDrcInfo(record.threshold, record.attackTime, record.decayRate) == -1) {
    KS_LOGE("Failed to set soc drc info");
  }
  // Runs whether or not the values above could be read, so the stored on/off state reaches the HAL
  // in either case.
  setDrcEnable(isDrcEnabled());
}
