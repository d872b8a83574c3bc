// Parses a DCCD descriptor file with ostrevane's parser (over the kernel
// shim) and prints the result, the records and the parser's log lines, one
// per line, for the Python builder's round trip:
//   dccd_dump FILE
//   result=0 valid=1 crc=205
//   basic hactive=3840 vactive=2160 ...
//   log ostrevane: ...
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "torvane/kshim.h"

extern "C" {
#include "tcon_autocalc.h"
}

namespace {

// Writes two lowercase digits per byte with nothing between them: the bytes 0a and ff give "0aff".
// The buffer holds those two digits and the terminator. A length of 0 reads nothing from p and
// gives "-", so the field never prints empty.
std::string Hex(const uint8_t* p, unsigned n) {
  std::string s;
  char b[3];
  for (unsigned i = 0; i < n; ++i) {
    snprintf(b, sizeof(b), "%02x", p[i]);
    s += b;
  }
  return s.empty() ? "-" : s;
}

// Each section hangs off info by its own pointer, and a null one prints nothing, so a missing line
// means the section was absent from the result. The strings returned by Hex live until their
// printf call ends, which keeps the c_str() arguments valid.
void Print(const struct dccd_info* info) {
  if (const auto* p = info->product)
    printf("product manufacturer=%s serial_num=%u product_ver=%u week=%u year=%u name=%s\n",
           Hex(reinterpret_cast<const uint8_t*>(p->manufacturer), 6).c_str(), p->serial_num, p->product_ver,
           p->week, p->year, Hex(reinterpret_cast<const uint8_t*>(p->name), p->name_len).c_str());
  if (const auto* p = info->basic)
    printf("basic hactive=%u hblank=%u hfp=%u hsync_width=%u hsync_pol=%u vactive=%u vblank=%u vfp=%u "
           "vsync_width=%u vsync_pol=%u pclk=%u colorspace=%u databits=%u hsr_flag=%u dlg_flag=%u\n",
           p->hactive, p->hblank, p->hfp, p->hsync_width, p->hsync_pol, p->vactive, p->vblank, p->vfp,
           p->vsync_width, p->vsync_pol, p->pclk, p->colorspace, p->databits, p->hsr_flag, p->dlg_flag);
  if (const auto* p = info->intf)
    printf("intf width=%u height=%u interface=%u ss_freq_max=%u ss_adj_pos=%u ss_adj_neg=%u gam_conv=%u\n",
           p->width, p->height, p->interface, p->ss_freq_max, p->ss_adj_pos, p->ss_adj_neg, p->gam_conv);
  if (const auto* p = info->ls) printf("ls ck_num=%u rst_func=%u rst_en=%u\n", p->ck_num, p->rst_func, p->rst_en);
  if (const auto* p = info->cof) {
    printf("cof cof_num=%u cmd_dif_num=%u dmy_num=%u cmd_byte_len=%u", p->cof_num, p->cmd_dif_num, p->dmy_num,
           p->cmd_byte_len);
    // A command slot may be null although cmd_dif_num counts it. It prints as "null" and keeps its
    // index, so the slots after it are not renumbered.
    for (unsigned i = 0; i < p->cmd_dif_num; ++i)
      printf(" cmd%u=%s", i, p->cmd_tbl[i] ? Hex(p->cmd_tbl[i], p->cmd_byte_len).c_str() : "null");
    // cmd_sel and dmy_sel hold one entry per cof_num, while dmy holds dmy_num pairs. The pairs {1,
    // 2} and {3, 4} print as "1:2,3:4", and a list with no entries prints "-".
    std::string sel, dsel, dmy;
    for (unsigned i = 0; i < p->cof_num; ++i) {
      sel += (i ? "," : "") + std::to_string(p->cmd_sel[i]);
      dsel += (i ? "," : "") + std::to_string(p->dmy_sel[i]);
    }
    for (unsigned i = 0; i < p->dmy_num; ++i)
      dmy += (i ? "," : "") + std::to_string(p->dmy[i][0]) + ":" + std::to_string(p->dmy[i][1]);
    printf(" cmd_sel=%s dmy=%s dmy_sel=%s\n", sel.empty() ? "-" : sel.c_str(), dmy.empty() ? "-" : dmy.c_str(),
           dsel.empty() ? "-" : dsel.c_str());
  }
  if (const auto* p = info->oc)
    printf("oc pol=%u protocol=%u prot_major_ver=%u prot_minor_ver=%u gate_mode=%u source_mode=%u pix_mode=%u "
           "lh_scan_dir=%u rh_scan_dir=%u v_scan_dir=%u\n",
           p->pol, p->protocol, p->prot_major_ver, p->prot_minor_ver, p->gate_mode, p->source_mode, p->pix_mode,
           p->lh_scan_dir, p->rh_scan_dir, p->v_scan_dir);
  if (const auto* g = info->goa) {
    printf("goa timing_num=%u\n", g->timing_num);
    const dccd_goa_timing* t;
    // The records come from walking the list, while timing_num above comes from its own field, so
    // a disagreement between the two shows in the output.
    list_for_each_entry(t, &g->timings, list) {
      printf("timing hactive=%u vactive=%u tp_period=%u tp_h_time=%u ck1_f_2_tp=%u data_out_mode=%u ck_period=%u "
             "ck_h_time=%u ck_shift_time=%u ck1_r_2_stv_r=%u stv_h_time=%u lc_fr_cycle=%u ck_each_num=%u "
             "stv_r_2_lc=%u predmy_line=%u rst_2_ck4=%u rst_h_time=%u stv2_en=%u stv2_p1_h_time=%u "
             "stv2_p2_h_time=%u stv2_p1_r_2_vblank=%u stv_r_2_stv2_p2_r=%u stv3_h_time=%u\n",
             t->hactive, t->vactive, t->tp_period, t->tp_h_time, t->ck1_f_2_tp, t->data_out_mode, t->ck_period,
             t->ck_h_time, t->ck_shift_time, t->ck1_r_2_stv_r, t->stv_h_time, t->lc_fr_cycle, t->ck_each_num,
             t->stv_r_2_lc, t->predmy_line, t->rst_2_ck4, t->rst_h_time, t->stv2_en, t->stv2_p1_h_time,
             t->stv2_p2_h_time, t->stv2_p1_r_2_vblank, t->stv_r_2_stv2_p2_r, t->stv3_h_time);
    }
  }
}

}  // namespace

// Exit status 2 means a wrong call or an unreadable file, and 1 means a leak. A descriptor that
// the parser rejects can still end in 0, because its result is only printed.
int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  std::ifstream f(argv[1], std::ios::binary);
  if (!f) {
    fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
    return 2;
  }
  std::vector<uint8_t> data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  namespace kshim = torvane::kshim;
  kshim::Reset();
  // Taken after the reset and before the parser runs, so the difference at the end counts only
  // what init and remove left behind.
  int64_t live = kshim::LiveAllocations();
  // An empty file is passed on as size 0 with a null pointer, so the parser sees that case too.
  tcon_dccd_data dd = {static_cast<int32_t>(data.size()), 0, data.empty() ? nullptr : data.data()};
  tcon_plugin_block blk = {};
  blk.dccd_data = &dd;
  int rc = tcon_dccd_init(&blk);
  printf("result=%d valid=%d crc=%d\n", rc, tcon_dccd_is_valid(), tcon_dccd_get_crc());
  // Has to run before tcon_dccd_remove, since the leak check below expects the records to be freed
  // by then.
  if (dccd_info) Print(dccd_info);
  tcon_dccd_remove();
  // Read after the removal, so lines logged by either call appear. Trailing newlines are stripped
  // because the printf adds its own.
  for (const auto& line : kshim::Log()) {
    std::string text = line.text;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    printf("log %s\n", text.c_str());
  }
  if (kshim::LiveAllocations() != live) {
    printf("leak %lld\n", static_cast<long long>(kshim::LiveAllocations() - live));
    return 1;
  }
  return 0;
}
