// Test-only driver of the HDR10 plug-in: loads brunelox over the kernel shim
// and the fake media driver and plays a frame script from stdin, writing each
// frame's 214 words and the kernel log lines it printed, for the model
// comparison (model_test.py). `hdr10_driver --checksum` prints the checksum
// of the stand-in driver's fixed frame instead (the test VM compares it);
// `hdr10_driver --checksum 2` plays the model-0 frame, then with soft_clip_en
// 1 the model-2 frame, and prints the second frame's checksum.
//
// Script lines:
//   set <word>=<value>...   block words by name; eotf=pq|none,
//                           base=identity|s|none|<13 comma-separated points>,
//                           force=standin|none (the force curve's three tables),
//                           top_node=<10 comma-separated nodes> (with force=standin)
//   soft_clip_en <n>        the soft_clip_en parameter
//   debug <n>               the hdr10_tmo_debug parameter
//   frame <128 bins|-> <64 bins|->   one hook call ("-": a NULL histogram)
//   frame_null_block        one hook call with a NULL block
// Output per frame: "out <214 words>", "shift <ogain_shift>", "log <line>"...
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "torvane/kmedia.h"
#include "torvane/kshim.h"

extern "C" {
#include "hdr10_tmo.h"
#include "tvn_media_hdr10.h"
}

namespace {

namespace kshim = torvane::kshim;
using torvane::kmedia::FakeMediaDriver;
using torvane::kmedia::TmoOut;

// Read-only master of the "s" curve. Play copies it into g_base_s, because the block is given a
// pointer to writable storage.
constexpr int32_t kBaseS[TMO_BASE_CURVE_NUM] = {0,   112, 240, 376, 512, 584, 652,
                                                718, 782, 844, 904, 962, 1024};
// These three arrays are static because the block keeps plain pointers to them from one script
// line to the next.
int32_t g_base_s[TMO_BASE_CURVE_NUM];
// ParseCurve fills this in place, so a second custom list changes the points a block already
// pointing here sees.
int32_t g_base_custom[TMO_BASE_CURVE_NUM];
// Values stay from line to line: a top_node list with fewer than ten numbers leaves the remaining
// entries as they were.
int32_t g_top_node[10];

// True when the text holds exactly TMO_BASE_CURVE_NUM numbers. Text without a comma is turned away
// first, so a word such as "none" does not reach std::stol, which would throw on it.
bool ParseCurve(const std::string& text, int32_t* curve) {
  if (text.find(',') == std::string::npos) return false;
  std::istringstream in(text);
  std::string v;
  int n = 0;
  while (std::getline(in, v, ',')) {
    // Tested before the store, so one value too many ends the parse instead of writing past the
    // array.
    if (n == TMO_BASE_CURVE_NUM) return false;
    curve[n++] = static_cast<int32_t>(std::stol(v));
  }
  // A list that is too short fails here, after its values have already overwritten the first
  // points of curve.
  return n == TMO_BASE_CURVE_NUM;
}

// Maps a script name to the address of that word in b, or nullptr for an unknown name. The map is
// rebuilt on every call because its pointers belong to the block passed in. The block's table
// pointers are not listed; Play handles those keys before it asks here.
int32_t* Word(tmo_param_block& b, const std::string& name) {
// Makes the key from the field's own name, so the two cannot drift apart.
#define W(f) {#f, &b.f}
  std::map<std::string, int32_t*> words = {
      W(tmo_en), W(reg_display_e), W(reg_sb_display_e), W(reg_maxl_margin),
      W(reg_hl_build_th), W(reg_hl_margin), W(reg_fit_maxl_th), W(reg_lum_ref),
      W(reg_sb_lum_ref), W(reg_knee_ratio), W(reg_skip_bin_idx), W(reg_skip_bin_cnt),
      W(reg_hl_gap_th0), W(reg_hl_gap_th1), W(reg_hl_disp_ratio), W(reg_avg_margin),
      W(reg_hl_avg_mix), W(reg_knee_w0), W(reg_knee_w1), W(reg_knee_w2),
      W(reg_knee_w3), W(reg_sb_knee_w0), W(reg_sb_knee_w1), W(reg_sb_knee_w2),
      W(reg_sb_knee_w3), W(reg_sparse_cnt), W(reg_hl_gap_th2), W(reg_hl_margin1),
      W(reg_hl_margin2), W(reg_hl_gap_th3), W(reg_middle_a_th), W(reg_middle_a),
      W(reg_sb_middle_a), W(reg_middle_a_adj), W(reg_middle_s_up), W(reg_middle_s),
      W(reg_low_s), W(reg_sb_low_s), W(reg_high_s_mode), W(reg_ogain_16bit),
      W(reg_top_s), W(reg_high_s), W(reg_top_dn_div), W(reg_top_up_num),
      W(soft_clip_mode), W(soft_clip_knee), W(soft_clip_gamma_lo), W(soft_clip_gamma_hi),
      W(force_hl_ratio), W(cgain_slope), W(reg_fit_avg_ratio), W(tmo_alpha),
      W(tmo_model), W(force_gain_scale), W(force_clip_default), W(force_override_en),
      W(force_override_idx), W(force_override_val), W(force_post_en), W(force_post_scale),
      W(force_clip_idx0), W(force_clip_idx1), W(force_clip_idx2), W(force_clip_en),
      W(avg_lum_th0), W(avg_lum_th1), W(avg_lum_th2), W(avg_lum_alpha0),
      W(avg_lum_alpha1), W(avg_lum_alpha2), W(avg_lum_alpha3), W(force_top_en),
      W(tmo_sc_alpha), W(tmo_sc_hist_th), W(tmo_sc_maxl_th), W(tmo_sp_th),
      W(sp_dark_lum_th), W(sc_lum_th_lo), W(sc_lum_th_hi), W(sp1_hold_lum_th),
      W(sp2_hold_lum_th), W(hist_hsize), W(hist_vsize), W(ogain_shift),
      W(hdr_hist_sel),
  };
#undef W
  auto it = words.find(name);
  return it == words.end() ? nullptr : it->second;
}

// The result is the process exit status: 0 when the load and the calls worked and the driver
// recorded no fault. With model2 the second call overwrites out, so the printed checksum covers
// the second frame alone.
int Checksum(bool model2) {
  tmo_param_block block{};
  FakeMediaDriver driver(&block);
  kshim::Reset();
  if (driver.Load("brunelox") != 0) return 1;
  uint32_t hist[TMO_HDR_HIST_NUM];
  uint16_t vpp[TMO_VPP_HIST_NUM];
  tvn_media_hdr10_fixed_frame(&block, hist, vpp);
  TmoOut out;
  if (!driver.CallHdr10(out, hist, vpp)) return 1;
  // The module stays loaded between the two calls, so whatever it keeps from the first frame is
  // still there for the second. The parameter is changed between them, which leaves the first
  // frame at the setting it had after the load.
  if (model2) {
    kshim::SetParam("brunelox", "soft_clip_en", "1");
    tvn_media_hdr10_model2_frame(&block, hist, vpp);
    if (!driver.CallHdr10(out, hist, vpp)) return 1;
  }
  driver.Unload("brunelox");
  std::printf("%08x\n", tvn_media_hdr10_checksum(out.data()));
  // The checksum is printed even when a fault was recorded; the exit status is what tells the two
  // cases apart.
  return driver.Faults().empty() ? 0 : 1;
}

// Reads one histogram from the line and leaves the stream just behind it, so the next call starts
// at the next histogram. A "-" uses up a single token, sets null and leaves v as n zeros.
bool ReadCounts(std::istringstream& in, int n, std::vector<uint32_t>& v, bool& null) {
  std::string first;
  in >> first;
  // The first token is read as text because it may be "-"; it is turned into a number further
  // down, which is why the loop starts at 1.
  null = first == "-";
  v.assign(n, 0);
  if (null) return true;
  v[0] = std::stoul(first);
  for (int i = 1; i < n; i++)
    if (!(in >> v[i])) return false;
  return true;
}

// One block serves the whole script, so words, tables and parameters set on one line hold for
// later frames until changed. Exit status: 1 for a failed load, 2 for a bad script line, 3 when
// the hook was not called, 4 for recorded driver faults, otherwise 0.
int Play() {
  std::memcpy(g_base_s, kBaseS, sizeof g_base_s);
  tmo_param_block block{};
  FakeMediaDriver driver(&block);
  kshim::Reset();
  if (driver.Load("brunelox") != 0) return 1;
  // Drops the lines printed while loading, which would otherwise appear as log output of the first
  // frame.
  kshim::ClearLog();
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    if (cmd == "set") {
      std::string kv;
      while (in >> kv) {
        auto eq = kv.find('=');
        std::string k = kv.substr(0, eq), v = kv.substr(eq + 1);
        if (k == "eotf") {
          // Values other than "pq" clear the pointer, not just "none".
          block.eotf_lut = v == "pq" ? tvn_media_pq_eotf : nullptr;
        } else if (k == "base") {
          // The names are tested first, so ParseCurve, which writes g_base_custom, runs just for
          // other text. Both "none" and a malformed list end as a null curve.
          block.base_curve = v == "identity"                ? tvn_media_base_curve
                             : v == "s"                       ? g_base_s
                             : ParseCurve(v, g_base_custom) ? g_base_custom
                                                              : nullptr;
        } else if (k == "force") {
          // The three tables are switched together. This also replaces node values given earlier,
          // so top_node has to come after force=standin on the line or in the script.
          bool on = v == "standin";
          block.force_top_node = on ? tvn_media_force_top_node : nullptr;
          block.force_top_scale = on ? tvn_media_force_top_scale : nullptr;
          block.force_clip_table = on ? tvn_media_force_clip_table : nullptr;
        } else if (k == "top_node") {
          std::istringstream nodes(v);
          std::string n;
          for (int i = 0; i < 10 && std::getline(nodes, n, ','); i++)
            g_top_node[i] = static_cast<int32_t>(std::stol(n));
          // Swaps the node table alone; the scale and clip tables stay as the last force setting
          // left them.
          block.force_top_node = g_top_node;
        } else if (int32_t* w = Word(block, k)) {
          *w = static_cast<int32_t>(std::stol(v));
        } else {
          std::fprintf(stderr, "unknown word %s\n", k.c_str());
          return 2;
        }
      }
    } else if (cmd == "soft_clip_en") {
      std::string n;
      in >> n;
      kshim::SetParam("brunelox", "soft_clip_en", n);
    } else if (cmd == "debug") {
      std::string n;
      in >> n;
      kshim::SetParam("brunelox", "hdr10_tmo_debug", n);
    } else if (cmd == "frame" || cmd == "frame_null_block") {
      std::vector<uint32_t> hist, vpp32;
      bool null_hist = false, null_vpp = false;
      // Both reads share one stream, so the HDR histogram must be read before the VPP one; a
      // failure in the first skips the second.
      if (cmd == "frame" &&
          (!ReadCounts(in, TMO_HDR_HIST_NUM, hist, null_hist) ||
           !ReadCounts(in, TMO_VPP_HIST_NUM, vpp32, null_vpp))) {
        std::fprintf(stderr, "short frame line\n");
        return 2;
      }
      // Counts are parsed as 32-bit numbers and narrowed to the 16 bits the hook takes, so 65535
      // passes unchanged while 65536 becomes 0.
      std::vector<uint16_t> vpp(vpp32.begin(), vpp32.end());
      TmoOut out;
      // With -7 as the last argument, words the hook leaves alone show up as -7 in the output. The
      // null-block form reads no histograms from the line.
      bool called = cmd == "frame"
                        ? driver.CallHdr10(out, null_hist ? nullptr : hist.data(),
                                           null_vpp ? nullptr : vpp.data(), -7)
                        : driver.CallHdr10With(nullptr, out, nullptr, nullptr, -7);
      if (!called) return 3;
      std::cout << "out";
      for (int32_t w : out) std::cout << ' ' << w;
      // Read after the call because the hook may change it: a shift of 0 comes back as 6.
      std::cout << "\nshift " << block.ogain_shift << '\n';
      // No newline is added here, since the logged text carries its own.
      for (const auto& l : kshim::Log()) std::cout << "log " << l.text;
      // Cleared after printing, so the next frame reports just the lines logged since this one.
      kshim::ClearLog();
    } else if (!cmd.empty()) {
      std::fprintf(stderr, "unknown command %s\n", cmd.c_str());
      return 2;
    }
  }
  driver.Unload("brunelox");
  // Looked at after the unload, so that faults found while unloading are reported too.
  for (const auto& f : driver.Faults()) std::fprintf(stderr, "driver rule broken: %s\n", f.c_str());
  return driver.Faults().empty() ? 0 : 4;
}

}  // namespace

// `hdr10_driver --helpers`: the fixed-point helpers and tables of the C for
// the formula checks. Lines "pqoetf X", "log2 X N B", "exp2 X N C" each print
// the result; "tables" prints one line per table: its name and values.
static int Helpers() {
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    if (cmd == "pqoetf") {
      long long x;
      in >> x;
      std::printf("%lld\n", static_cast<long long>(pqoetf(x)));
    } else if (cmd == "log2") {
      unsigned long long x;
      // Read as int because extracting into a u8 or s8 would take one character, not a number; the
      // casts to the narrow types follow in the call.
      int n, b;
      in >> x >> n >> b;
      std::printf("%lld\n", static_cast<long long>(fixed_log2(x, static_cast<u8>(n), static_cast<u8>(b))));
    } else if (cmd == "exp2") {
      unsigned long x;
      int n, c;
      in >> x >> n >> c;
      std::printf("%llu\n", static_cast<unsigned long long>(fixed_exp2_16(
                                static_cast<u32>(x), static_cast<u8>(n), static_cast<s8>(c))));
    } else if (cmd == "tables") {
      // Generic in the pointer type, so tables of different element types share one printer; the
      // values are widened to long long to fit one format.
      auto print = [](const char* name, auto* v, int n) {
        std::printf("%s", name);
        for (int i = 0; i < n; i++) std::printf(" %lld", static_cast<long long>(v[i]));
        std::printf("\n");
      };
      print("ox_e", ox_e, TMO_OGAIN_NUM);
      print("pow_lut", pow_lut, 33);
      print("soft_curve", soft_curve, 101);
      print("force_ootf_lut4", force_ootf_lut4, TMO_OGAIN_NUM);
      print("force_ootf_lut_fst_frame", force_ootf_lut_fst_frame, TMO_OGAIN_NUM);
      print("force_ootf_lut_fst_frame_1000nit", force_ootf_lut_fst_frame_1000nit, TMO_OGAIN_NUM);
      print("force_ootf_lut_special_pat_2", force_ootf_lut_special_pat_2, TMO_OGAIN_NUM);
      print("force_ootf_lut_fst_frame_wht_clp_80", force_ootf_lut_fst_frame_wht_clp_80, TMO_OGAIN_NUM);
    } else if (!cmd.empty()) {
      std::fprintf(stderr, "unknown command %s\n", cmd.c_str());
      return 2;
    }
  }
  return 0;
}

int main(int argc, char** argv) {
  // Options are recognised in the first argument alone, and anything else falls through to the
  // script player. After --checksum, a second argument other than exactly "2" gives the fixed
  // frame.
  if (argc > 1 && std::strcmp(argv[1], "--helpers") == 0) return Helpers();
  if (argc > 1 && std::strcmp(argv[1], "--checksum") == 0)
    return Checksum(argc > 2 && std::strcmp(argv[2], "2") == 0);
  return Play();
}
