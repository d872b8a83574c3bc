// A user-space fake of the media driver tvn_media for plug-in tests: the
// getters return blocks the test owns (or NULL), and a call helper per hook
// writes the inputs, calls the installed hook once and checks the driver's
// rules: no re-entry, no call after the plug-in's exit, every hook NULL after
// exit. Load and unload go through the shim's module entry points.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <tvndvb/tvn_media.h>
}

namespace torvane::kmedia {

using TmoOut = std::array<int32_t, TMO_OUT_NUM>;

class FakeMediaDriver {
 public:
  // Serves `tmo` from tmo_fw_param_get (nullptr: the driver has no block).
  // One fake at a time; the destructor withdraws the blocks.
  explicit FakeMediaDriver(tmo_param_block* tmo);
  ~FakeMediaDriver();
  FakeMediaDriver(const FakeMediaDriver&) = delete;
  FakeMediaDriver& operator=(const FakeMediaDriver&) = delete;

  // The plug-in's module_init / module_exit, by module name. Unload checks
  // that every hook is NULL afterwards (a failure is recorded, see Faults).
  int Load(const std::string& module);
  void Unload(const std::string& module);

  // One HDR10 frame: `out` starts as `fill` in every word, the block is the
  // one served (or `block` when given: nullptr passes a null block), and the
  // installed hook runs once. Returns false when no hook is installed.
  bool CallHdr10(TmoOut& out, const uint32_t* hdr_hist, const uint16_t* vpp_hist,
                 int32_t fill = 0);
  bool CallHdr10With(tmo_param_block* block, TmoOut& out, const uint32_t* hdr_hist,
                     const uint16_t* vpp_hist, int32_t fill = 0);

  // Broken driver rules seen so far (re-entry, call after exit, hook left
  // installed after exit), one line each.
  const std::vector<std::string>& Faults() const { return faults_; }

 private:
  tmo_param_block* tmo_;
  std::vector<std::string> faults_;
  bool loaded_ = false;
  bool in_call_ = false;
};

}  // namespace torvane::kmedia
