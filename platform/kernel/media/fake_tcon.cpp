// The user-space fake TCON driver side (see torvane/kmedia.h).
#include <cstdlib>
#include <cstring>

#include "torvane/kmedia.h"

extern "C" {
#include <linux/spinlock.h>
}

namespace torvane::kmedia {
namespace {
// Stands in for the TCON driver: it serves one plug-in block, calls the hooks installed there and
// backs the block's register callbacks with a simulated register file. The callbacks carry no
// object of the fake, so the Cb functions reach the active TconRegisters through g_regs, and the
// exported getter reaches the active FakeTconDriver through g_tcon. TconPanelStore adds the
// descriptor and the linked list of panel modes to the same block and its configuration. VsyncPump
// drives the vertical-sync hook from a second thread, which is why hooks are loaded atomically and
// the register file is locked.
FakeTconDriver* g_tcon = nullptr;
TconRegisters* g_regs = nullptr;
constexpr size_t kPage = 4096;

template <typename T>
T LoadHook(T* slot) {
  // Acquire pairs with a release store of the hook, so data written before the hook was installed
  // is visible when it runs.
  return __atomic_load_n(slot, __ATOMIC_ACQUIRE);
}

// Length 32 is handled apart because shifting a 32-bit value by 32 is undefined; a length of 5
// gives 0x1f and 0 gives an empty mask.
uint32_t FieldMask(unsigned len) { return len >= 32 ? 0xffffffffu : ((1u << len) - 1); }

unsigned CbRead(tcon_plugin_block*, unsigned, unsigned reg) { return g_regs->Read(reg); }
void CbWrite(tcon_plugin_block*, unsigned, unsigned reg, unsigned val) { g_regs->Write(reg, val); }
void CbSetBits(tcon_plugin_block*, unsigned, unsigned reg, unsigned val, unsigned start, unsigned len) {
  g_regs->SetBits(reg, val, start, len);
}
unsigned CbGetBits(tcon_plugin_block*, unsigned, unsigned reg, unsigned start, unsigned len) {
  return g_regs->GetBits(reg, start, len);
}
void CbUpdateBits(tcon_plugin_block*, unsigned, unsigned reg, unsigned mask, unsigned val) {
  g_regs->UpdateBits(reg, mask, val);
}
}  // namespace

FakeTconDriver::FakeTconDriver(tcon_plugin_block* blk) : blk_(blk) {
  if (g_tcon) std::abort();
  g_tcon = this;
}
FakeTconDriver::~FakeTconDriver() { g_tcon = nullptr; }

void FakeTconDriver::SetValidAfterPolls(int n) {
  polls_ = 0;
  valid_at_ = n;
}

int FakeTconDriver::PollOnce() {
  int n = ++polls_;
  // Equality makes this a single event: with a setting of 3, getter calls 1 and 2 leave valid
  // alone, call 3 sets it and later calls do not touch it again.
  if (blk_ && valid_at_.load() > 0 && n == valid_at_.load()) __atomic_store_n(&blk_->valid, 1, __ATOMIC_RELEASE);
  return n;
}

std::string FakeTconDriver::Show() {
  tcon_show_fn show = blk_ ? LoadHook(&blk_->debug_show_hook) : nullptr;
  if (!show) return "";
  // The 64 extra bytes are a guard zone with a known pattern, so a hook that runs a little past
  // the page is caught without corrupting the heap.
  std::vector<char> page(kPage + 64, '\x5a');
  int n = show(blk_, page.data());
  for (size_t i = kPage; i < page.size(); ++i)
    if (page[i] != '\x5a') {
      faults_.push_back("show wrote past the page");
      break;
    }
  // The count is checked before it becomes a string length; a full page of 4096 is still accepted.
  if (n < 0 || static_cast<size_t>(n) > kPage) {
    faults_.push_back("show returned " + std::to_string(n));
    return "";
  }
  return std::string(page.data(), static_cast<size_t>(n));
}

int FakeTconDriver::Store(const std::string& text) {
  tcon_store_fn store = blk_ ? LoadHook(&blk_->debug_store_hook) : nullptr;
  if (!store) return -1000;
  // sysfs hands the store a NUL-terminated copy of at most one page.
  std::vector<char> page(text.begin(), text.end());
  // The terminator is in the buffer but not in the length passed to the hook.
  page.push_back('\0');
  return store(blk_, page.data(), text.size());
}

bool FakeTconDriver::Vsync() {
  tcon_vsync_fn hook = blk_ ? LoadHook(&blk_->vsync_hook) : nullptr;
  if (!hook) return false;
  tvn_shim_atomic_enter();
  hook(blk_);
  tvn_shim_atomic_exit();
  return true;
}

int FakeTconDriver::Command(unsigned cmd, void* arg) {
  tcon_cmd_fn hook = blk_ ? LoadHook(&blk_->cmd_hook) : nullptr;
  if (!hook) return -1000;
  return hook(blk_, cmd, arg);
}

// Reads the hooks without clearing them, so calling it twice records the same faults twice.
void FakeTconDriver::CheckUnloaded() {
  if (!blk_) return;
  if (blk_->vsync_hook) faults_.push_back("vsync_hook left installed");
  if (blk_->alg_hook) faults_.push_back("alg_hook left installed");
  if (blk_->debug_show_hook) faults_.push_back("debug_show_hook left installed");
  if (blk_->debug_store_hook) faults_.push_back("debug_store_hook left installed");
  if (blk_->cmd_hook) faults_.push_back("cmd_hook left installed");
}

// The block must not be null and has to outlive this object, because the destructor writes to it
// again.
TconRegisters::TconRegisters(tcon_plugin_block* blk) : blk_(blk) {
  if (g_regs) std::abort();
  g_regs = this;
  blk->reg_read = CbRead;
  blk->reg_write = CbWrite;
  blk->reg_set_bits = CbSetBits;
  blk->reg_get_bits = CbGetBits;
  blk->reg_update_bits = CbUpdateBits;
}

TconRegisters::~TconRegisters() {
  blk_->reg_read = nullptr;
  blk_->reg_write = nullptr;
  blk_->reg_set_bits = nullptr;
  blk_->reg_get_bits = nullptr;
  blk_->reg_update_bits = nullptr;
  g_regs = nullptr;
}

void TconRegisters::Remove(Callback which) {
  switch (which) {
    case kRead: blk_->reg_read = nullptr; break;
    case kWrite: blk_->reg_write = nullptr; break;
    case kSetBits: blk_->reg_set_bits = nullptr; break;
    case kGetBits: blk_->reg_get_bits = nullptr; break;
    case kUpdateBits: blk_->reg_update_bits = nullptr; break;
  }
}

// Finds the storage behind a register; the caller holds mu_. With 4 in register 0x600, address
// 0x705 is entry 5 of bank 4, while a selector of 3 names no bank and 0x705 is then an ordinary
// register. Storage touched for the first time is created as zero.
uint32_t* TconRegisters::Slot(uint32_t reg) {
  if (reg >= 0x700 && reg < 0x700 + 512) {
    uint32_t sel = regs_[0x600];
    if (sel == 1 || sel == 2 || sel == 4 || sel == 8 || sel == 16 || sel == 32) return &lut_[sel][reg - 0x700];
  }
  return &regs_[reg];
}

uint32_t TconRegisters::Load(uint32_t reg) {
  // A scripted value is used up by the read and does not change the stored register; once the
  // script is empty, reads see the stored value again.
  auto it = script_.find(reg);
  if (it != script_.end() && !it->second.empty()) {
    uint32_t v = it->second.front();
    it->second.erase(it->second.begin());
    return v;
  }
  return *Slot(reg);
}

void TconRegisters::Store(uint32_t reg, uint32_t val) { *Slot(reg) = val; }

uint32_t TconRegisters::Get(uint32_t reg) const {
  // Looks at the plain register directly, bypassing the LUT window, the scripts and the log, so a
  // test's inspection does not disturb what it measures.
  std::lock_guard<std::mutex> lock(mu_);
  auto it = regs_.find(reg);
  return it == regs_.end() ? 0 : it->second;
}

void TconRegisters::Set(uint32_t reg, uint32_t value) {
  std::lock_guard<std::mutex> lock(mu_);
  regs_[reg] = value;
}

uint32_t TconRegisters::Bits(uint32_t reg, unsigned start, unsigned len) const {
  return (Get(reg) >> start) & FieldMask(len);
}

uint32_t TconRegisters::Lut(uint32_t sel, uint32_t k) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = lut_.find(sel);
  return it == lut_.end() || k >= 512 ? 0 : it->second[k];
}

void TconRegisters::ScriptReads(uint32_t reg, std::vector<uint32_t> values) {
  std::lock_guard<std::mutex> lock(mu_);
  // Replaces whatever was still waiting for this register.
  script_[reg] = std::move(values);
}

std::vector<TconRegisters::Access> TconRegisters::Log() const {
  std::lock_guard<std::mutex> lock(mu_);
  return log_;
}

std::vector<uint32_t> TconRegisters::Writes(uint32_t reg) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<uint32_t> out;
  for (const auto& a : log_)
    if (a.op == 'w' && a.reg == reg) out.push_back(a.val);
  return out;
}

void TconRegisters::ClearLog() {
  std::lock_guard<std::mutex> lock(mu_);
  log_.clear();
}

int TconRegisters::Accesses() const {
  std::lock_guard<std::mutex> lock(mu_);
  return static_cast<int>(log_.size());
}

uint32_t TconRegisters::Read(uint32_t reg, bool log) {
  std::lock_guard<std::mutex> lock(mu_);
  uint32_t v = Load(reg);
  if (log) log_.push_back({'r', reg, v, 0, 32});
  return v;
}

void TconRegisters::Write(uint32_t reg, uint32_t val) {
  std::lock_guard<std::mutex> lock(mu_);
  Store(reg, val);
  log_.push_back({'w', reg, val, 0, 32});
}

void TconRegisters::SetBits(uint32_t reg, uint32_t val, unsigned start, unsigned len) {
  std::lock_guard<std::mutex> lock(mu_);
  uint32_t mask = FieldMask(len) << start;
  // The old value comes from Slot and not Load, so a field write does not use up a scripted read.
  // Writing 5 at start 4, length 3 over 0xff uses mask 0x70 and stores 0xdf.
  Store(reg, (*Slot(reg) & ~mask) | ((val << start) & mask));
  log_.push_back({'s', reg, val, start, len});
}

uint32_t TconRegisters::GetBits(uint32_t reg, unsigned start, unsigned len) {
  std::lock_guard<std::mutex> lock(mu_);
  // The script supplies the whole register and the field is cut out afterwards; the log keeps the
  // extracted field.
  uint32_t v = (Load(reg) >> start) & FieldMask(len);
  log_.push_back({'g', reg, v, start, len});
  return v;
}

void TconRegisters::UpdateBits(uint32_t reg, uint32_t mask, uint32_t val) {
  std::lock_guard<std::mutex> lock(mu_);
  Store(reg, (*Slot(reg) & ~mask) | (val & mask));
  // The mask is logged in the len member, with start at 0.
  log_.push_back({'u', reg, val, 0, mask});
}

TconPanelStore::TconPanelStore(tcon_plugin_block* blk, tcon_config* cfg) : blk_(blk), cfg_(cfg) {
  // An empty circular list points at itself, which lets AddMode append the first mode without a
  // special case.
  cfg_->match_list.next = cfg_->match_list.prev = &cfg_->match_list;
  blk_->dccd_data = &dccd_;
}

TconPanelStore::~TconPanelStore() {
  blk_->dccd_data = nullptr;
  // The linked entries live inside modes_, so the list is emptied before those are freed.
  cfg_->match_list.next = cfg_->match_list.prev = &cfg_->match_list;
}

void TconPanelStore::SetDescriptor(std::vector<uint8_t> bytes) {
  bytes_ = std::move(bytes);
  dccd_.data = bytes_.empty() ? nullptr : bytes_.data();
  // This overwrites any size given through SetDataSize, so that call has to come after this one.
  dccd_.data_size = static_cast<int32_t>(bytes_.size());
}

TconPanelStore::Mode& TconPanelStore::AddMode(uint16_t hact, uint16_t vact, uint32_t table_words,
                                              int fr_first, int fr_second) {
  constexpr uint32_t kHeaderWords = sizeof(tcon_pelquist_header) / 4;
  auto m = std::make_unique<Mode>();
  // The block gets its final size here because header, table and data point into it; growing it
  // later would leave them dangling. With 100 table words, table_size is 400 and block_size is 400
  // plus the header.
  m->data.assign(kHeaderWords + table_words, 0);
  auto* h = reinterpret_cast<tcon_pelquist_header*>(m->data.data());
  h->hact = hact;
  h->vact = vact;
  h->header_size = sizeof(tcon_pelquist_header);
  h->block_size = static_cast<uint32_t>(m->data.size() * 4);
  h->block_type = 0x1;
  m->entry.data = reinterpret_cast<uint8_t*>(m->data.data());
  m->entry.header = h;
  m->entry.table = m->data.data() + kHeaderWords;
  m->entry.table_size = table_words * 4;
  if (fr_first >= 0) {
    m->fr_pair[0] = static_cast<uint16_t>(fr_first);
    m->fr_pair[1] = static_cast<uint16_t>(fr_second);
    m->entry.fr_pair = m->fr_pair;
  }
  tcon_list_link* head = &cfg_->match_list;
  tcon_list_link* link = &m->entry.list;
  // Links the entry between the current tail and the head, keeping modes in the order they were
  // added.
  link->prev = head->prev;
  link->next = head;
  head->prev->next = link;
  head->prev = link;
  // Holding modes by pointer keeps their addresses fixed when the vector grows, so list links and
  // returned references stay valid.
  modes_.push_back(std::move(m));
  return *modes_.back();
}

// The thread starts inside the constructor; stop_ and count_ are declared before thread_ and so
// are ready by then. The driver must outlive the pump.
VsyncPump::VsyncPump(FakeTconDriver& driver)
    : thread_([this, &driver] {
        while (!stop_.load()) {
          if (driver.Vsync()) ++count_;
          std::this_thread::yield();
        }
      }) {}

VsyncPump::~VsyncPump() { Stop(); }

void VsyncPump::Stop() {
  stop_ = true;
  // The joinable test lets the destructor follow an explicit Stop; after the join no further hook
  // call comes from this thread.
  if (thread_.joinable()) thread_.join();
}

}  // namespace torvane::kmedia

extern "C" void* tvn_lcd_tcon_get_fw(void) {
  using torvane::kmedia::g_tcon;
  if (!g_tcon) return nullptr;
  // Counting comes before the return, so the caller whose poll sets valid already sees it in the
  // block it receives.
  g_tcon->PollOnce();
  return g_tcon->block();
}
