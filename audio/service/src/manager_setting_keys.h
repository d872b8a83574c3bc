// The keys of the manager settings module "QV_AUDIO_MANAGER".
#pragma once

#include <vector>

namespace kavrisound::manager {

// The same number as the media entry of prescaleKey(), the last of its five sources.
constexpr int kSourceMedia = 4;
constexpr int kPeqMinBand = 1;
constexpr int kPeqMaxBand = 19;

// The text is what identifies a setting, not the constant's name: changing a string here makes
// lookups go to a different key. Compare these by content, since they are plain char pointers.
constexpr const char* kKeySoundbarMode = "db_key_qv_audio_config_audio_soundbar_mode_enable";
constexpr const char* kKeyDolbyDrcMode = "db_key_qv_audio_config_dolby_audio_drc_mode";
constexpr const char* kKeyDigitalMode = "db_key_qv_audio_config_digital_audio_mode";
constexpr const char* kKeySpdifEnable = "db_key_qv_audio_config_sound_spdif_output_enable";
constexpr const char* kKeySpeakerEnable = "db_key_qv_audio_config_sound_speaker_output_enable";
constexpr const char* kKeyDialogEnhancer = "db_key_qv_audio_config_audio_dialogue_enhancement_switch";
constexpr const char* kKeyDmxMode = "db_key_qv_audio_config_sound_dmx_mode";
constexpr const char* kKeyForceDdp = "db_key_qv_audio_config_force_ddp_switch";
constexpr const char* kKeyDolbyDrcLevel = "db_key_qv_audio_config_dolby_audio_drc_level";
constexpr const char* kKeyOutputDevice = "db_key_qv_audio_config_output_device";
constexpr const char* kKeyAllDelay = "db_key_qv_audio_config_audio_output_all_delay";
constexpr const char* kKeyDtsXDrc = "db_key_qv_audio_config_dts_x_audio_drc_mode";
constexpr const char* kKeyAiDeEnable = "db_key_qv_audio_config_aide_enable";
constexpr const char* kKeyAiDeGain = "db_key_qv_audio_config_aide_gain";
constexpr const char* kKeyLevelerMode = "db_key_qv_audio_config_sound_leveler_mode";
constexpr const char* kKeyLevelerAmount = "db_key_qv_audio_config_sound_leveler_amount";
constexpr const char* kKeyMicSource = "db_key_qv_audio_config_sound_mic_source";
// Stands directly before the curve points in fixedKeys(). Those run 1 to 10 in steps of one and
// then 20 to 100 in steps of ten, 19 points in total, so there is no key for a point such as 15.
constexpr const char* kKeyCurveUse10 = "db_key_qv_audio_config_audio_volume_curve_point_config_use10";
constexpr const char* kKeyPeqEnable = "db_key_qv_audio_config_peq_enable";  // not in the list
// This key and the next one are missing from fixedKeys() as well, so code that walks that list
// does not meet them.
constexpr const char* kKeyHpDrcEnable = "db_key_qv_audio_config_hp_drc_enable";
constexpr const char* kKeySpkDrcEnable = "db_key_qv_audio_config_spk_drc_enable";

// Microphone keys: switch, mute, gain, reverb, reverb level.
enum MicSetting { kMicSwitch, kMicMute, kMicGain, kMicReverb, kMicReverbLevel };
// The enum value is the index into both tables, so a new setting has to be added at the same
// position in the enum, in kLineIn and in kUsb. For example micKey(true, kMicGain) takes kUsb[2].
inline const char* micKey(bool usb, MicSetting setting) {
  // The names follow no common pattern (the line-in switch has sound_global_linein, the USB one
  // global_usb without sound), so they are spelled out and cannot be derived from a prefix.
  static const char* const kLineIn[] = {
      "db_key_qv_audio_config_sound_global_linein_mic_enable", "db_key_qv_audio_config_sound_linein_mic_mute",
      "db_key_qv_audio_config_sound_linein_mic_gain", "db_key_qv_audio_config_sound_linein_mic_reverb",
      "db_key_qv_audio_config_sound_linein_mic_reverb_level"};
  static const char* const kUsb[] = {
      "db_key_qv_audio_config_global_usb_mic_enable", "db_key_qv_audio_config_usb_mic_mute",
      "db_key_qv_audio_config_usb_mic_gain", "db_key_qv_audio_config_usb_mic_reverb",
      "db_key_qv_audio_config_usb_mic_reverb_level"};
  return usb ? kUsb[setting] : kLineIn[setting];
}

// Prescale of a source 0..4, post gain of a device 0..2.
inline const char* prescaleKey(int source) {
  // Indexed in the order atv, dtv, av, hdmi, media, the same source order as the delay keys in
  // fixedKeys(). The index is not checked here: the caller has to keep it within 0 to 4.
  static const char* const kKeys[] = {
      "db_key_qv_audio_config_audio_output_prescale_atv", "db_key_qv_audio_config_audio_output_prescale_dtv",
      "db_key_qv_audio_config_audio_output_prescale_av", "db_key_qv_audio_config_audio_output_prescale_hdmi",
      "db_key_qv_audio_config_audio_output_prescale_media"};
  return kKeys[source];
}
// Device 0 is the speaker, 1 the S/PDIF output and 2 the headphone, the order in which the delay
// groups of fixedKeys() stand too. As with prescaleKey(), the range is the caller's duty.
inline const char* postGainKey(int device) {
  static const char* const kKeys[] = {"db_key_qv_audio_config_audio_post_gain_speaker",
                                      "db_key_qv_audio_config_audio_post_gain_spdif",
                                      "db_key_qv_audio_config_audio_post_gain_headphone"};
  return kKeys[device];
}

// The 70 fixed keys, in the module's order.
inline const std::vector<const char*>& fixedKeys() {
  // Built on the first call and shared from then on; the language makes that first construction
  // thread-safe, and the returned reference stays valid until static destruction. The positions
  // are regular: the delay of output o (speaker 0, S/PDIF 1, headphone 2) and source s is at 10 +
  // 5 * o + s, so headphone hdmi is at 10 + 10 + 3 = 23. The microphone keys start at 32, the
  // prescales at 42, the curve points at 48 and the post gains at 67. Inserting a key shifts those
  // behind it.
  static const std::vector<const char*> kKeys = {
      kKeySoundbarMode,
      kKeyDolbyDrcMode,
      kKeyDigitalMode,
      kKeySpdifEnable,
      kKeySpeakerEnable,
      kKeyDialogEnhancer,
      kKeyDmxMode,
      kKeyForceDdp,
      kKeyDolbyDrcLevel,
      kKeyOutputDevice,
      "db_key_qv_audio_config_audio_output_speaker_delay_atv",
      "db_key_qv_audio_config_audio_output_speaker_delay_dtv",
      "db_key_qv_audio_config_audio_output_speaker_delay_av",
      "db_key_qv_audio_config_audio_output_speaker_delay_hdmi",
      "db_key_qv_audio_config_audio_output_speaker_delay_media",
      "db_key_qv_audio_config_audio_output_spdif_delay_atv",
      "db_key_qv_audio_config_audio_output_spdif_delay_dtv",
      "db_key_qv_audio_config_audio_output_spdif_delay_av",
      "db_key_qv_audio_config_audio_output_spdif_delay_hdmi",
      "db_key_qv_audio_config_audio_output_spdif_delay_media",
      "db_key_qv_audio_config_audio_output_headphone_delay_atv",
      "db_key_qv_audio_config_audio_output_headphone_delay_dtv",
      "db_key_qv_audio_config_audio_output_headphone_delay_av",
      "db_key_qv_audio_config_audio_output_headphone_delay_hdmi",
      "db_key_qv_audio_config_audio_output_headphone_delay_media",
      kKeyAllDelay,
      kKeyDtsXDrc,
      kKeyAiDeEnable,
      kKeyAiDeGain,
      kKeyLevelerMode,
      kKeyLevelerAmount,
      kKeyMicSource,
      micKey(false, kMicSwitch),
      micKey(false, kMicMute),
      micKey(false, kMicGain),
      micKey(false, kMicReverb),
      micKey(false, kMicReverbLevel),
      micKey(true, kMicSwitch),
      micKey(true, kMicMute),
      micKey(true, kMicGain),
      micKey(true, kMicReverb),
      micKey(true, kMicReverbLevel),
      prescaleKey(0),
      prescaleKey(1),
      prescaleKey(2),
      prescaleKey(3),
      prescaleKey(4),
      kKeyCurveUse10,
      "db_key_qv_audio_config_audio_volume_curve_point_1",
      "db_key_qv_audio_config_audio_volume_curve_point_2",
      "db_key_qv_audio_config_audio_volume_curve_point_3",
      "db_key_qv_audio_config_audio_volume_curve_point_4",
      "db_key_qv_audio_config_audio_volume_curve_point_5",
      "db_key_qv_audio_config_audio_volume_curve_point_6",
      "db_key_qv_audio_config_audio_volume_curve_point_7",
      "db_key_qv_audio_config_audio_volume_curve_point_8",
      "db_key_qv_audio_config_audio_volume_curve_point_9",
      "db_key_qv_audio_config_audio_volume_curve_point_10",
      "db_key_qv_audio_config_audio_volume_curve_point_20",
      "db_key_qv_audio_config_audio_volume_curve_point_30",
      "db_key_qv_audio_config_audio_volume_curve_point_40",
      "db_key_qv_audio_config_audio_volume_curve_point_50",
      "db_key_qv_audio_config_audio_volume_curve_point_60",
      "db_key_qv_audio_config_audio_volume_curve_point_70",
      "db_key_qv_audio_config_audio_volume_curve_point_80",
      "db_key_qv_audio_config_audio_volume_curve_point_90",
      "db_key_qv_audio_config_audio_volume_curve_point_100",
      postGainKey(0),
      postGainKey(1),
      postGainKey(2),
  };
  return kKeys;
}

}  // namespace kavrisound::manager
