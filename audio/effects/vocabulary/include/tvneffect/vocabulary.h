// The effect vocabulary shared by the effect libraries, the tuning tool and
// the audio service: effect types and their keys, every type and
// implementation UUID any of them names, the legacy parameter record and the
// vendor parameter strings sent to the audio HAL, and the parameter ids of
// the simple effects. Constant tables only.
#pragma once

#include <system/audio_effect.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tvneffect {

// ---- UUIDs -------------------------------------------------------------

// A UUID's fields as the text "8-4-4-4-12" (lower-case hex) spells them.
struct UuidFields {
  uint32_t timeLow = 0;
  uint16_t timeMid = 0;
  uint16_t timeHiAndVersion = 0;
  uint16_t clockSeq = 0;
  std::array<uint8_t, 6> node{};
  bool valid = false;  // the text had the form
};

namespace detail {
constexpr int Hex(char c) {
  return c >= '0' && c <= '9'   ? c - '0'
         : c >= 'a' && c <= 'f' ? c - 'a' + 10
         : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                : -1;
}
constexpr bool HexRun(std::string_view s, size_t at, size_t n, uint64_t* out) {
  uint64_t v = 0;
  for (size_t i = at; i < at + n; ++i) {
    int h = Hex(s[i]);
    if (h < 0) return false;
    v = v << 4 | static_cast<uint64_t>(h);
  }
  *out = v;
  return true;
}
}  // namespace detail

// Fields of a 36-character UUID text; valid false for anything else.
constexpr UuidFields ParseUuid(std::string_view s) {
  UuidFields f;
  if (s.size() != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') return f;
  uint64_t a = 0, b = 0, c = 0, d = 0, e = 0;
  if (!detail::HexRun(s, 0, 8, &a) || !detail::HexRun(s, 9, 4, &b) || !detail::HexRun(s, 14, 4, &c) ||
      !detail::HexRun(s, 19, 4, &d) || !detail::HexRun(s, 24, 12, &e)) {
    return f;
  }
  f.timeLow = static_cast<uint32_t>(a);
  f.timeMid = static_cast<uint16_t>(b);
  f.timeHiAndVersion = static_cast<uint16_t>(c);
  f.clockSeq = static_cast<uint16_t>(d);
  for (int i = 0; i < 6; ++i) f.node[static_cast<size_t>(i)] = static_cast<uint8_t>(e >> (8 * (5 - i)));
  f.valid = true;
  return f;
}

// The platform's legacy (C) form.
constexpr effect_uuid_t ToEffectUuid(const UuidFields& f) {
  return effect_uuid_t{f.timeLow,
                       f.timeMid,
                       f.timeHiAndVersion,
                       f.clockSeq,
                       {f.node[0], f.node[1], f.node[2], f.node[3], f.node[4], f.node[5]}};
}
constexpr effect_uuid_t ToEffectUuid(std::string_view text) { return ToEffectUuid(ParseUuid(text)); }

// The AIDL form (AudioUuid: four int32 words and the node bytes), for any
// type with those members.
template <typename AudioUuid>
AudioUuid ToAudioUuid(std::string_view text) {
  UuidFields f = ParseUuid(text);
  AudioUuid u;
  u.timeLow = static_cast<int32_t>(f.timeLow);
  u.timeMid = f.timeMid;
  u.timeHiAndVersion = f.timeHiAndVersion;
  u.clockSeq = f.clockSeq;
  u.node.assign(f.node.begin(), f.node.end());
  return u;
}

// ---- Effect types --------------------------------------------------------

// Indexes the three parallel tables below.
enum tvn_effect_type_e : int32_t {
  TVN_EFFECT_BALANCE = 0,
  TVN_EFFECT_HPEQ = 1,
  TVN_EFFECT_TREBLE_BASS = 2,
  TVN_EFFECT_VIRTUAL_SURROUND = 3,
  TVN_EFFECT_DPE = 4,
  TVN_EFFECT_DAP = 5,
  TVN_EFFECT_VIRTUALX = 6,
  TVN_EFFECT_TYPE_COUNT = 7,
};

// Vendor parameter key of each type.
inline constexpr const char* tvnEffectKeys[TVN_EFFECT_TYPE_COUNT] = {
    "effect_balance", "effect_hpeq", "effect_treble_bass", "effect_virtual_surround",
    "effect_dpe",     "effect_dap",  "effect_virtualx",
};
// Legacy library file of each type.
inline constexpr const char* tvnEffectLibNames[TVN_EFFECT_TYPE_COUNT] = {
    "libvornel.so", "libquessan.so",   "libpolquard.so", "libsendavor.so",
    "libkuz.so",    "libjorvandel.so", "libtesmirel.so",
};
// Legacy implementation UUID of each type.
inline constexpr const char* tvnEffectUUids[TVN_EFFECT_TYPE_COUNT] = {
    "6f33b3a0-578e-11e5-892f-0002a5d5c51b", "049754aa-c4cf-439f-897e-37dd0c381120",
    "76733af0-2889-11e2-81c1-0800200c9a66", "c8459cd3-4400-4859-b76b-e12cc2aa67ce",
    "3f16eef0-7459-11ec-9272-020017000b7b", "86cafba6-3ff3-485d-b8df-0de96b34b272",
    "61821587-ce3c-4aac-9122-86d874ea1fb1",
};

// ---- The three AIDL effects ----------------------------------------------

struct AidlEffectIdentity {
  const char* library;
  const char* effectClass;
  const char* contextClass;
  tvn_effect_type_e type;
  const char* typeUuid;
  const char* implUuid;  // equals tvnEffectUUids[type]
  const char* name;
  const char* implementor;
  const char* logTag;
  const char* contextCreatedText;
};

inline constexpr AidlEffectIdentity kVirtualSurroundAidl = {"libsendavoraidl",
                                                            "VirtualSurroundSw",
                                                            "VirtualSurroundContext",
                                                            TVN_EFFECT_VIRTUAL_SURROUND,
                                                            "c656ec6f-d6be-4e7f-854b-1218077f3915",
                                                            "c8459cd3-4400-4859-b76b-e12cc2aa67ce",
                                                            "Virtualsurround",
                                                            "Torvane",
                                                            "AHAL_VirtualSurroundSw_Effect",
                                                            ": VirtualSurround context created"};
inline constexpr AidlEffectIdentity kMs12DapAidl = {"libjorvandelaidl",
                                                    "Ms12V2DapSw",
                                                    "Ms12V2DapContext",
                                                    TVN_EFFECT_DAP,
                                                    "34033483-c5e9-4ff6-8b6b-0002a5d5c51b",
                                                    "86cafba6-3ff3-485d-b8df-0de96b34b272",
                                                    "MS12V2 DAP",
                                                    "MS12 Labs",
                                                    "AHAL_Ms12V2DapSw_Effect",
                                                    ": Ms12V2DapSw context created"};
inline constexpr AidlEffectIdentity kVirtualxAidl = {"libtesmirelaidl",
                                                     "VirtualxSw",
                                                     "VirtualxSwContext",
                                                     TVN_EFFECT_VIRTUALX,
                                                     "5112a99e-b8b9-4c5e-91fd-a804d29c36b2",
                                                     "61821587-ce3c-4aac-9122-86d874ea1fb1",
                                                     "Virtualx",
                                                     "Torvane",
                                                     "Virtualx_Effect_AIDL",
                                                     ": VirtualxSw context created"};
inline constexpr const AidlEffectIdentity* kAidlEffects[] = {&kVirtualSurroundAidl, &kMs12DapAidl,
                                                             &kVirtualxAidl};

// ---- Effect slots of the audio service -----------------------------------

struct ServiceEffectSlot {
  int slot;
  const char* name;
  const char* typeUuid;
  const char* implUuid;  // "" means any implementation of the type
};

inline constexpr ServiceEffectSlot kServiceEffectSlots[8] = {
    {0, "Hpeq", "ce2c14af-84df-4c36-acf5-87e428ed05fc", ""},
    {1, "Balance", "7cb34dc0-242e-11e6-bb63-0002a5d5c51b", ""},
    {2, "TrebleBass", "7e282240-242e-11e6-bb63-0002a5d5c51b", ""},
    {3, "VirtualSurround", "c656ec6f-d6be-4e7f-854b-1218077f3915", ""},
    {4, "DPE", "f70bcbf4-7457-11ec-b4f0-020017000b7b", ""},
    {5, "TvnPeq", "c70c903c-f239-6be4-5365-231c3feb135c", "2484df0d-4586-8a71-7c92-74b6543df8e6"},
    {6, "Dap2.4", "34033483-c5e9-4ff6-8b6b-0002a5d5c51b", ""},
    {7, "VirtualX", "5112a99e-b8b9-4c5e-91fd-a804d29c36b2", "61821587-ce3c-4aac-9122-86d874ea1fb1"},
};
// Slot 6 in its other variant (an effect outside the system).
inline constexpr ServiceEffectSlot kServiceDap132Slot = {6, "Dap1.3.2",
                                                         "3337b21d-c8e6-4bbd-8f24-698ade8491b9", ""};

// ---- Effects of the tuning tool, by its own effect index ------------------

// The tool's index orders effects unlike tvn_effect_type_e.
enum tvn_tool_effect_index_e : int32_t {
  TVN_TOOL_BALANCE = 0,
  TVN_TOOL_TREBLE_BASS = 1,
  TVN_TOOL_HPEQ = 2,
  TVN_TOOL_GEQ = 3,
  TVN_TOOL_VIRTUALX = 4,
  TVN_TOOL_EFFECT_COUNT = 5,
};
inline constexpr const char* tvnToolEffectUuids[TVN_TOOL_EFFECT_COUNT] = {
    "6f33b3a0-578e-11e5-892f-0002a5d5c51b", "76733af0-2889-11e2-81c1-0800200c9a66",
    "049754aa-c4cf-439f-897e-37dd0c381120", "2e2a5fa6-cae8-45f5-bb70-a29c1f3074b2",
    "61821587-ce3c-4aac-9122-86d874ea1fb1",
};

// ---- The legacy parameter record and the vendor strings -------------------

inline constexpr uint32_t kEffectParamHeaderSize = 12;
constexpr uint32_t pad4(uint32_t n) { return (n + 3u) & ~3u; }
// Bytes of a record: header, padded parameter, value.
constexpr uint32_t EffectParamSize(uint32_t psize, uint32_t vsize) {
  return kEffectParamHeaderSize + pad4(psize) + vsize;
}
// Where the value starts.
constexpr uint32_t EffectParamValueOffset(uint32_t psize) { return kEffectParamHeaderSize + pad4(psize); }

// The three forms: set "key=<base64 record>", get "key=<base64 request>"
// (header and parameter only), switch "key_setup=on|off".
inline constexpr std::string_view kVendorSetupSuffix = "_setup=";
inline constexpr std::string_view kVendorOn = "on";
inline constexpr std::string_view kVendorOff = "off";
inline std::string VendorRecordText(tvn_effect_type_e type, std::string_view base64) {
  return std::string(tvnEffectKeys[type]) + "=" + std::string(base64);
}
inline std::string VendorSetupText(tvn_effect_type_e type, bool on) {
  return std::string(tvnEffectKeys[type]) + std::string(kVendorSetupSuffix) +
         std::string(on ? kVendorOn : kVendorOff);
}

// ---- Parameter ids of the simple effects ----------------------------------

enum tvn_balance_param_e : int32_t {
  BALANCE_PARAM_LEVEL = 0,  // int32 0..100
  BALANCE_PARAM_ENABLE = 1,
  BALANCE_PARAM_2 = 2,      // int32, not named by the tool
  BALANCE_PARAM_TABLE = 3,  // 204-byte gain table
  BALANCE_PARAM_USB = 4,
  BALANCE_PARAM_BT = 5,
};
inline constexpr uint32_t kBalanceTableSize = 204;

enum tvn_treble_bass_param_e : int32_t {
  TREBLE_BASS_PARAM_BASS = 0,
  TREBLE_BASS_PARAM_TREBLE = 1,
  TREBLE_BASS_PARAM_ENABLE = 2,
};

enum tvn_virtual_surround_param_e : int32_t {
  VIRTUAL_SURROUND_PARAM_ENABLE = 0,
};

// HPEQ, and GEQ for the tool (which reads ids 1 and 2 its own way).
enum tvn_hpeq_param_e : int32_t {
  HPEQ_PARAM_ENABLE = 0,
  HPEQ_PARAM_BAND_COUNT = 1,     // service: band count; tool: "Mode"
  HPEQ_PARAM_MODE = 2,           // service: sound mode; tool: "custom" band bytes
  HPEQ_PARAM_BAND_VALUES = 3,    // 9 signed bytes
  HPEQ_PARAM_DEFAULT_TABLE = 4,  // mode count x band count signed bytes (read)
  HPEQ_PARAM_LOAD_DEFAULTS = 5,  // 1 before the default table is read
};
inline constexpr uint32_t kHpeqBandValuesSize = 9;

}  // namespace tvneffect
