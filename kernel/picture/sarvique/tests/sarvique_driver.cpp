// Test-only driver of sarvique: loads the module over the kernel shim and the
// fake media driver and plays a script from stdin through the blocks' stored
// pointers and hooks, printing after each call the outputs, debug values and
// the states carried between frames, for the model comparison
// (model/model_test.py). `sarvique_driver --checksum` prints the checksums of
// the stand-in driver's fixed inputs instead (the test VM compares them).
//
// Script lines (lists are comma-separated):
//   p <word>=<value>...        param_for_dnlp words
//   ble <6 values>             ble_whe_par
//   mod <name>=<value>...      module parameters, through the parameter interface
//   table <index> <values>     a tunable table, through the block's table of tables
//   rbase <n> | menu <n>       the input words rbase and menu_chg_en
//   frame <total> <luma_sum> <65 words> [refresh]   the histogram, then the hooks
//   lcset <name>=<value>...    the local-contrast block's driver integers
//   lcnodes <pos1> <pos2> <7 tune> <6 nodes> <16 bins>
//   lciir <rows> <cols> <mode> <580 nodes> <17-word block histograms>
//   fm <width> <height> <4 counts of meter 0> <4 counts of meter 1>
// Output lines: "dnlp", "nodes", "lc" and "fm", each a list of name=values.
#include <algorithm>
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
#include "sarvique.h"
#include "tvn_media_dnlp.h"
}

namespace {

namespace kshim = torvane::kshim;
using torvane::kmedia::FakeMediaDriver;
using torvane::kmedia::ServePictureBlocks;

// Splits at each comma and parses every piece with std::stoll, so "3,-1" gives {3, -1}. Empty text
// gives an empty vector and one trailing comma adds nothing, while a piece that does not begin
// with a number throws, and nothing in the callers catches it.
std::vector<long long> List(const std::string& text) {
  std::vector<long long> v;
  std::istringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) v.push_back(std::stoll(item));
  return v;
}

// Writes " name=v0,v1,..." with a leading space, so calls can be chained after a bare word that
// opens the line. With n at 0 only " name=" comes out.
template <typename T>
void Put(std::ostream& out, const char* name, const T* v, size_t n) {
  out << ' ' << name << '=';
  // The cast makes 8-bit element types print as numbers; a stream would otherwise write them as
  // characters.
  for (size_t i = 0; i < n; i++) out << (i ? "," : "") << static_cast<long long>(v[i]);
}

// Single-value form of the above, picked by its argument count.
template <typename T>
void Put(std::ostream& out, const char* name, T v) {
  out << ' ' << name << '=' << static_cast<long long>(v);
}

// The driver's side of the three blocks.
struct Driver {
  // The three blocks start zeroed. The constructor then fills in the pointers that the driver side
  // owns, and the module's own entries are read only after loading.
  dnlp_hook_block dnlp{};
  lc_hook_block lc{};
  fmeter_hook_block fm{};
  uint8_t flag = 1;
  // The block holds pointers to the values in this map. That works because std::map never moves a
  // value when other keys are added; a container that relocates its elements would leave the
  // pointers dangling.
  std::map<std::string, s32> lc_int;
  s32 lc_curve[LC_CURVE_WORDS]{};
  s32 lc_curve_pre[LC_CURVE_WORDS]{};
  s64 iir_acc[LC_BLOCK_MAX * LC_NODE_WORDS]{};
  s32 tune[7]{};
  fmeter_counts counts{};
  int fm_dbg = 0;

  // Points the blocks at members of this same object, so a Driver must stay where it was built: a
  // copy's blocks would still refer to the original's storage.
  Driver() {
    // Must stay in the same order as slots below, since the two are paired by index alone. Index
    // 15 is lc_dbg_pos2 and index 16 is lc_dbg_pos1 in both lists.
    const char* names[] = {"iir_shift",    "osd_below_st", "osd_below_ed",    "osd_above_st",
                           "osd_above_ed", "osd_cnt_th",   "osd_hold_en",     "osd_hold_sec",
                           "scene_change_th", "alpha_norm", "alpha_osd",      "osd_bin_th",
                           "lc_dbg_level", "lc_dbg_flag",  "lc_dbg_pos_en",   "lc_dbg_pos2",
                           "lc_dbg_pos1",  "reserved",     "curve_iir_en"};
    for (const char* n : names) lc_int[n] = 0;
    s32** slots[] = {&lc.iir_shift,    &lc.osd_below_st,  &lc.osd_below_ed,  &lc.osd_above_st,
                     &lc.osd_above_ed, &lc.osd_cnt_th,    &lc.osd_hold_en,   &lc.osd_hold_sec,
                     &lc.scene_change_th, &lc.alpha_norm, &lc.alpha_osd,     &lc.osd_bin_th,
                     &lc.lc_dbg_level, &lc.lc_dbg_flag,   &lc.lc_dbg_pos_en, &lc.lc_dbg_pos2,
                     &lc.lc_dbg_pos1,  &lc.reserved,      &lc.curve_iir_en};
    // For i = 0 this stores the address of lc_int["iir_shift"] in lc.iir_shift. A name missing
    // from the list above would leave its pointer null.
    for (size_t i = 0; i < sizeof(slots) / sizeof(slots[0]); i++) *slots[i] = &lc_int[names[i]];
    lc.lc_curve = lc_curve;
    lc.lc_curve_pre = lc_curve_pre;
    lc.iir_acc = iir_acc;
    lc.tune_param = tune;
    fm.fm_cnt = &counts;
    fm.fm_dbg_level = &fm_dbg;
    dnlp.dnlp_drv_flag = &flag;
  }
};

// Reads the module's variables directly instead of going through the hook block, so it is valid
// only while the module's state is that of the frame just run. The labels are the keys of the
// output line and do not always match the variable names: "clahe_state", for instance, prints
// pre_clash_curve.
void DumpDnlp(std::ostream& out) {
  out << "dnlp";
  Put(out, "tgt", ve_dnlp_tgt, DNLP_CURVE_NUM);
  Put(out, "tgt10", ve_dnlp_tgt_10b, DNLP_CURVE_NUM);
  Put(out, "hist", pre_0_gamma, DNLP_CURVE_NUM);
  // Scattered scalars are gathered in a temporary vector to print as one list. The temporary lives
  // until the end of the full expression, so data() stays valid throughout the call, and the count
  // after it must equal the number of items.
  Put(out, "ro", std::vector<s32>{ro_luma_avg4, ro_var_d8, ro_scurv_gain, ro_blk_wht_ext0,
                                 ro_blk_wht_ext1, ro_dnlp_brightness}
                      .data(),
      6);
  Put(out, "scn_chg", dnlp_scn_chg);
  Put(out, "bld_lvl", dnlp_bld_lvl);
  Put(out, "param_chg", param_for_dnlp[DNLP_PARAM_CHG]);
  Put(out, "menu_chg_en", menu_chg_en);
  Put(out, "printk", dnlp_printk);
  Put(out, "mirrors",
      std::vector<int>{NORM, scn_chg_th, single_bin_bw, single_bin_method, clahe_method, BLE_en,
                       step_Th, IIR_step_mux, ve_hist_cur_gain, ve_hist_cur_gain_precise,
                       c_hist_gain_base, s_hist_gain_base, FBASE, dnlp_final_mvreflsh}
          .data(),
      14);
  Put(out, "gmscurve", gmscurve, DNLP_CURVE_NUM);
  Put(out, "clash_curve", clash_curve, DNLP_CURVE_NUM);
  Put(out, "clsh_scvbld", clsh_scvbld, DNLP_CURVE_NUM);
  Put(out, "blkwht_ebld", blkwht_ebld, DNLP_CURVE_NUM);
  Put(out, "pst", pst_0_gamma, DNLP_CURVE_NUM);
  Put(out, "pst10", pst_0_gamma_10b, DNLP_CURVE_NUM);
  Put(out, "adj64", adj_curve_64, DNLP_CURVE_NUM);
  Put(out, "tmp_sum", tmp_sum, 7);
  Put(out, "hist_state", hist_state, DNLP_CURVE_NUM);
  Put(out, "pre_brightness", pre_brightness);
  Put(out, "pre_luma_avg4", pre_luma_avg4);
  Put(out, "tLumAvg", tLumAvg, 8);
  Put(out, "tAvgDif", tAvgDif, 8);
  Put(out, "HstDif", HstDif, 8);
  Put(out, "ScnDif", ScnDif, 8);
  Put(out, "tmaxbin", tmaxbin, 8);
  Put(out, "tmaxbin_index", tmaxbin_index, 8);
  Put(out, "pre_ihst_norm", pre_ihst_norm, DNLP_HIST_NUM);
  Put(out, "pre_scurve", pre_scurve, DNLP_CURVE_NUM);
  Put(out, "clahe_state", pre_clash_curve, DNLP_CURVE_NUM);
  Put(out, "pre_bwext", pre_blk_wht_ext, 2);
  Put(out, "blend_state", pre_clsh_scvbld, DNLP_CURVE_NUM);
  Put(out, "bwext_curv", bwext_curv, DNLP_CURVE_NUM);
  out << '\n';
}

// Serves the blocks before loading and withdraws them before d goes out of scope. The exit status
// is 0 only if the load succeeded and the fake driver recorded no fault.
int Checksum() {
  Driver d;
  ServePictureBlocks(&d.dnlp, &d.lc, &d.fm);
  kshim::Reset();
  FakeMediaDriver driver(nullptr);
  if (driver.Load("sarvique") != 0) return 1;
  static tvn_media_lc_driver lc_driver;
  // Runs while the module is still loaded, because the hooks in the blocks belong to it. The
  // returned object is a temporary that outlives the printf call, so its text can be passed
  // directly.
  std::printf("%s\n", tvn_media_dnlp_run_with(&d.dnlp, &d.lc, &d.fm, &lc_driver).text);
  driver.Unload("sarvique");
  ServePictureBlocks(nullptr, nullptr, nullptr);
  return driver.Faults().empty() ? 0 : 1;
}

// Runs the script against one loaded module and one Driver, so state carries over from line to
// line. Returns 0 on success, 1 if the load fails, 2 on a rejected line and 4 if the fake driver
// recorded faults.
int Play() {
  Driver d;
  ServePictureBlocks(&d.dnlp, &d.lc, &d.fm);
  kshim::Reset();
  FakeMediaDriver driver(nullptr);
  if (driver.Load("sarvique") != 0) return 1;
  // These pointers can be fetched only after Load: d.dnlp began zeroed and the Driver constructor
  // does not set them.
  auto* in = static_cast<struct sarvique_input_param*>(d.dnlp.input);
  auto* rw = static_cast<struct dnlp_dbg_rw_param*>(d.dnlp.rw_tables);
  auto* param = static_cast<s32*>(d.dnlp.param);
  auto* ble = static_cast<s32*>(d.dnlp.ble);
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream ls(line);
    std::string cmd;
    // A blank line leaves cmd empty; it matches no branch and is skipped without error.
    ls >> cmd;
    std::vector<std::string> args;
    // Arguments are split at whitespace, so a comma-separated list must not contain spaces.
    for (std::string a; ls >> a;) args.push_back(a);
    // Hands each name=value pair to set and stops at the first one refused. Pairs before it stay
    // applied.
    auto kv = [&](auto set) {
      for (const auto& a : args) {
        // Only the first '=' separates, so "a=b=c" gives the name "a" and the value "b=c".
        auto eq = a.find('=');
        if (!set(a.substr(0, eq), a.substr(eq + 1))) return false;
      }
      return true;
    };
    bool ok = true;
    if (cmd == "p") {
      ok = kv([&](const std::string& k, const std::string& v) {
        param[std::stoi(k)] = static_cast<s32>(std::stoll(v));
        return true;
      });
    } else if (cmd == "ble") {
      auto v = List(args.at(0));
      // Stops at the shorter of the list and DNLP_BLE_NUM; a short list leaves the remaining words
      // as they were.
      for (size_t i = 0; i < v.size() && i < DNLP_BLE_NUM; i++) ble[i] = static_cast<s32>(v[i]);
    } else if (cmd == "mod") {
      ok = kv([&](const std::string& k, const std::string& v) {
        return kshim::SetParam("sarvique", k, v);
      });
    } else if (cmd == "table") {
      auto v = List(args.at(1));
      s32* t = rw->table[std::stoi(args.at(0))];
      // Writes in place, so a short list changes only the leading entries of the table.
      for (size_t i = 0; i < v.size(); i++) t[i] = static_cast<s32>(v[i]);
    } else if (cmd == "rbase") {
      *in->rbase = std::stoi(args.at(0));
    } else if (cmd == "menu") {
      *in->menu_chg_en = std::stoi(args.at(0)) != 0;
    } else if (cmd == "frame") {
      auto h = List(args.at(2));
      // The histogram and the luma sum must be in the input words before either hook runs. A list
      // shorter than DNLP_CURVE_NUM makes at() throw, and extra values are ignored.
      for (int i = 0; i < DNLP_CURVE_NUM; i++) in->pre_0_gamma[i] = static_cast<u32>(h.at(i));
      *in->ve_dnlp_luma_sum = static_cast<u32>(std::stoll(args.at(1)));
      // The optional refresh comes before the frame hook, so the frame is computed after it and
      // the dump shows the effect of both.
      if (args.size() > 3 && args[3] == "refresh") d.dnlp.refresh();
      d.dnlp.frame(static_cast<unsigned>(std::stoll(args.at(0))));
      DumpDnlp(std::cout);
    } else if (cmd == "lcset") {
      ok = kv([&](const std::string& k, const std::string& v) {
        // Uses find instead of operator[], so a misspelt name is rejected and does not create an
        // entry that no block pointer refers to.
        auto it = d.lc_int.find(k);
        if (it == d.lc_int.end()) return false;
        it->second = static_cast<s32>(std::stoll(v));
        return true;
      });
    } else if (cmd == "lcnodes") {
      auto tune = List(args.at(2)), nodes = List(args.at(3)), hist = List(args.at(4));
      for (int i = 0; i < 7; i++) d.tune[i] = static_cast<s32>(tune.at(i));
      // The hook takes int arrays, so the parsed values are copied. It edits n in place, which is
      // why n is printed afterwards.
      std::vector<int> n(nodes.begin(), nodes.end()), h(hist.begin(), hist.end());
      d.lc.nodes_patch(n.data(), h.data(), std::stoi(args.at(0)), std::stoi(args.at(1)));
      std::cout << "nodes";
      Put(std::cout, "n", n.data(), n.size());
      std::cout << '\n';
    } else if (cmd == "lciir") {
      auto nodes = List(args.at(3)), hist = List(args.at(4));
      std::vector<int> n(nodes.begin(), nodes.end()), h(hist.begin(), hist.end());
      // Brings the nodes to exactly LC_CURVE_WORDS, the count printed below, padding with zeros or
      // cutting the excess.
      n.resize(LC_CURVE_WORDS);
      // Only ever grows the histogram, filling with zeros up to LC_BLOCK_MAX + 1 blocks; a longer
      // list is kept whole. std::max needs its type spelled out because the two sizes may differ
      // in type.
      h.resize(std::max<size_t>(h.size(), (LC_BLOCK_MAX + 1) * LC_HIST_WORDS));
      // Here the histogram comes first and the nodes second, the reverse of nodes_patch.
      d.lc.curve_iir(h.data(), n.data(), std::stoi(args.at(0)), std::stoi(args.at(1)),
                     std::stoi(args.at(2)));
      std::cout << "lc";
      Put(std::cout, "out", n.data(), LC_CURVE_WORDS);
      // These arrays live in d, outside the loop, so one lciir line starts from what the previous
      // one left in them.
      Put(std::cout, "curve", d.lc_curve, LC_CURVE_WORDS);
      Put(std::cout, "pre", d.lc_curve_pre, LC_CURVE_WORDS);
      Put(std::cout, "acc", d.iir_acc, LC_BLOCK_MAX * LC_NODE_WORDS);
      // Passes a two-dimensional array as a flat run of four values, in row order.
      Put(std::cout, "osd_flag", &osd_flag[0][0], 4);
      Put(std::cout, "frm_cnt", osd_frm_cnt, 2);
      Put(std::cout, "scene", cur_scene_change_flag);
      Put(std::cout, "scene_dif", scene_dif, 4);
      Put(std::cout, "frm_dif", frm_dif, 4);
      Put(std::cout, "valid_blk_num", valid_blk_num, 4);
      Put(std::cout, "osd_hist_cnt", osd_hist_cnt);
      Put(std::cout, "dbg_flag", d.lc_int["lc_dbg_flag"]);
      std::cout << '\n';
    } else if (cmd == "fm") {
      auto c = List(args.at(2)), c1 = List(args.at(3));
      for (int i = 0; i < 4; i++) {
        d.counts.fmeter0_hcnt[i] = static_cast<u32>(c.at(i));
        d.counts.fmeter1_hcnt[i] = static_cast<u32>(c1.at(i));
      }
      // Leaves its results in the block's score fields, which are read back below.
      d.fm.score(std::stoi(args.at(0)), std::stoi(args.at(1)));
      std::cout << "fm";
      Put(std::cout, "s", std::vector<long long>{d.fm.fmeter0_score, d.fm.fmeter1_score,
                                                 d.fm.score_digit0, d.fm.score_digit1,
                                                 d.fm.score_digit2, d.fm.score_level}
                             .data(),
          6);
      std::cout << '\n';
    } else if (!cmd.empty()) {
      ok = false;
    }
    if (!ok) {
      // Goes to stderr, so stdout holds nothing but result lines for the comparison.
      std::fprintf(stderr, "bad line: %s\n", line.c_str());
      return 2;
    }
  }
  // The module is unloaded while its blocks are still served, and the faults are read last so that
  // any raised by unloading count too.
  driver.Unload("sarvique");
  ServePictureBlocks(nullptr, nullptr, nullptr);
  for (const auto& f : driver.Faults()) std::fprintf(stderr, "driver rule broken: %s\n", f.c_str());
  return driver.Faults().empty() ? 0 : 4;
}

}  // namespace

// Only a first argument of exactly --checksum selects the checksum run; anything else plays the
// script from stdin.
int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--checksum") == 0) return Checksum();
  return Play();
}
