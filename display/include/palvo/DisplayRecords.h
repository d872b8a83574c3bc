// The records the display service exchanges with the composer's display
// adapter, their JSON forms, and the text functions every request and reply
// passes through.
#pragma once

#include <json/json.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace palvo {

// A display mode; each JSON key equals the field name.
struct DisplayModeInfo {
  std::string name;
  uint32_t dpiX = 0;
  uint32_t dpiY = 0;
  uint32_t pixelW = 0;
  uint32_t pixelH = 0;
  // Kept as a float so that a rate such as 59.94 does not collapse to 60.
  float refreshRate = 0;
  uint32_t groupId = 0;
};

// A rectangle as the adapter gives and takes it.
struct Rect {
  // The fields are edges, not a position with a size, and are signed, so an edge may lie below
  // zero. They stand in the order toString prints them: {0, 0, 1920, 1080} gives "0,0,1920,1080".
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;

  // "left,top,right,bottom" in decimal.
  std::string toString() const;
};

}  // namespace palvo

// HDMI diagnosis, filled by the display adapter and shared with it byte for
// byte: little-endian, natural alignment, 1084 bytes. Text fields hold a
// zero-terminated string. The JSON form has one object per group below.
struct hdmi_basic_info {
  uint8_t hpd;
  uint8_t rxsense;
  // As in every text field here, the array size includes the terminating zero, so 20 bytes hold at
  // most 19 characters.
  char resolution[20];
  char colorspace[10];
  uint8_t color_depth;
  char colorimetry[40];
  char audio_type[40];
  uint8_t hdmi_mode;
  char hdr_status[30];
  // Ends at offset 158 of the whole record. The next group holds 32-bit fields and so starts at
  // 160, with two padding bytes between them.
  char vrr[10];
};
// Ten 32-bit fields without padding: 40 bytes, from offset 160 to 200. A field inserted or removed
// here shifts every later group away from the adapter's layout.
struct hdmi_video_info {
  uint32_t active_h_resolution;
  uint32_t active_v_resolution;
  uint32_t total_h_resolution;
  uint32_t total_v_resolution;
  uint32_t pixel_clk;
  uint32_t vrr_frequency;
  uint32_t qms_vrr;
  uint32_t m_const;
  uint32_t next_tfr;
  uint32_t base_refresh_rate;
};
struct hdmi_audio_info {
  uint32_t n;
  uint32_t cts;
  uint32_t layout_value;
  uint32_t channel_status;
};
// The single status byte is followed by three padding bytes, because tmds_clk needs a multiple of
// four. The group therefore takes 8 bytes, not 5.
struct hdmi_phy_info {
  uint8_t status;
  uint32_t tmds_clk;
};
// The widest field is 16 bits, so the group is aligned to two bytes and takes 26: 25 bytes of
// fields and one of padding.
struct hdmi_hdcp14_info {
  uint8_t enc_en;
  uint8_t status;
  // This and the two key selection vectors are raw bytes, not text: a zero byte among them is
  // ordinary data and does not end them.
  uint8_t an[8];
  uint8_t aksv[5];
  uint8_t bksv[5];
  uint16_t ri;
  // One padding byte follows, at offset 247, so that b_status starts on an even offset.
  uint8_t b_caps;
  uint16_t b_status;
};
// Two single bytes at 250 and 251. They bring the offset to 252, a multiple of four, so the next
// group starts without a gap.
struct hdmi_hdcp22_info {
  uint8_t enc_en;
  uint8_t status;
};
// The group mixes bytes, text and 32-bit fields, so it has two gaps: three bytes after
// scrambling_enable and two after scrambling_status. From clock_detecded on, the 32-bit fields
// follow each other without padding. The whole group takes 100 bytes.
struct hdmi_scdc_info {
  uint8_t scrambling_enable;
  uint32_t tmds_bit_clock_ratio;
  char scrambling_status[10];
  uint32_t clock_detecded;
  uint32_t ch0_lock;
  uint32_t ch1_lock;
  uint32_t ch2_lock;
  uint32_t lane3_lock;
  uint32_t flt_ready;
  uint32_t rs_correction_counter;
  uint32_t dsc_fail;
  uint32_t error_count;
  uint32_t ch0;
  uint32_t ch1;
  uint32_t ch2;
  uint32_t lane3;
  uint32_t ltp_req;
  uint32_t ln0;
  uint32_t ln1;
  uint32_t frl_rate;
  uint32_t ffe_Level;
  uint32_t frl_start;
  uint32_t flt_update;
};
// Only bytes and character arrays, so nothing is padded and odd starts such as 427 for
// active_aspect are fine. The 212 bytes run from 352 to 564. Putting a wider integer in here would
// raise the alignment of the group and could open gaps.
struct hdmi_avi_infoframe_info {
  char hdmi_colorspace[10];
  char scan_info[20];
  char colorimetry[30];
  char picture_aspect[15];
  char active_aspect[20];
  uint8_t itc;
  char extended_colorimetry[40];
  char quantization_range[10];
  char scling[40];
  uint8_t vic;
  char ycc_quantization_range[10];
  char content_type[10];
  uint8_t pixel_repeat;
  uint8_t top_bar;
  uint8_t bottom_bar;
  uint8_t left_bar;
  uint8_t right_bar;
};
// Three padding bytes follow hdmi_vic and three follow allm, since a 32-bit field comes after
// each. The fields end after 30 bytes, and the compiler rounds the size up to 32 for the
// alignment, so the next group starts at 596, not 594.
struct hdmi_vsif_infoframe_info {
  uint32_t h14b_vsif_ieeeoui;
  uint8_t hdmi_vic;
  uint32_t hf_vsif_ieeeoui;
  uint8_t allm;
  uint32_t hdr10plus_ieeeoui;
  uint32_t cuva_ieeeoui;
  uint32_t qvdv_ieeeoui;
  uint8_t qvdv_signal;
  uint8_t qvdv_low_latency;
};
struct hdmi_spd_infoframe_info {
  char product_description[20];
  char vendor_name[20];
  char source_info[20];
};
// A single byte at 656, which makes the audio group after it start at the odd offset 657. That
// works only because that group holds nothing wider than a byte.
struct hdmi_drm_infoframe_info {
  uint8_t eotf;
};
// 184 bytes with no padding: four single bytes and 180 bytes of text. A 16-bit or 32-bit field
// added here would force an aligned start and move the group.
struct hdmi_audio_infoframe_info {
  uint8_t channels;
  char coding_type[100];
  char sample_size[20];
  char sample_frequency[20];
  char coding_type_ext[40];
  uint8_t channel_allocation;
  uint8_t level_shift_value;
  uint8_t downmix_inhibit;
};
// Ends at 843; one padding byte follows before the 32-bit fields of the reserved group.
struct hdmi_gcp_packet_info {
  uint8_t avmute;
  uint8_t color_depth;
};
// The tail of the record: ten 32-bit values (40 bytes) and ten 20-byte texts (200 bytes). Starting
// at 844, these 240 bytes end at exactly 1084, so the record needs no padding at its end.
struct hdmi_reserved_info {
  uint32_t reserved0;
  uint32_t reserved1;
  uint32_t reserved2;
  uint32_t reserved3;
  uint32_t reserved4;
  uint32_t reserved5;
  uint32_t reserved6;
  uint32_t reserved7;
  uint32_t reserved8;
  uint32_t reserved9;
  char reserved10[20];
  char reserved11[20];
  char reserved12[20];
  char reserved13[20];
  char reserved14[20];
  char reserved15[20];
  char reserved16[20];
  char reserved17[20];
  char reserved18[20];
  char reserved19[20];
};

// The order of the members is the layout shared with the adapter, so groups can't be reordered or
// extended on this side alone. Each group is a plain struct of fixed-size fields without pointers,
// which is what lets the record be exchanged as bytes.
struct hdmi_diagnosis_info {
  uint32_t header;  // the adapter's own; not in the JSON form
  hdmi_basic_info basic_info;
  hdmi_video_info video_info;
  hdmi_audio_info audio_info;
  hdmi_phy_info phy_info;
  hdmi_hdcp14_info hdcp14_info;
  hdmi_hdcp22_info hdcp22_info;
  hdmi_scdc_info scdc_info;
  hdmi_avi_infoframe_info avi_infoframe_info;
  hdmi_vsif_infoframe_info vsif_infoframe_info;
  hdmi_spd_infoframe_info spd_infoframe_info;
  hdmi_drm_infoframe_info drm_infoframe_info;
  hdmi_audio_infoframe_info audio_infoframe_info;
  hdmi_gcp_packet_info gcp_packet_info;
  hdmi_reserved_info reserved_info;
};

// Stops the build when a field leaves its offset. The offset counts from the start of the whole
// record, so a change in one group also trips the checks of the groups it pushes along. The
// failing field is named through #field, as in "basic_info.hpd moved".
#define HDMI_DIAGNOSIS_AT(field, offset) \
  static_assert(offsetof(hdmi_diagnosis_info, field) == (offset), #field " moved")
// Covers what the offsets can't: the length of the last field and anything added behind it.
// reserved19 starts at 1064 and has 20 bytes, which gives 1084.
static_assert(sizeof(hdmi_diagnosis_info) == 1084, "hdmi_diagnosis_info is 1084 bytes");
HDMI_DIAGNOSIS_AT(header, 0);
HDMI_DIAGNOSIS_AT(basic_info.hpd, 4);
HDMI_DIAGNOSIS_AT(basic_info.rxsense, 5);
HDMI_DIAGNOSIS_AT(basic_info.resolution, 6);
HDMI_DIAGNOSIS_AT(basic_info.colorspace, 26);
HDMI_DIAGNOSIS_AT(basic_info.color_depth, 36);
HDMI_DIAGNOSIS_AT(basic_info.colorimetry, 37);
HDMI_DIAGNOSIS_AT(basic_info.audio_type, 77);
HDMI_DIAGNOSIS_AT(basic_info.hdmi_mode, 117);
HDMI_DIAGNOSIS_AT(basic_info.hdr_status, 118);
HDMI_DIAGNOSIS_AT(basic_info.vrr, 148);
// 160 and not 158: the gap after the last text of the basic group is part of the agreed layout.
HDMI_DIAGNOSIS_AT(video_info.active_h_resolution, 160);
HDMI_DIAGNOSIS_AT(video_info.active_v_resolution, 164);
HDMI_DIAGNOSIS_AT(video_info.total_h_resolution, 168);
HDMI_DIAGNOSIS_AT(video_info.total_v_resolution, 172);
HDMI_DIAGNOSIS_AT(video_info.pixel_clk, 176);
HDMI_DIAGNOSIS_AT(video_info.vrr_frequency, 180);
HDMI_DIAGNOSIS_AT(video_info.qms_vrr, 184);
HDMI_DIAGNOSIS_AT(video_info.m_const, 188);
HDMI_DIAGNOSIS_AT(video_info.next_tfr, 192);
HDMI_DIAGNOSIS_AT(video_info.base_refresh_rate, 196);
HDMI_DIAGNOSIS_AT(audio_info.n, 200);
HDMI_DIAGNOSIS_AT(audio_info.cts, 204);
HDMI_DIAGNOSIS_AT(audio_info.layout_value, 208);
HDMI_DIAGNOSIS_AT(audio_info.channel_status, 212);
HDMI_DIAGNOSIS_AT(phy_info.status, 216);
HDMI_DIAGNOSIS_AT(phy_info.tmds_clk, 220);
HDMI_DIAGNOSIS_AT(hdcp14_info.enc_en, 224);
HDMI_DIAGNOSIS_AT(hdcp14_info.status, 225);
HDMI_DIAGNOSIS_AT(hdcp14_info.an, 226);
HDMI_DIAGNOSIS_AT(hdcp14_info.aksv, 234);
HDMI_DIAGNOSIS_AT(hdcp14_info.bksv, 239);
HDMI_DIAGNOSIS_AT(hdcp14_info.ri, 244);
HDMI_DIAGNOSIS_AT(hdcp14_info.b_caps, 246);
HDMI_DIAGNOSIS_AT(hdcp14_info.b_status, 248);
HDMI_DIAGNOSIS_AT(hdcp22_info.enc_en, 250);
HDMI_DIAGNOSIS_AT(hdcp22_info.status, 251);
HDMI_DIAGNOSIS_AT(scdc_info.scrambling_enable, 252);
// The byte before it is at 252, so this offset proves the three bytes of padding.
HDMI_DIAGNOSIS_AT(scdc_info.tmds_bit_clock_ratio, 256);
HDMI_DIAGNOSIS_AT(scdc_info.scrambling_status, 260);
HDMI_DIAGNOSIS_AT(scdc_info.clock_detecded, 272);
HDMI_DIAGNOSIS_AT(scdc_info.ch0_lock, 276);
HDMI_DIAGNOSIS_AT(scdc_info.ch1_lock, 280);
HDMI_DIAGNOSIS_AT(scdc_info.ch2_lock, 284);
HDMI_DIAGNOSIS_AT(scdc_info.lane3_lock, 288);
HDMI_DIAGNOSIS_AT(scdc_info.flt_ready, 292);
HDMI_DIAGNOSIS_AT(scdc_info.rs_correction_counter, 296);
HDMI_DIAGNOSIS_AT(scdc_info.dsc_fail, 300);
HDMI_DIAGNOSIS_AT(scdc_info.error_count, 304);
HDMI_DIAGNOSIS_AT(scdc_info.ch0, 308);
HDMI_DIAGNOSIS_AT(scdc_info.ch1, 312);
HDMI_DIAGNOSIS_AT(scdc_info.ch2, 316);
HDMI_DIAGNOSIS_AT(scdc_info.lane3, 320);
HDMI_DIAGNOSIS_AT(scdc_info.ltp_req, 324);
HDMI_DIAGNOSIS_AT(scdc_info.ln0, 328);
HDMI_DIAGNOSIS_AT(scdc_info.ln1, 332);
HDMI_DIAGNOSIS_AT(scdc_info.frl_rate, 336);
HDMI_DIAGNOSIS_AT(scdc_info.ffe_Level, 340);
HDMI_DIAGNOSIS_AT(scdc_info.frl_start, 344);
HDMI_DIAGNOSIS_AT(scdc_info.flt_update, 348);
HDMI_DIAGNOSIS_AT(avi_infoframe_info.hdmi_colorspace, 352);
HDMI_DIAGNOSIS_AT(avi_infoframe_info.scan_info, 362);
HDMI_DIAGNOSIS_AT(avi_infoframe_info.colorimetry, 382);
HDMI_DIAGNOSIS_AT(avi_infoframe_info.picture_aspect, 412);
HDMI_DIAGNOSIS_AT(avi_infoframe_info.active_aspect, 427);
HDMI_DIAGNOSIS_AT(avi_infoframe_info.itc, 447);
HDMI_DIAGNOSIS_AT(avi_infoframe_info.extended_colorimetry, 448);
HDMI_DIAGNOSIS_AT(avi_infoframe_info.quantization_range, 488);
HDMI_DIAGNOSIS_AT(avi_infoframe_info.scling, 498);
HDMI_DIAGNOSIS_AT(avi_infoframe_info.vic, 538);
HDMI_DIAGNOSIS_AT(avi_infoframe_info.ycc_quantization_range, 539);
HDMI_DIAGNOSIS_AT(avi_infoframe_info.content_type, 549);
HDMI_DIAGNOSIS_AT(avi_infoframe_info.pixel_repeat, 559);
HDMI_DIAGNOSIS_AT(avi_infoframe_info.top_bar, 560);
HDMI_DIAGNOSIS_AT(avi_infoframe_info.bottom_bar, 561);
HDMI_DIAGNOSIS_AT(avi_infoframe_info.left_bar, 562);
HDMI_DIAGNOSIS_AT(avi_infoframe_info.right_bar, 563);
HDMI_DIAGNOSIS_AT(vsif_infoframe_info.h14b_vsif_ieeeoui, 564);
HDMI_DIAGNOSIS_AT(vsif_infoframe_info.hdmi_vic, 568);
HDMI_DIAGNOSIS_AT(vsif_infoframe_info.hf_vsif_ieeeoui, 572);
HDMI_DIAGNOSIS_AT(vsif_infoframe_info.allm, 576);
HDMI_DIAGNOSIS_AT(vsif_infoframe_info.hdr10plus_ieeeoui, 580);
HDMI_DIAGNOSIS_AT(vsif_infoframe_info.cuva_ieeeoui, 584);
HDMI_DIAGNOSIS_AT(vsif_infoframe_info.qvdv_ieeeoui, 588);
HDMI_DIAGNOSIS_AT(vsif_infoframe_info.qvdv_signal, 592);
HDMI_DIAGNOSIS_AT(vsif_infoframe_info.qvdv_low_latency, 593);
HDMI_DIAGNOSIS_AT(spd_infoframe_info.product_description, 596);
HDMI_DIAGNOSIS_AT(spd_infoframe_info.vendor_name, 616);
HDMI_DIAGNOSIS_AT(spd_infoframe_info.source_info, 636);
HDMI_DIAGNOSIS_AT(drm_infoframe_info.eotf, 656);
HDMI_DIAGNOSIS_AT(audio_infoframe_info.channels, 657);
HDMI_DIAGNOSIS_AT(audio_infoframe_info.coding_type, 658);
HDMI_DIAGNOSIS_AT(audio_infoframe_info.sample_size, 758);
HDMI_DIAGNOSIS_AT(audio_infoframe_info.sample_frequency, 778);
HDMI_DIAGNOSIS_AT(audio_infoframe_info.coding_type_ext, 798);
HDMI_DIAGNOSIS_AT(audio_infoframe_info.channel_allocation, 838);
HDMI_DIAGNOSIS_AT(audio_infoframe_info.level_shift_value, 839);
HDMI_DIAGNOSIS_AT(audio_infoframe_info.downmix_inhibit, 840);
HDMI_DIAGNOSIS_AT(gcp_packet_info.avmute, 841);
HDMI_DIAGNOSIS_AT(gcp_packet_info.color_depth, 842);
// 844 and not 843, for the alignment of a 32-bit field.
HDMI_DIAGNOSIS_AT(reserved_info.reserved0, 844);
HDMI_DIAGNOSIS_AT(reserved_info.reserved1, 848);
HDMI_DIAGNOSIS_AT(reserved_info.reserved2, 852);
HDMI_DIAGNOSIS_AT(reserved_info.reserved3, 856);
HDMI_DIAGNOSIS_AT(reserved_info.reserved4, 860);
HDMI_DIAGNOSIS_AT(reserved_info.reserved5, 864);
HDMI_DIAGNOSIS_AT(reserved_info.reserved6, 868);
HDMI_DIAGNOSIS_AT(reserved_info.reserved7, 872);
HDMI_DIAGNOSIS_AT(reserved_info.reserved8, 876);
HDMI_DIAGNOSIS_AT(reserved_info.reserved9, 880);
HDMI_DIAGNOSIS_AT(reserved_info.reserved10, 884);
HDMI_DIAGNOSIS_AT(reserved_info.reserved11, 904);
HDMI_DIAGNOSIS_AT(reserved_info.reserved12, 924);
HDMI_DIAGNOSIS_AT(reserved_info.reserved13, 944);
HDMI_DIAGNOSIS_AT(reserved_info.reserved14, 964);
HDMI_DIAGNOSIS_AT(reserved_info.reserved15, 984);
HDMI_DIAGNOSIS_AT(reserved_info.reserved16, 1004);
HDMI_DIAGNOSIS_AT(reserved_info.reserved17, 1024);
HDMI_DIAGNOSIS_AT(reserved_info.reserved18, 1044);
HDMI_DIAGNOSIS_AT(reserved_info.reserved19, 1064);
#undef HDMI_DIAGNOSIS_AT

namespace palvo {

// False (out untouched) unless `in` is an object with "name" (text),
// "dpiX", "dpiY", "pixelW", "pixelH" and "refreshRate" (numbers), and every
// member present, "groupId" included, has its field's kind.
bool Json2DisplayMode(const Json::Value& in, DisplayModeInfo& out);
// Sets the seven keys on `out`, which becomes an object. Always true.
bool DisplayMode2Json(const DisplayModeInfo& in, Json::Value& out);
// Writes every converted field; a missing group or key, or one of the wrong
// kind (logged once), reads as 0 or the empty text. Offset 0 and padding are
// left as they were. Always true.
bool Json2HdmiDiagnosisInfo(const Json::Value& in, hdmi_diagnosis_info* out);
// The 14 groups on `out`. Always true.
bool HdmiDiagnosisInfo2Json(const hdmi_diagnosis_info* in, Json::Value& out);
// The value as text, with the JSON library's stream writer defaults.
std::string JsonValue2String(const Json::Value& value);
// Parses with the JSON library's reader defaults; text after the first
// value is ignored. False for text the reader refuses, or nests deeper than
// its stack limit allows.
bool String2JsonValue(const std::string& text, Json::Value& out);

}  // namespace palvo
