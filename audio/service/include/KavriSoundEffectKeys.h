// The keys of the effect settings module "QV_AUDIO_EFFECT": each proxy's
// id-to-key table and the coordinator's own keys, in the order the module's
// key list holds them. Every key stores a 4-byte int.
#pragma once

#include <cstddef>

namespace kavrisound {

// One service id and the key its setting is stored under.
struct EffectIdKey {
  // Ids are looked up inside one table at a time, so an id must be unique within its own table.
  // Rows need not be sorted: in the DPE table 100000 stands before 10000.
  int id;
  const char* key;
};

// The text is the lookup name in the settings database, so changing one character leaves an
// already stored value behind under the old name. This is also not the only key a sound mode can
// be stored under: with the save-by-source flag set, KavriSoundEffectSetting::soundModeKey gives a
// key per TV source, so code that reads or writes the sound mode should ask that method instead of
// using this constant directly.
inline constexpr const char* kKeySoundMode = "db_key_qv_audio_effect_sound_mode";
// Holds a step in the range 0..100 that the balance proxy works with, not a signed offset.
inline constexpr const char* kKeyBalance = "db_key_qv_audio_effect_balance";
// Bass and treble share one effect slot but are stored under separate keys, each as a step 0..100,
// so changing one leaves the other's stored value alone.
inline constexpr const char* kKeyBass = "db_key_qv_audio_effect_treblebass_bass";
inline constexpr const char* kKeyTreble = "db_key_qv_audio_effect_treblebass_treble";
// Belongs to the virtual surround effect of slot 3. Virtual:X has a similarly named key of its own
// further down, and the two must not be swapped.
inline constexpr const char* kKeyVirtualSurroundEnable = "db_key_qv_audio_effect_virtualsurround_enable";
inline constexpr const char* kKeyDualEffectMode = "db_key_qv_audio_effect_dual_sound_effect_mode";
inline constexpr const char* kKeyBasicEffectMode = "db_key_qv_audio_effect_basic_effect_mode";
inline constexpr const char* kKeyAiSoundEnable = "db_key_qv_audio_effect_ai_sound_enable";

// DPE: 63 ids. Band b of a block uses the block's band ids plus 100 b (band
// on) or 10 b (settings); the post-EQ band 0 cutoff is 1200, not 12000.
inline constexpr EffectIdKey kDpeKeys[] = {
    {48, "db_key_qv_audio_effect_dpe_enabled"},
    {32, "db_key_qv_audio_effect_dpe_inputgain"},
    {64, "db_key_qv_audio_effect_dpe_pre_eq"},
    {100000, "db_key_qv_audio_effect_dpe_pre_eq_band0"},
    {10000, "db_key_qv_audio_effect_dpe_pre_eq_band0_cutofffrequency"},
    {10001, "db_key_qv_audio_effect_dpe_pre_eq_band0_gain"},
    {100100, "db_key_qv_audio_effect_dpe_pre_eq_band1"},
    {10010, "db_key_qv_audio_effect_dpe_pre_eq_band1_cutofffrequency"},
    {10011, "db_key_qv_audio_effect_dpe_pre_eq_band1_gain"},
    {100200, "db_key_qv_audio_effect_dpe_pre_eq_band2"},
    {10020, "db_key_qv_audio_effect_dpe_pre_eq_band2_cutofffrequency"},
    {10021, "db_key_qv_audio_effect_dpe_pre_eq_band2_gain"},
    {80, "db_key_qv_audio_effect_dpe_mbc"},
    {110000, "db_key_qv_audio_effect_dpe_mbc_band0"},
    {11000, "db_key_qv_audio_effect_dpe_mbc_band0_cutoffFrequency"},
    {11001, "db_key_qv_audio_effect_dpe_mbc_band0_attacktime"},
    {11002, "db_key_qv_audio_effect_dpe_mbc_band0_releasetime"},
    {11003, "db_key_qv_audio_effect_dpe_mbc_band0_ratio"},
    {11004, "db_key_qv_audio_effect_dpe_mbc_band0_threshold"},
    {11005, "db_key_qv_audio_effect_dpe_mbc_band0_kneewidth"},
    {11006, "db_key_qv_audio_effect_dpe_mbc_band0_noisegate_threshold"},
    {11007, "db_key_qv_audio_effect_dpe_mbc_band0_expander_ratio"},
    {11008, "db_key_qv_audio_effect_dpe_mbc_band0_pre_gain"},
    {11009, "db_key_qv_audio_effect_dpe_mbc_band0_post_gain"},
    {110100, "db_key_qv_audio_effect_dpe_mbc_band1"},
    {11010, "db_key_qv_audio_effect_dpe_mbc_band1_cutoffFrequency"},
    {11011, "db_key_qv_audio_effect_dpe_mbc_band1_attacktime"},
    {11012, "db_key_qv_audio_effect_dpe_mbc_band1_releasetime"},
    {11013, "db_key_qv_audio_effect_dpe_mbc_band1_ratio"},
    {11014, "db_key_qv_audio_effect_dpe_mbc_band1_threshold"},
    {11015, "db_key_qv_audio_effect_dpe_mbc_band1_kneewidth"},
    {11016, "db_key_qv_audio_effect_dpe_mbc_band1_noisegate_threshold"},
    {11017, "db_key_qv_audio_effect_dpe_mbc_band1_expander_ratio"},
    {11018, "db_key_qv_audio_effect_dpe_mbc_band1_pre_gain"},
    {11019, "db_key_qv_audio_effect_dpe_mbc_band1_post_gain"},
    {110200, "db_key_qv_audio_effect_dpe_mbc_band2"},
    {11020, "db_key_qv_audio_effect_dpe_mbc_band2_cutoffFrequency"},
    {11021, "db_key_qv_audio_effect_dpe_mbc_band2_attacktime"},
    {11022, "db_key_qv_audio_effect_dpe_mbc_band2_releasetime"},
    {11023, "db_key_qv_audio_effect_dpe_mbc_band2_ratio"},
    {11024, "db_key_qv_audio_effect_dpe_mbc_band2_threshold"},
    {11025, "db_key_qv_audio_effect_dpe_mbc_band2_kneewidth"},
    {11026, "db_key_qv_audio_effect_dpe_mbc_band2_noisegate_threshold"},
    {11027, "db_key_qv_audio_effect_dpe_mbc_band2_expander_ratio"},
    {11028, "db_key_qv_audio_effect_dpe_mbc_band2_pre_gain"},
    {11029, "db_key_qv_audio_effect_dpe_mbc_band2_post_gain"},
    {96, "db_key_qv_audio_effect_dpe_post_eq"},
    {120000, "db_key_qv_audio_effect_dpe_post_eq_band0"},
    {1200, "db_key_qv_audio_effect_dpe_post_eq_band0_cutofffrequency"},
    {12001, "db_key_qv_audio_effect_dpe_post_eq_band0_gain"},
    {120100, "db_key_qv_audio_effect_dpe_post_eq_band1"},
    {12010, "db_key_qv_audio_effect_dpe_post_eq_band1_cutofffrequency"},
    {12011, "db_key_qv_audio_effect_dpe_post_eq_band1_gain"},
    {120200, "db_key_qv_audio_effect_dpe_post_eq_band2"},
    {12020, "db_key_qv_audio_effect_dpe_post_eq_band2_cutofffrequency"},
    {12021, "db_key_qv_audio_effect_dpe_post_eq_band2_gain"},
    {112, "db_key_qv_audio_effect_dpe_limiter"},
    {13001, "db_key_qv_audio_effect_dpe_limiter_attacktime"},
    {13002, "db_key_qv_audio_effect_dpe_limiter_releasetime"},
    {13003, "db_key_qv_audio_effect_dpe_limiter_ratio"},
    {13004, "db_key_qv_audio_effect_dpe_limiter_threshold"},
    {13005, "db_key_qv_audio_effect_dpe_limiter_post_gain"},
    {13006, "db_key_qv_audio_effect_dpe_limiter_off_threshold"},
};
// The array's total size divided by the size of one row, so the count follows the table without
// being kept by hand. With a 4-byte int, 4 bytes of padding and an 8-byte pointer a row takes 16
// bytes, and 1008 / 16 gives 63.
inline constexpr size_t kDpeKeyCount = sizeof(kDpeKeys) / sizeof(kDpeKeys[0]);
// Stops the build when a row is added or lost. The sum is 2 general rows, 10 for the pre-EQ (1
// switch and 3 bands of 3), 34 for the MBC (1 and 3 bands of 11), 10 for the post-EQ and 7 for the
// limiter. It checks the number only: a repeated or mistyped id still compiles.
static_assert(kDpeKeyCount == 63);

// DAP version 1.3.2: the 1.3.2 mode, the graphic EQ preset and settings,
// then the five graphic EQ bands (ids 256..260).
inline constexpr EffectIdKey kDap132Keys[] = {
    {1, "db_key_qv_audio_effect_dap_mode"},
    {3, "db_key_qv_audio_effect_dap_geq"},
    {4, "db_key_qv_audio_effect_dap_post_gain"},
    {5, "db_key_qv_audio_effect_dap_vl"},
    {6, "db_key_qv_audio_effect_dap_vl_amount"},
    {7, "db_key_qv_audio_effect_dap_de"},
    {8, "db_key_qv_audio_effect_dap_de_amount"},
    {9, "db_key_qv_audio_effect_dap_surround"},
    {10, "db_key_qv_audio_effect_dap_surround_boost"},
    {256, "db_key_qv_audio_effect_dap_geq_band1"},
    {257, "db_key_qv_audio_effect_dap_geq_band2"},
    {258, "db_key_qv_audio_effect_dap_geq_band3"},
    {259, "db_key_qv_audio_effect_dap_geq_band4"},
    {260, "db_key_qv_audio_effect_dap_geq_band5"},
};
// DAP version 2.4. The bass enhancer cutoff is kept as hundreds (2003) and
// single Hz (2004).
inline constexpr EffectIdKey kDap24Keys[] = {
    {1000, "db_key_qv_audio_effect_dap_2_4_profile"},
    {1004, "db_key_qv_audio_effect_dap_2_4_surround_virtualizer_mode"},
    {2000, "db_key_qv_audio_effect_dap_2_4_surround_virtualizer_boost"},
    {1007, "db_key_qv_audio_effect_dap_2_4_dialogue_enhancer_enable"},
    {1008, "db_key_qv_audio_effect_dap_2_4_bass_enhancer_enable"},
    {2002, "db_key_qv_audio_effect_dap_2_4_bass_enhancer_boost"},
    {2003, "db_key_qv_audio_effect_dap_2_4_bass_enhancer_cutoffX100"},
    {2004, "db_key_qv_audio_effect_dap_2_4_bass_enhancer_cutoffX1"},
    {2005, "db_key_qv_audio_effect_dap_2_4_bass_enhancer_width"},
    {1012, "db_key_qv_audio_effect_dap_2_4_mi_steering"},
    {1013, "db_key_qv_audio_effect_dap_2_4_surround_decoder_enable"},
    {1015, "db_key_qv_audio_effect_dap_2_4_leveler_mode"},
    {2006, "db_key_qv_audio_effect_dap_2_4_leveler_strength"},
};

// Virtual:X keys in the module's list.
inline constexpr const char* kKeyVirtualXMode = "db_key_qv_audio_effect_virtualx_mode";
inline constexpr const char* kKeyVirtualXTruVolumeHd = "db_key_qv_audio_effect_virtualx_truvolume_hd_enabled";
inline constexpr const char* kKeyVirtualXDialogClarity =
    "db_key_qv_audio_effect_virtualx_dialog_clarity_mode";
// Last of the fixed keys. The 8 general keys, 63 DPE, 14 DAP 1.3.2, 13 DAP 2.4 and these 4
// Virtual:X keys add up to 102, the value of KavriSoundEffectSetting::kFixedKeyCount, so a key
// added to or taken from the list changes that constant too. The 54 HPEQ band keys are generated
// separately and are not part of the 102.
inline constexpr const char* kKeyVirtualXVirtualSurround = "db_key_qv_audio_effect_virtualx_virtual_surround";
// Outside the list: no default, 0 until written, untouched by a reset.
inline constexpr const char* kKeyVirtualXEnabled = "db_key_qv_audio_effect_virtualx_enabled";
// Like the enabled key above, this one is not counted in the 102, and listing it would also give
// it a part in defaults and resets.
inline constexpr const char* kKeyVirtualXBassEnhancement = "db_key_qv_audio_effect_virtualx_bass_enhancement";

// The key of `id` in a table, or null.
template <size_t N>
constexpr const char* KeyOf(const EffectIdKey (&table)[N], int id) {
  // Walks the rows in order and returns at the first match, so a second row with the same id could
  // never be reached. For id 1200 in the DPE table it passes 48 rows and returns the key of the
  // 49th. N is deduced from the array reference, so a plain pointer to a table does not compile
  // here.
  for (const EffectIdKey& e : table)
    if (e.id == id) return e.key;
  // Reached for an id the table lacks, such as 12000 in the DPE table or 2 in the DAP 1.3.2 table.
  // Callers must test for null before building a std::string from the result, since constructing
  // one from a null pointer is undefined.
  return nullptr;
}

}  // namespace kavrisound
