// The panel descriptor through the whole auto-calculation (parser, builder,
// matching, timing, cell map, control words, header refresh) with every
// log on, over the kernel shim and the fake driver's register file and two
// stored panel modes. Every run must free all it allocated.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "torvane/kmedia.h"
#include "torvane/kshim.h"

extern "C" {
#include "tcon_autocalc.h"
}

namespace {

struct Driver {
  tcon_config config{};
  tcon_base_timing timing{};
  tcon_plugin_block block{};
  torvane::kmedia::TconRegisters regs{&block};
  torvane::kmedia::TconPanelStore store{&block, &config};

  Driver() {
    torvane::kshim::Reset();
    config.config_size = sizeof(tcon_config);
    timing.hsize = 3840;
    timing.vsize = 2160;
    timing.frame_rate = 60;
    block.valid = 1;
    block.config = &config;
    block.base_timing = &timing;
    block.dbg_level = TCON_DBG_VERBOSE | TCON_DBG_REG;
    store.AddMode(3840, 2160, 0x500);
    store.AddMode(3840, 1080, 0x500, 100, 120);
    tcon_update_quick_set_reg(1);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Driver* driver = new Driver();
  driver->store.SetDescriptor(std::vector<uint8_t>(data, data + size));
  int64_t live = torvane::kshim::LiveAllocations();
  tcon_autocalc_init(&driver->block);
  tcon_autocalc_remove(&driver->block);
  if (torvane::kshim::LiveAllocations() != live) std::abort();
  torvane::kshim::ClearLog();
  driver->regs.ClearLog();
  return 0;
}
