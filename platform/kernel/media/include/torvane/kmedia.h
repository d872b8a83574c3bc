// A user-space fake of the media driver tvn_media for plug-in tests: the
// getters return blocks the test owns (or NULL), and a call helper per hook
// writes the inputs, calls the installed hook once and checks the driver's
// rules: no re-entry, no call after the plug-in's exit, every hook NULL after
// exit. Load and unload go through the shim's module entry points.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <tvndvb/tvn_media.h>
}

namespace torvane::kmedia {

using TmoOut = std::array<int32_t, TMO_OUT_NUM>;

// The DNLP, local-contrast and frequency-meter blocks the getters serve
// (nullptr: the driver has none, the default).
void ServePictureBlocks(dnlp_hook_block* dnlp, lc_hook_block* lc, fmeter_hook_block* fmeter);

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

// The TCON driver side: serves a test-owned tcon_plugin_block from
// tvn_lcd_tcon_get_fw, optionally setting `valid` on a chosen getter call,
// and calls the installed hooks as the driver would (show into a one-page
// buffer, store, the vertical-sync hook as a hard IRQ). One at a time.
class FakeTconDriver {
 public:
  explicit FakeTconDriver(tcon_plugin_block* blk);
  ~FakeTconDriver();
  FakeTconDriver(const FakeTconDriver&) = delete;
  FakeTconDriver& operator=(const FakeTconDriver&) = delete;

  // `valid` becomes 1 on the n-th getter call from now on (0: left alone).
  void SetValidAfterPolls(int n);
  int Polls() const { return polls_.load(); }

  // The debug node: the show hook's answer (a write past the page is a
  // fault) and the store hook's result (-1000 when no hook is installed).
  std::string Show();
  int Store(const std::string& text);
  // One vertical sync in hard-IRQ context (false when no hook is installed).
  bool Vsync();
  int Command(unsigned cmd, void* arg);  // -1000 when no hook is installed

  // Broken rules seen (page overrun, a hook left installed after exit).
  const std::vector<std::string>& Faults() const { return faults_; }
  void CheckUnloaded();  // records a fault for every hook still installed

  tcon_plugin_block* block() { return blk_; }
  int PollOnce();  // the getter's counting, for the exported getter

 private:
  tcon_plugin_block* blk_;
  std::atomic<int> polls_{0};
  std::atomic<int> valid_at_{0};
  std::vector<std::string> faults_;
};

// A TCON register file behind the block's five register callbacks: 32-bit
// registers, bit fields, the masked update, a call log, the banked LUT
// window (0x600 selects a half bank; 0x700 + k is its entry k), scripted
// reads. Callbacks can be removed one by one. Thread-safe (the vertical-sync
// hook calls it from a pump thread). One at a time.
class TconRegisters {
 public:
  enum Callback { kRead, kWrite, kSetBits, kGetBits, kUpdateBits };
  struct Access {
    char op;  // 'r' read, 'w' write, 's' set bits, 'g' get bits, 'u' update
    uint32_t reg, val, start, len;
    bool operator==(const Access& o) const {
      return op == o.op && reg == o.reg && val == o.val && start == o.start && len == o.len;
    }
  };

  explicit TconRegisters(tcon_plugin_block* blk);
  ~TconRegisters();
  TconRegisters(const TconRegisters&) = delete;
  TconRegisters& operator=(const TconRegisters&) = delete;

  void Remove(Callback which);
  uint32_t Get(uint32_t reg) const;
  void Set(uint32_t reg, uint32_t value);
  uint32_t Bits(uint32_t reg, unsigned start, unsigned len) const;
  // The LUT half bank `sel` (1, 2, 4, 8, 16, 32), entry k.
  uint32_t Lut(uint32_t sel, uint32_t k) const;
  // The next reads of reg (any callback) return these values, one each.
  void ScriptReads(uint32_t reg, std::vector<uint32_t> values);
  std::vector<Access> Log() const;
  // Just the values written to reg with reg_write, in order.
  std::vector<uint32_t> Writes(uint32_t reg) const;
  void ClearLog();
  int Accesses() const;

  // The callbacks' work (called through the block).
  uint32_t Read(uint32_t reg, bool log = true);
  void Write(uint32_t reg, uint32_t val);
  void SetBits(uint32_t reg, uint32_t val, unsigned start, unsigned len);
  uint32_t GetBits(uint32_t reg, unsigned start, unsigned len);
  void UpdateBits(uint32_t reg, uint32_t mask, uint32_t val);

 private:
  uint32_t* Slot(uint32_t reg);
  uint32_t Load(uint32_t reg);
  void Store(uint32_t reg, uint32_t val);

  tcon_plugin_block* blk_;
  mutable std::mutex mu_;
  std::map<uint32_t, uint32_t> regs_;
  std::map<uint32_t, std::array<uint32_t, 512>> lut_;
  std::map<uint32_t, std::vector<uint32_t>> script_;
  std::vector<Access> log_;
};

// The driver's side of the auto-calculation: the panel descriptor record
// (dccd_data) and the stored panel modes on the configuration's match_list.
// Each mode's data block starts with its key-storage header, followed by its
// core-register table; block_size covers both unless a test sets it.
class TconPanelStore {
 public:
  struct Mode {
    tcon_core_reg_entry entry{};
    std::vector<uint32_t> data;  // the data block, in 32-bit words
    uint16_t fr_pair[2]{};
    tcon_pelquist_header* header() { return entry.header; }
    uint32_t* table() { return entry.table; }
    // Table word of register reg (as stored).
    uint32_t Word(uint32_t reg) const { return entry.table[reg]; }
  };

  // Sets blk->dccd_data and empties cfg->match_list.
  TconPanelStore(tcon_plugin_block* blk, tcon_config* cfg);
  ~TconPanelStore();
  TconPanelStore(const TconPanelStore&) = delete;
  TconPanelStore& operator=(const TconPanelStore&) = delete;

  // The descriptor the driver read from the key storage area.
  void SetDescriptor(std::vector<uint8_t> bytes);
  // data_size as the driver reports it (default: the descriptor's size).
  void SetDataSize(int32_t size) { dccd_.data_size = size; }
  // Appends a stored mode with a table of table_words registers and, when
  // fr_first/fr_second are given (fr_first >= 0), a frame-rate range.
  Mode& AddMode(uint16_t hact, uint16_t vact, uint32_t table_words, int fr_first = -1,
                int fr_second = -1);
  Mode& mode(size_t i) { return *modes_.at(i); }
  size_t size() const { return modes_.size(); }

 private:
  tcon_plugin_block* blk_;
  tcon_config* cfg_;
  tcon_dccd_data dccd_{};
  std::vector<uint8_t> bytes_;
  std::vector<std::unique_ptr<Mode>> modes_;
};

// Calls the vertical-sync hook from its own thread, as hard IRQs, until
// stopped; Count() syncs so far.
class VsyncPump {
 public:
  explicit VsyncPump(FakeTconDriver& driver);
  ~VsyncPump();
  void Stop();
  int Count() const { return count_.load(); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> count_{0};
  std::thread thread_;
};

}  // namespace torvane::kmedia
