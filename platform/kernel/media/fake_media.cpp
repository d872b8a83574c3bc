// The user-space fake media driver (see torvane/kmedia.h).
#include "torvane/kmedia.h"

#include <cstdlib>

#include "torvane/kshim.h"

namespace torvane::kmedia {
namespace {
// Plays the media driver for plug-in tests by publishing test-owned hook blocks and calling the
// HDR10 hook the way the driver would. The constructor and ServePictureBlocks put the blocks in
// file-level pointers, and the C getters hand those out untyped, so a block must be published
// before a plug-in asks for it. Broken driver rules are collected as text in faults_ instead of
// stopping the test.
FakeMediaDriver* g_driver = nullptr;
tmo_param_block* g_tmo = nullptr;
dnlp_hook_block* g_dnlp = nullptr;
lc_hook_block* g_lc = nullptr;
fmeter_hook_block* g_fmeter = nullptr;
}  // namespace

void ServePictureBlocks(dnlp_hook_block* dnlp, lc_hook_block* lc, fmeter_hook_block* fmeter) {
  g_dnlp = dnlp;
  g_lc = lc;
  g_fmeter = fmeter;
}

FakeMediaDriver::FakeMediaDriver(tmo_param_block* tmo) : tmo_(tmo) {
  if (g_driver) std::abort();  // one driver at a time
  g_driver = this;
  g_tmo = tmo;
}

FakeMediaDriver::~FakeMediaDriver() {
  g_driver = nullptr;
  g_tmo = nullptr;
}

int FakeMediaDriver::Load(const std::string& module) {
  int rc = kshim::ModuleInit(module);
  // A failed init leaves loaded_ false, so a hook it left behind is reported as a fault when
  // called.
  loaded_ = rc == 0;
  return rc;
}

void FakeMediaDriver::Unload(const std::string& module) {
  kshim::ModuleExit(module);
  loaded_ = false;
  if (tmo_ && tmo_->hook) faults_.push_back(module + ": HDR10 hook still installed after exit");
}

bool FakeMediaDriver::CallHdr10(TmoOut& out, const uint32_t* hdr_hist, const uint16_t* vpp_hist,
                                int32_t fill) {
  return CallHdr10With(tmo_, out, hdr_hist, vpp_hist, fill);
}

bool FakeMediaDriver::CallHdr10With(tmo_param_block* block, TmoOut& out, const uint32_t* hdr_hist,
                                    const uint16_t* vpp_hist, int32_t fill) {
  // The hook comes from the served block even when another block is passed, which lets a test give
  // the hook a null block.
  tmo_hook_fn hook = tmo_ ? tmo_->hook : nullptr;
  if (!hook) return false;
  if (!loaded_) faults_.push_back("HDR10 hook called after the plug-in's exit");
  if (in_call_) faults_.push_back("HDR10 hook re-entered");
  out.fill(fill);
  in_call_ = true;
  hook(out.data(), block, const_cast<unsigned int*>(hdr_hist),
       const_cast<unsigned short*>(vpp_hist));
  in_call_ = false;
  return true;
}

}  // namespace torvane::kmedia

// The driver's exported getters as the plug-ins link them.
extern "C" {
void* tmo_fw_param_get(void) { return torvane::kmedia::g_tmo; }
void* dnlp_drv_param_get(void) { return torvane::kmedia::g_dnlp; }
void* lc_drv_param_get(void) { return torvane::kmedia::g_lc; }
void* fmeter_drv_param_get(void) { return torvane::kmedia::g_fmeter; }
}
