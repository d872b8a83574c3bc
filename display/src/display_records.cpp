// JSON forms of the display records, and the text functions of the JSON
// command protocol.
//
// The JSON library reports misuse (a member lookup on a non-object, a
// conversion out of range) by throwing, and this library is built without
// exceptions, so every value is checked for its kind before it is read.
#include <log/log.h>
#include <palvo/DisplayRecords.h>

#include <cstring>
#include <memory>
#include <span>

#undef LOG_TAG
// Turns display mode records and the HDMI diagnosis record into JSON and back, and JSON values
// into text and back. Both record forms are driven by constant tables that pair a JSON key with a
// place in the record, so the two directions share one list of keys. For the diagnosis record,
// ForEachKey walks a group's table and hands each key with its byte offset to a visitor, which
// loads or stores the bytes. Readers check a value's kind before they convert it, and
// String2JsonValue measures the nesting before it parses.
#define LOG_TAG "PalvoDisplayService"

namespace palvo {

// Gives "left,top,right,bottom" without spaces, for example "0,0,1920,1080". This is the same
// four-number form that the service's ParseRect reads, so a change of separator or order has to be
// made on both sides.
std::string Rect::toString() const {
  return std::to_string(left) + "," + std::to_string(top) + "," + std::to_string(right) + "," +
         std::to_string(bottom);
}

namespace {

// The member `key` of `object`, or null when `object` is no object or has
// no such member.
const Json::Value* Member(const Json::Value& object, const char* key) {
  if (!object.isObject()) return nullptr;
  // find takes the key as a begin and end pointer and, unlike operator[], adds no null member when
  // the key is absent.
  return object.find(key, key + std::strlen(key));
}

// ---- display mode ----

template <typename Field>
struct ModeKey {
  const char* key;
  // A pointer to member, so one loop can check, read and write the fields by way of the same
  // table.
  Field DisplayModeInfo::*field;
};
// A row added here becomes a required key in Json2DisplayMode, which exempts groupId alone, and is
// written out by DisplayMode2Json without further code.
constexpr ModeKey<uint32_t> kModeNumbers[] = {
    {"dpiX", &DisplayModeInfo::dpiX},       {"dpiY", &DisplayModeInfo::dpiY},
    {"pixelW", &DisplayModeInfo::pixelW},   {"pixelH", &DisplayModeInfo::pixelH},
    {"groupId", &DisplayModeInfo::groupId},
};

// ---- HDMI diagnosis ----

enum class Kind : uint8_t { kNumber, kText, kBytes };

// Ties one JSON key to a run of bytes in hdmi_diagnosis_info. The macros below fill in the offset
// and size from the struct itself, so the rows follow a change of its layout.
struct Field {
  const char* key;  // for kBytes a format taking the index
  // Counted from the start of the whole record, not of the group. An offset too large for 16 bits
  // would be a narrowing conversion inside the braces and fail to compile.
  uint16_t offset;
  uint16_t size;  // bytes of a number or a text field, elements of kBytes
  Kind kind;
};

// The span only points at one of the constant tables below, which live as long as the program
// does, so a Group can be copied freely.
struct Group {
  const char* name;
  std::span<const Field> fields;
};

// The member has to be 1, 2 or 4 bytes wide, because LoadNumber and StoreNumber handle no other
// size: they would give 0 and store nothing.
#define NUM(group, member, key)                                                                  \
  Field {                                                                                        \
    key, offsetof(hdmi_diagnosis_info, group.member), sizeof(hdmi_diagnosis_info::group.member), \
        Kind::kNumber                                                                            \
  }
// The member has to be a char array, not a pointer: its sizeof is the capacity that bounds both
// reading and writing.
#define TEXT(group, member, key)                                                                             \
  Field {                                                                                                    \
    key, offsetof(hdmi_diagnosis_info, group.member), sizeof(hdmi_diagnosis_info::group.member), Kind::kText \
  }
// sizeof yields bytes, yet the size is used as the element count, so this suits arrays of one-byte
// elements only. The key must contain one %d for the index.
#define BYTES(group, member, key)                                                                \
  Field {                                                                                        \
    key, offsetof(hdmi_diagnosis_info, group.member), sizeof(hdmi_diagnosis_info::group.member), \
        Kind::kBytes                                                                             \
  }

constexpr Field kBasic[] = {
    NUM(basic_info, hpd, "hpd"),
    NUM(basic_info, rxsense, "rxsense"),
    TEXT(basic_info, resolution, "resolution"),
    TEXT(basic_info, colorspace, "colorspace"),
    NUM(basic_info, color_depth, "color_depth"),
    TEXT(basic_info, colorimetry, "colorimetry"),
    TEXT(basic_info, audio_type, "audio_type"),
    NUM(basic_info, hdmi_mode, "hdmi_mode"),
    TEXT(basic_info, hdr_status, "hdr_status"),
    TEXT(basic_info, vrr, "vrr"),
};
constexpr Field kVideo[] = {
    NUM(video_info, active_h_resolution, "active_h_resolution"),
    NUM(video_info, active_v_resolution, "active_v_resolution"),
    NUM(video_info, total_h_resolution, "total_h_resolution"),
    NUM(video_info, total_v_resolution, "total_v_resolution"),
    NUM(video_info, pixel_clk, "pixel_clk"),
    NUM(video_info, vrr_frequency, "vrr_frequency"),
    NUM(video_info, qms_vrr, "qms_vrr"),
    NUM(video_info, m_const, "m_const"),
    NUM(video_info, next_tfr, "next_tfr"),
    NUM(video_info, base_refresh_rate, "base_refresh_rate"),
};
constexpr Field kAudio[] = {
    NUM(audio_info, n, "n"),
    NUM(audio_info, cts, "cts"),
    NUM(audio_info, layout_value, "layout_value"),
    NUM(audio_info, channel_status, "channel_status"),
};
constexpr Field kPhy[] = {
    NUM(phy_info, status, "status"),
    NUM(phy_info, tmds_clk, "tmds_clk"),
};
// The array rows become flat members whose names contain the brackets, such as "an[0]" and
// "an[1]", and not JSON arrays.
constexpr Field kHdcp14[] = {
    NUM(hdcp14_info, enc_en, "enc_en"),   NUM(hdcp14_info, status, "status"),
    BYTES(hdcp14_info, an, "an[%d]"),     BYTES(hdcp14_info, aksv, "aksv[%d]"),
    BYTES(hdcp14_info, bksv, "bksv[%d]"), NUM(hdcp14_info, ri, "ri"),
    NUM(hdcp14_info, b_caps, "b_caps"),   NUM(hdcp14_info, b_status, "b_status"),
};
constexpr Field kHdcp22[] = {
    NUM(hdcp22_info, enc_en, "enc_en"),
    NUM(hdcp22_info, status, "status"),
};
// Keys are matched letter for letter. If a spelling is changed here, JSON written with the old one
// is read as if the member were missing, and the field becomes 0.
constexpr Field kScdc[] = {
    NUM(scdc_info, scrambling_enable, "scrambling_enable"),
    NUM(scdc_info, tmds_bit_clock_ratio, "tmds_bit_clock_ratio"),
    TEXT(scdc_info, scrambling_status, "scrambling_status"),
    NUM(scdc_info, clock_detecded, "clock_detecded"),
    NUM(scdc_info, ch0_lock, "ch0_lock"),
    NUM(scdc_info, ch1_lock, "ch1_lock"),
    NUM(scdc_info, ch2_lock, "ch2_lock"),
    NUM(scdc_info, lane3_lock, "lane3_lock"),
    NUM(scdc_info, flt_ready, "flt_ready"),
    NUM(scdc_info, rs_correction_counter, "rs_correction_counter"),
    NUM(scdc_info, dsc_fail, "dsc_fail"),
    NUM(scdc_info, error_count, "error_count"),
    NUM(scdc_info, ch0, "ch0"),
    NUM(scdc_info, ch1, "ch1"),
    NUM(scdc_info, ch2, "ch2"),
    NUM(scdc_info, lane3, "lane3"),
    NUM(scdc_info, ltp_req, "ltp_req"),
    NUM(scdc_info, ln0, "ln0"),
    NUM(scdc_info, ln1, "ln1"),
    NUM(scdc_info, frl_rate, "frl_rate"),
    NUM(scdc_info, ffe_Level, "ffe_Level"),
    NUM(scdc_info, frl_start, "frl_start"),
    NUM(scdc_info, flt_update, "flt_update"),
};
constexpr Field kAvi[] = {
    TEXT(avi_infoframe_info, hdmi_colorspace, "hdmi_colorspace"),
    TEXT(avi_infoframe_info, scan_info, "scan_info"),
    TEXT(avi_infoframe_info, colorimetry, "colorimetry"),
    TEXT(avi_infoframe_info, picture_aspect, "picture_aspect"),
    TEXT(avi_infoframe_info, active_aspect, "active_aspect"),
    NUM(avi_infoframe_info, itc, "itc"),
    TEXT(avi_infoframe_info, extended_colorimetry, "extended_colorimetry"),
    TEXT(avi_infoframe_info, quantization_range, "quantization_range"),
    TEXT(avi_infoframe_info, scling, "scling"),
    NUM(avi_infoframe_info, vic, "vic"),
    TEXT(avi_infoframe_info, ycc_quantization_range, "ycc_quantization_range"),
    TEXT(avi_infoframe_info, content_type, "content_type"),
    NUM(avi_infoframe_info, pixel_repeat, "pixel_repeat"),
    NUM(avi_infoframe_info, top_bar, "top_bar"),
    NUM(avi_infoframe_info, bottom_bar, "bottom_bar"),
    NUM(avi_infoframe_info, left_bar, "left_bar"),
    NUM(avi_infoframe_info, right_bar, "right_bar"),
};
constexpr Field kVsif[] = {
    NUM(vsif_infoframe_info, h14b_vsif_ieeeoui, "h14b_vsif_ieeeoui"),
    NUM(vsif_infoframe_info, hdmi_vic, "hdmi_vic"),
    NUM(vsif_infoframe_info, hf_vsif_ieeeoui, "hf_vsif_ieeeoui"),
    NUM(vsif_infoframe_info, allm, "allm"),
    NUM(vsif_infoframe_info, hdr10plus_ieeeoui, "hdr10plus_ieeeoui"),
    NUM(vsif_infoframe_info, cuva_ieeeoui, "cuva_ieeeoui"),
    NUM(vsif_infoframe_info, qvdv_ieeeoui, "qvdv_ieeeoui"),
    NUM(vsif_infoframe_info, qvdv_signal, "qvdv_signal"),
    NUM(vsif_infoframe_info, qvdv_low_latency, "qvdv_low_latency"),
};
constexpr Field kSpd[] = {
    TEXT(spd_infoframe_info, product_description, "product_description"),
    TEXT(spd_infoframe_info, vendor_name, "vendor_name"),
    TEXT(spd_infoframe_info, source_info, "source_info"),
};
constexpr Field kDrm[] = {
    NUM(drm_infoframe_info, eotf, "eotf"),
};
constexpr Field kAudioInfoframe[] = {
    NUM(audio_infoframe_info, channels, "channels"),
    TEXT(audio_infoframe_info, coding_type, "coding_type"),
    TEXT(audio_infoframe_info, sample_size, "sample_size"),
    TEXT(audio_infoframe_info, sample_frequency, "sample_frequency"),
    TEXT(audio_infoframe_info, coding_type_ext, "coding_type_ext"),
    NUM(audio_infoframe_info, channel_allocation, "channel_allocation"),
    NUM(audio_infoframe_info, level_shift_value, "level_shift_value"),
    NUM(audio_infoframe_info, downmix_inhibit, "downmix_inhibit"),
};
// A key has to be unique within its group only: color_depth also appears in kBasic, but ends up
// under a different group object.
constexpr Field kGcp[] = {
    NUM(gcp_packet_info, avmute, "avmute"),
    NUM(gcp_packet_info, color_depth, "color_depth"),
};
// The first ten members are numbers and the last ten are text, so the macro has to be chosen to
// match the member's type.
constexpr Field kReserved[] = {
    NUM(reserved_info, reserved0, "reserved0"),    NUM(reserved_info, reserved1, "reserved1"),
    NUM(reserved_info, reserved2, "reserved2"),    NUM(reserved_info, reserved3, "reserved3"),
    NUM(reserved_info, reserved4, "reserved4"),    NUM(reserved_info, reserved5, "reserved5"),
    NUM(reserved_info, reserved6, "reserved6"),    NUM(reserved_info, reserved7, "reserved7"),
    NUM(reserved_info, reserved8, "reserved8"),    NUM(reserved_info, reserved9, "reserved9"),
    TEXT(reserved_info, reserved10, "reserved10"), TEXT(reserved_info, reserved11, "reserved11"),
    TEXT(reserved_info, reserved12, "reserved12"), TEXT(reserved_info, reserved13, "reserved13"),
    TEXT(reserved_info, reserved14, "reserved14"), TEXT(reserved_info, reserved15, "reserved15"),
    TEXT(reserved_info, reserved16, "reserved16"), TEXT(reserved_info, reserved17, "reserved17"),
    TEXT(reserved_info, reserved18, "reserved18"), TEXT(reserved_info, reserved19, "reserved19"),
};
#undef NUM
#undef TEXT
#undef BYTES

// The names become the top-level members of the JSON, so they must differ from each other, or a
// later group would replace an earlier one. The order of groups and rows does not show in the
// output, because JsonCpp keeps object members sorted by key.
constexpr Group kGroups[] = {
    {"basic_info", kBasic},       {"video_info", kVideo},       {"audio_info", kAudio},
    {"phy_info", kPhy},           {"hdcp14_info", kHdcp14},     {"hdcp22_info", kHdcp22},
    {"scdc_info", kScdc},         {"avi_infoframe_info", kAvi}, {"vsif_infoframe_info", kVsif},
    {"spd_infoframe_info", kSpd}, {"drm_infoframe_info", kDrm}, {"audio_infoframe_info", kAudioInfoframe},
    {"gcp_packet_info", kGcp},    {"reserved_info", kReserved},
};

// Widens a field of 1, 2 or 4 bytes to 32 bits. memcpy is used because a place computed from a
// byte offset is not typed, and it makes no demand on alignment.
uint32_t LoadNumber(const uint8_t* at, size_t size) {
  uint32_t v = 0;
  if (size == 1) v = at[0];
  if (size == 2) {
    // The two bytes go through a uint16_t first. Copied straight into the 32-bit v they would give
    // the right number on little-endian machines only.
    uint16_t w;
    std::memcpy(&w, at, 2);
    v = w;
  }
  if (size == 4) std::memcpy(&v, at, 4);
  return v;
}

// The reverse of LoadNumber. A value wider than the field keeps its low bits: 300 stored in one
// byte becomes 44.
void StoreNumber(uint8_t* at, size_t size, uint32_t v) {
  if (size == 1) at[0] = static_cast<uint8_t>(v);
  if (size == 2) {
    uint16_t w = static_cast<uint16_t>(v);
    std::memcpy(at, &w, 2);
  }
  if (size == 4) std::memcpy(at, &v, 4);
}

// The cast to int cannot turn negative, since a field of one or two bytes holds at most 65535.
Json::Value NumberValue(uint32_t v, size_t size) {
  // Narrow fields as plain integers, 32-bit ones as unsigned integers.
  return size == 4 ? Json::Value(Json::UInt(v)) : Json::Value(static_cast<int>(v));
}

// Calls visit(key, element offset, element size, kind) for every JSON key of
// a group, arrays expanded to one key per element.
template <typename Visit>
void ForEachKey(const Group& group, Visit visit) {
  for (const Field& f : group.fields) {
    if (f.kind != Kind::kBytes) {
      visit(f.key, f.offset, f.size, f.kind);
      continue;
    }
    // For a kBytes row the size is the number of elements, so a row "an[%d]" of size 3 would visit
    // "an[0]", "an[1]" and "an[2]" at three consecutive offsets.
    for (int i = 0; i < f.size; ++i) {
      char key[32];
      // The buffer holds 31 characters and the terminator. A longer key would be cut, and cut keys
      // could coincide. It is reused for the next element, so a visitor must not keep the pointer
      // after it returns.
      snprintf(key, sizeof key, f.key, i);
      // Elements are passed on as one-byte numbers, so visitors meet kNumber and kText but never
      // kBytes.
      visit(key, f.offset + i, 1, Kind::kNumber);
    }
  }
}

}  // namespace

// Checks all members before it converts one, and fills a local record first, so on a false return
// out is unchanged. A JSON null counts as convertible to a number and reads as 0.
bool Json2DisplayMode(const Json::Value& in, DisplayModeInfo& out) {
  const Json::Value* name = Member(in, "name");
  const Json::Value* rate = Member(in, "refreshRate");
  if (name == nullptr || !name->isString() || rate == nullptr || !rate->isConvertibleTo(Json::realValue)) {
    return false;
  }
  for (const auto& k : kModeNumbers) {
    const Json::Value* v = Member(in, k.key);
    // groupId may be absent and then becomes 0, but when it is present it must be an unsigned
    // number like the others.
    bool optional = k.field == &DisplayModeInfo::groupId;
    if ((v == nullptr && !optional) || (v != nullptr && !v->isConvertibleTo(Json::uintValue))) return false;
  }
  DisplayModeInfo mode;
  mode.name = name->asString();
  for (const auto& k : kModeNumbers) {
    const Json::Value* v = Member(in, k.key);
    mode.*k.field = v != nullptr ? v->asUInt() : 0;
  }
  mode.refreshRate = rate->asFloat();
  out = std::move(mode);
  return true;
}

// Sets the mode's members in out and keeps other members that out already has. A value that is not
// an object is replaced, because operator[] with a key works on objects and null only.
bool DisplayMode2Json(const DisplayModeInfo& in, Json::Value& out) {
  if (!out.isObject()) out = Json::Value(Json::objectValue);
  out["name"] = in.name;
  for (const auto& k : kModeNumbers) out[k.key] = Json::UInt(in.*k.field);
  // JsonCpp stores reals as double, so the float's rounding becomes visible: 59.94 held as a float
  // is written as about 59.9399986.
  out["refreshRate"] = static_cast<double>(in.refreshRate);
  return true;
}

// With a null record it logs, leaves out alone and still returns true, so the result does not tell
// whether anything was written.
bool HdmiDiagnosisInfo2Json(const hdmi_diagnosis_info* in, Json::Value& out) {
  if (in == nullptr) {
    ALOGE("HdmiDiagnosisInfo2Json: no record");
    return true;
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(in);
  Json::Value groups[std::size(kGroups)];
  for (size_t g = 0; g < std::size(kGroups); ++g) {
    groups[g] = Json::Value(Json::objectValue);
    ForEachKey(kGroups[g], [&](const char* key, size_t offset, size_t size, Kind kind) {
      const auto* at = bytes + offset;
      if (kind == Kind::kText) {
        // strnlen stops at the field's size, so a text that fills its array without a terminator
        // does not run on into the next member.
        groups[g][key] =
            std::string(reinterpret_cast<const char*>(at), strnlen(reinterpret_cast<const char*>(at), size));
      } else {
        groups[g][key] = NumberValue(LoadNumber(at, size), size);
      }
    });
  }
  // Groups are moved in whole: an existing member with a group's name is replaced, not merged,
  // while unrelated members of out stay.
  if (!out.isObject()) out = Json::Value(Json::objectValue);
  for (size_t g = 0; g < std::size(kGroups); ++g) out[kGroups[g].name] = std::move(groups[g]);
  return true;
}

// Overwrites every field named in the tables, also when the JSON lacks it: numbers become 0 and
// texts empty. It is therefore no partial update, and bad values are logged without changing the
// true result.
bool Json2HdmiDiagnosisInfo(const Json::Value& in, hdmi_diagnosis_info* out) {
  if (out == nullptr) {
    ALOGE("Json2HdmiDiagnosisInfo: no record");
    return true;
  }
  auto* bytes = reinterpret_cast<uint8_t*>(out);
  static const Json::Value kEmpty(Json::objectValue);
  for (const Group& group : kGroups) {
    const Json::Value* values = Member(in, group.name);
    // A JSON null also passes as convertible to an object. It brings no warning, and Member then
    // finds nothing in it, so the group reads as empty.
    if (values != nullptr && !values->isConvertibleTo(Json::objectValue)) {
      ALOGW("Json2HdmiDiagnosisInfo: \"%s\" is not an object; read as empty", group.name);
      values = nullptr;
    }
    // The empty object lets a missing group take the same path as a present one, with each of its
    // keys not found and set to the default.
    if (values == nullptr) values = &kEmpty;
    ForEachKey(group, [&](const char* key, size_t offset, size_t size, Kind kind) {
      const Json::Value* v = Member(*values, key);
      Json::ValueType want = kind == Kind::kText ? Json::stringValue : Json::uintValue;
      if (v != nullptr && !v->isConvertibleTo(want)) {
        ALOGW("Json2HdmiDiagnosisInfo: \"%s\".\"%s\" has the wrong kind; read as %s", group.name, key,
              kind == Kind::kText ? "empty" : "0");
        v = nullptr;
      }
      uint8_t* at = bytes + offset;
      if (kind == Kind::kText) {
        std::string text = v != nullptr ? v->asString() : std::string();
        // One byte is held back for the terminator: a 16-byte field takes at most 15 characters.
        // The memset before the copy supplies the zero and clears leftovers of a longer earlier
        // text.
        size_t n = std::min(text.size(), size - 1);
        std::memset(at, 0, size);
        std::memcpy(at, text.data(), n);
      } else {
        StoreNumber(at, size, v != nullptr ? v->asUInt() : 0);
      }
    });
  }
  return true;
}

// Uses the builder's default settings, which indent nested values and so spread an object over
// several lines.
std::string JsonValue2String(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  return Json::writeString(builder, value);
}

namespace {

// True when the first value of `text` nests no deeper than the reader's
// stack limit. The reader throws past the limit (and this library cannot
// catch), so such text is refused before it is parsed. The scan follows the
// reader: strings (with backslash escapes) and comments are skipped, and
// what follows the first complete value is never read. Inside `limit`
// containers, anything but a closing bracket would start a value one level
// too deep.
bool WithinStackLimit(std::string_view text, size_t limit) {
  size_t depth = 0;
  size_t i = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;  // the reader skips a byte-order mark
  const size_t n = text.size();
  while (i < n) {
    char c = text[i];
    if (c == '/' && i + 1 < n && text[i + 1] == '*') {
      size_t end = text.find("*/", i + 2);
      // An unterminated comment runs to the end of the text, which ends the scan. The bounds are
      // needed because find gives npos there.
      i = end == std::string_view::npos ? n : end + 2;
      continue;
    }
    if (c == '/' && i + 1 < n && text[i + 1] == '/') {
      while (i < n && text[i] != '\n' && text[i] != '\r') ++i;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++i;
      continue;
    }
    // Since a closing bracket at depth 0 also returns here, depth is at least 1 below and the
    // decrement cannot wrap around.
    if (depth == 0 && c != '[' && c != '{') return true;  // a plain root value: nothing nests
    if (c == ']' || c == '}') {
      // Both closing brackets count alike. A mismatch such as "[}" is not noticed here and is left
      // for the reader to reject.
      if (--depth == 0) return true;  // the first value is complete
      ++i;
      continue;
    }
    // Tested before an opening bracket is counted. With a limit of 2, "[[]]" passes, since its
    // brackets close at once, but "[[1]]" is refused at the 1, which would be a value on the third
    // level.
    if (depth >= limit) return false;
    if (c == '[' || c == '{') {
      ++depth;
    } else if (c == '"') {
      for (++i; i < n && text[i] != '"'; ++i) {
        // Steps over the escaped character, so that an escaped quote does not end the string and
        // brackets after it are not counted as nesting.
        if (text[i] == '\\') ++i;
      }
    }
    ++i;
  }
  // The text ended inside an open value. It was never too deep, so the reader may have it and
  // report the error itself.
  return true;
}

}  // namespace

// Returns false for text that nests too deeply or does not parse. No error text is collected,
// hence the null last argument of parse.
bool String2JsonValue(const std::string& text, Json::Value& out) {
  Json::CharReaderBuilder builder;
  // Taken from the same builder that makes the reader, so the scan and the parser cannot disagree
  // about the limit.
  const size_t limit = builder.settings_["stackLimit"].asUInt();
  if (!WithinStackLimit(text, limit)) return false;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  return reader->parse(text.data(), text.data() + text.size(), &out, nullptr);
}

}  // namespace palvo
