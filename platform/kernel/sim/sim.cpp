// Simulated I2C buses, chip models and the torvane-dvb board.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "torvane/kshim.h"
#include "torvane/ksim.h"

extern "C" {
#include <linux/jiffies.h>
#include <linux/ktime.h>
}

namespace torvane::ksim {

// Simulates the I2C side of a DVB board, with buses, demodulator and tuner models and GPIOs, so
// that driver code can run in user space on virtual time. i2c_transfer finds the I2cBus through
// the adapter, the bus picks a device by address, and the model passes the messages to its C core,
// which calls back into static hooks for faults, logging and scripted reads. Those hooks run with
// the model's mutex held, whereas test hooks on demodulator writes run after it is released. The
// single Board keeps the driver callbacks, GPIO history and frontend events, and MergedTrace joins
// GPIO and register activity by time.
I2cBus::I2cBus(int nr) {
  std::memset(&adapter_, 0, sizeof adapter_);
  adapter_.nr = nr;
  std::snprintf(adapter_.name, sizeof adapter_.name, "sim-i2c-%d", nr);
  adapter_.bus = this;
}

I2cBus::~I2cBus() { adapter_.bus = nullptr; }

// The bus does not own the device, which has to stay alive until it is detached; attaching at an
// occupied address replaces the earlier device.
void I2cBus::Attach(uint16_t addr7, I2cDevice* device) {
  std::lock_guard<std::mutex> lock(mu_);
  devices_[addr7] = device;
}

void I2cBus::Detach(uint16_t addr7) {
  std::lock_guard<std::mutex> lock(mu_);
  devices_.erase(addr7);
}

std::vector<uint16_t> I2cBus::Addresses() const {
  std::lock_guard<std::mutex> lock(mu_);
  return addresses_;
}

I2cBus::Traffic I2cBus::traffic() const {
  std::lock_guard<std::mutex> lock(mu_);
  return traffic_;
}

void I2cBus::ClearTraffic() {
  std::lock_guard<std::mutex> lock(mu_);
  traffic_ = Traffic();
}

int I2cBus::Transfer(struct i2c_msg* msgs, int num) {
  if (!msgs || num <= 0) return -EINVAL;
  I2cDevice* device = nullptr;
  {
    std::lock_guard<std::mutex> lock(mu_);
    uint16_t addr = msgs[0].addr;
    // Logging and counting come before the checks, so rejected and unanswered transfers show up in
    // the traffic too.
    addresses_.push_back(addr);
    ++traffic_.transfers;
    traffic_.messages += num;
    for (int i = 0; i < num; ++i) traffic_.bytes += msgs[i].len;
    for (int i = 0; i < num; ++i)
      if (msgs[i].addr != addr || msgs[i].addr > 0x7f) return -EINVAL;  // 7-bit, one device
    auto it = devices_.find(addr);
    if (it == devices_.end()) return -ENXIO;  // nobody acknowledges
    device = it->second;
  }
  // The device runs after the bus lock is released, so code it calls may use this bus again
  // without deadlock.
  return device->Transfer(msgs, num);
}

// Counts from the next access on: with 3, two accesses pass and the third fails, once.
void Faults::FailAccessAt(int n) { at_ = n; }
void Faults::ShortAccessAt(int n) { short_at_ = n; }
void Faults::FailAll(bool on) { all_ = on; }
// A positive count is used up by failing accesses, a negative one fails until cleared, and 0
// disables the fault.
void Faults::FailRegister(uint16_t reg, int count) { regs_[reg] = count; }
void Faults::Clear() {
  at_ = 0;
  short_at_ = 0;
  all_ = false;
  regs_.clear();
}
Faults::Outcome Faults::Next(uint16_t reg) {
  bool fail = all_;
  if (at_ > 0 && --at_ == 0) fail = true;
  auto it = regs_.find(reg);
  if (it != regs_.end() && it->second != 0) {
    fail = true;
    if (it->second > 0) --it->second;
  }
  // The short counter advances even when the access fails outright, so both counters number the
  // same accesses; a failure then wins over a short result.
  bool cut = short_at_ > 0 && --short_at_ == 0;
  failures_ += fail || cut;
  if (fail) return Outcome::kFail;
  return cut ? Outcome::kShort : Outcome::kDone;
}

// Whether the access goes on; else *ret is the transfer's result for the fault.
static bool FaultResult(Faults::Outcome outcome, int num, int* ret) {
  switch (outcome) {
    case Faults::Outcome::kFail:
      *ret = -EIO;
      return false;
    // A short transfer reports one message fewer than asked: a two-message read returns 1.
    case Faults::Outcome::kShort:
      *ret = num - 1;
      return false;
    case Faults::Outcome::kDone:
      break;
  }
  return true;
}

// Appends to values still queued for this register.
void ReadScript::Script(uint16_t reg, std::vector<uint8_t> values) {
  auto& q = scripted_[reg];
  q.insert(q.end(), values.begin(), values.end());
}

void ReadScript::SetAt(uint16_t reg, int64_t at_ns, uint8_t value) { timed_[reg].push_back({at_ns, value}); }

// Chooses between three sources: a queued script value first, then the newest timed value that is
// due, then the stored one. Script values are used up, timed ones stay.
uint8_t ReadScript::Next(uint16_t reg, uint8_t stored, int64_t since_ns) {
  uint8_t value = stored;
  auto timed = timed_.find(reg);
  if (timed != timed_.end()) {
    int64_t now = torvane::kshim::NowNs(), best = -1;
    // With values timed at 100 and 300 and the clock at 200, the one from 100 applies; a since_ns
    // of 150 would rule it out and leave the stored value. On equal times the value added last
    // wins.
    for (const auto& [at, v] : timed->second)
      if (at <= now && at >= best && at >= since_ns) best = at, value = v;
  }
  auto script = scripted_.find(reg);
  if (script != scripted_.end() && !script->second.empty()) {
    value = script->second.front();
    script->second.pop_front();
  }
  return value;
}

DemodModel::DemodModel(uint8_t chip_id) : core_(new tvn_sim_demod) {
  tvn_sim_demod_init(core_.get(), chip_id);
  // Installed after the core's init so that init cannot overwrite them. The core keeps this
  // object's address as context, so the model must stay where it is.
  core_->hooks = {this, AccessHook, WrittenHook, ReadHook, CableStoredHook, CableWordHook};
}

// The core's hooks run with mu_ held, inside Transfer.
bool DemodModel::AccessHook(void* ctx, uint16_t reg, int num, int* ret) {
  return FaultResult(static_cast<DemodModel*>(ctx)->faults_.Next(reg), num, ret);
}

void DemodModel::WrittenHook(void* ctx, uint16_t reg, uint8_t value) {
  auto* self = static_cast<DemodModel*>(ctx);
  self->writes_.push_back({uint8_t(reg >> 8), uint8_t(reg), value, torvane::kshim::NowNs()});
  // Tells Transfer that a register was stored and the test's write hooks are due.
  self->written_ = true;
}

uint8_t DemodModel::ReadHook(void* ctx, uint16_t reg, uint8_t value) {
  auto* self = static_cast<DemodModel*>(ctx);
  self->reads_.push_back(reg);
  const tvn_sim_demod* d = self->core_.get();
  if (reg == 0x6623 && d->diseqc_started) {
    // The block's own busy and idle changes take over from values timed before them.
    int64_t now = torvane::kshim::NowNs();
    // With a start at 100 and idle at 300, a read at 200 ignores a value timed at 50 but takes one
    // timed at 150; a read at 400 ignores both.
    return self->script_.Next(reg, value, now < d->diseqc_idle_at ? d->diseqc_start_at : d->diseqc_idle_at);
  }
  return self->script_.Next(reg, value);
}

void DemodModel::CableStoredHook(void* ctx, uint16_t addr, uint32_t word) {
  static_cast<DemodModel*>(ctx)->cable_writes_.push_back({addr, word});
}

// Timed words take over from their virtual time on.
bool DemodModel::CableWordHook(void* ctx, uint16_t addr, uint32_t* word, bool known) {
  auto* self = static_cast<DemodModel*>(ctx);
  auto timed = self->cable_timed_.find(addr);
  // Without timed entries the core's own answer about the word stands. With some, the word counts
  // as known even before the first is due, and its content is then left as passed in.
  if (timed == self->cable_timed_.end()) return known;
  int64_t now = torvane::kshim::NowNs(), best = -1;
  for (const auto& [at, v] : timed->second)
    if (at <= now && at >= best) best = at, *word = v;
  return true;
}

uint8_t DemodModel::Get(uint8_t base, uint8_t offset) const {
  std::lock_guard<std::mutex> lock(mu_);
  // Base and offset form one 16-bit index, so 0x66 and 0x23 give 0x6623. Reading the array
  // directly skips scripts, faults and the read log.
  return core_->regs[base << 8 | offset];
}

void DemodModel::Set(uint8_t base, uint8_t offset, uint8_t value) {
  std::lock_guard<std::mutex> lock(mu_);
  core_->regs[base << 8 | offset] = value;
}

void DemodModel::ScriptReads(uint8_t base, uint8_t offset, std::vector<uint8_t> values) {
  std::lock_guard<std::mutex> lock(mu_);
  script_.Script(base << 8 | offset, std::move(values));
}

void DemodModel::SetValueAt(uint8_t base, uint8_t offset, int64_t at_ns, uint8_t value) {
  std::lock_guard<std::mutex> lock(mu_);
  script_.SetAt(base << 8 | offset, at_ns, value);
}

void DemodModel::OnWrite(std::function<void(DemodModel&, uint8_t, uint8_t, uint8_t)> hook) {
  std::lock_guard<std::mutex> lock(mu_);
  // Hooks add up and run in the order they were added.
  on_write_.push_back(std::move(hook));
}

uint32_t DemodModel::CableWord(uint16_t addr) const {
  std::lock_guard<std::mutex> lock(mu_);
  uint32_t word = 0;
  tvn_sim_cable_word(core_.get(), addr, &word);
  return word;
}

void DemodModel::SetCableWord(uint16_t addr, uint32_t value) {
  std::lock_guard<std::mutex> lock(mu_);
  tvn_sim_set_cable_word(core_.get(), addr, value);
}

void DemodModel::SetCableWordAt(uint16_t addr, int64_t at_ns, uint32_t value) {
  std::lock_guard<std::mutex> lock(mu_);
  cable_timed_[addr].push_back({at_ns, value});
}

std::vector<std::pair<uint16_t, uint32_t>> DemodModel::CableWrites() const {
  std::lock_guard<std::mutex> lock(mu_);
  return cable_writes_;
}

void DemodModel::PlantL1(const std::vector<uint8_t>& block) {
  std::lock_guard<std::mutex> lock(mu_);
  tvn_sim_l1_plant(core_.get(), block.data(), static_cast<unsigned int>(block.size()), false);
}

size_t DemodModel::L1BytesTaken() const {
  std::lock_guard<std::mutex> lock(mu_);
  return core_->l1_pos;
}

void DemodModel::PlantSky(const TunerModel& tuner, const std::vector<tvn_sim_transponder>& sky, uint32_t adc_khz) {
  // Checked before anything changes, so a sky that is too large leaves the planted one in place.
  if (sky.size() > TVN_SIM_SKY_MAX) throw std::length_error("a sky of more than TVN_SIM_SKY_MAX transponders");
  std::lock_guard<std::mutex> lock(mu_);
  sky_ = {};
  std::copy(sky.begin(), sky.end(), sky_.tp);
  sky_.n = static_cast<unsigned int>(sky.size());
  sky_.adc_khz = adc_khz;
  // The core holds a pointer to sky_, so a new sky for the same tuner takes effect in place and
  // needs no second attach. The tuner must outlive the planted sky, since Transfer also locks its
  // mutex.
  if (sky_tuner_ != &tuner) tvn_sim_sky_attach(core_.get(), &sky_, &tuner.core_);
  sky_tuner_ = &tuner;
}

void DemodModel::ClearSky() {
  std::lock_guard<std::mutex> lock(mu_);
  tvn_sim_sky_attach(core_.get(), nullptr, nullptr);
  sky_tuner_ = nullptr;
}

std::vector<RegWrite> DemodModel::Writes() const {
  std::lock_guard<std::mutex> lock(mu_);
  return writes_;
}

void DemodModel::ClearWrites() {
  std::lock_guard<std::mutex> lock(mu_);
  writes_.clear();
  cable_writes_.clear();
  // Read history goes too, while the access count is kept.
  reads_.clear();
}

int DemodModel::Reads(int base, int offset) const {
  std::lock_guard<std::mutex> lock(mu_);
  // A negative base counts reads of all registers and ignores the offset.
  if (base < 0) return static_cast<int>(reads_.size());
  int n = 0;
  for (uint16_t r : reads_) n += r == (base << 8 | offset);
  return n;
}

int DemodModel::accesses() const {
  std::lock_guard<std::mutex> lock(mu_);
  return accesses_;
}

int DemodModel::Transfer(struct i2c_msg* msgs, int num) {
  std::unique_lock<std::mutex> lock(mu_);
  // A planted sky reads its tuner's PLL word inside the transfer (the tuner never takes mu_).
  std::unique_lock<std::mutex> tuner_lock;
  // The order is demodulator first, then tuner; taking the two locks the other way round elsewhere
  // could deadlock.
  if (sky_tuner_) tuner_lock = std::unique_lock<std::mutex>(sky_tuner_->mu_);
  ++accesses_;
  written_ = false;
  int ret = tvn_sim_demod_xfer(core_.get(), msgs, num);
  if (!written_) return ret;
  // The write's hooks run unlocked: they may use the model.
  uint8_t base = msgs[0].buf[0], offset = msgs[0].buf[1], value = msgs[0].buf[2];
  // A copy is used because a hook may register another hook, which would otherwise invalidate the
  // loop; the new one runs from the next write on.
  auto hooks = on_write_;
  if (tuner_lock) tuner_lock.unlock();
  lock.unlock();
  for (const auto& hook : hooks) hook(*this, base, offset, value);
  return ret;
}

DiseqcBlock::DiseqcBlock(DemodModel& demod) : demod_(demod) {
  {
    // The inner scope ends before OnWrite is called, because that takes the same non-recursive
    // mutex.
    std::lock_guard<std::mutex> lock(demod_.mu_);
    tvn_sim_diseqc_enable(demod_.core_.get());
  }
  // The lambda keeps this pointer and is not removed again, so the block must live as long as the
  // demodulator is written to.
  demod_.OnWrite([this](DemodModel&, uint8_t base, uint8_t offset, uint8_t value) {
    if (base == 0x66) OnWrite(offset, value);
  });
}

void DiseqcBlock::OnWrite(uint8_t offset, uint8_t value) {
  // A start is a write to offset 0x00 with bit 0x04 set; other writes in the bank are ignored.
  if (offset != 0x00 || !(value & 0x04)) return;
  Start st;
  st.at_ns = torvane::kshim::NowNs();
  // The low four bits hold the message length, capped at the eight data registers: 0x23 means
  // three bytes, read from 0x09 to 0x0b.
  int n = demod_.Get(0x66, 0x01) & 0x0f;
  for (int i = 0; i < n && i < 8; ++i) st.message.push_back(demod_.Get(0x66, uint8_t(0x09 + i)));
  st.burst = value & 0x01;
  st.burst_b = value & 0x02;
  st.reply_enabled = demod_.Get(0x66, 0x02) & 0x40;
  // Locked after the register reads, so this mutex is not held while the demodulator's is taken.
  std::lock_guard<std::mutex> lock(mu_);
  starts_.push_back(st);
}

std::vector<DiseqcBlock::Start> DiseqcBlock::Starts() const {
  std::lock_guard<std::mutex> lock(mu_);
  return starts_;
}

void DiseqcBlock::ScriptReply(std::vector<uint8_t> bytes, bool parity_error, int count) {
  std::lock_guard<std::mutex> lock(demod_.mu_);
  // A negative count stands for the real number of reply bytes; another value lets the reported
  // count differ from the data.
  tvn_sim_diseqc_set_reply(demod_.core_.get(), bytes.data(), static_cast<unsigned int>(bytes.size()), parity_error,
                           count >= 0 ? count : static_cast<int>(bytes.size()), false);
}

bool DiseqcBlock::ToneOn() const {
  // Both 0x18 bits must be set in the first register, and of the 0x30 bits in the second just
  // 0x10: 0x18 with 0x13 is on, 0x18 with 0x33 is off.
  return (demod_.Get(0x66, 0x00) & 0x18) == 0x18 && (demod_.Get(0x66, 0x01) & 0x30) == 0x10;
}

TunerModel::TunerModel() {
  tvn_sim_tuner_init(&core_);
  core_.hooks = {this, AccessHook, WrittenHook, ReadHook};
}

bool TunerModel::AccessHook(void* ctx, uint16_t reg, int num, int* ret) {
  return FaultResult(static_cast<TunerModel*>(ctx)->faults_.Next(reg), num, ret);
}

void TunerModel::WrittenHook(void* ctx, uint16_t reg, uint8_t value) {
  static_cast<TunerModel*>(ctx)->writes_.push_back({uint8_t(reg), value});
}

uint8_t TunerModel::ReadHook(void* ctx, uint16_t reg, uint8_t value) {
  auto* self = static_cast<TunerModel*>(ctx);
  ++self->reads_[uint8_t(reg)];
  return self->script_.Next(reg, value);
}

uint8_t TunerModel::Get(uint8_t reg) const {
  std::lock_guard<std::mutex> lock(mu_);
  return core_.regs[reg];
}

void TunerModel::Set(uint8_t reg, uint8_t value) {
  std::lock_guard<std::mutex> lock(mu_);
  core_.regs[reg] = value;
}

void TunerModel::SetFrequency(uint32_t khz) {
  std::lock_guard<std::mutex> lock(mu_);
  // Rounds to the nearest MHz: 1234499 kHz becomes 1234 and 1234500 becomes 1235.
  tvn_sim_tuner_set_mhz(&core_, (khz + 500) / 1000);
}

std::vector<TunerModel::Write> TunerModel::Writes() const {
  std::lock_guard<std::mutex> lock(mu_);
  return writes_;
}

void TunerModel::ScriptReads(uint8_t reg, std::vector<uint8_t> values) {
  std::lock_guard<std::mutex> lock(mu_);
  script_.Script(reg, std::move(values));
}

void TunerModel::SetValueAt(uint8_t reg, int64_t at_ns, uint8_t value) {
  std::lock_guard<std::mutex> lock(mu_);
  script_.SetAt(reg, at_ns, value);
}

int TunerModel::Reads(uint8_t reg) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = reads_.find(reg);
  return it == reads_.end() ? 0 : it->second;
}

void TunerModel::ClearWrites() {
  std::lock_guard<std::mutex> lock(mu_);
  // Read counts are left as they are.
  writes_.clear();
}

int TunerModel::Transfer(struct i2c_msg* msgs, int num) {
  std::lock_guard<std::mutex> lock(mu_);
  return tvn_sim_tuner_xfer(&core_, msgs, num);
}

int TunerGate::Transfer(struct i2c_msg* msgs, int num) {
  bool open;
  {
    std::lock_guard<std::mutex> lock(demod_.mu_);
    // The gate state is sampled under the demodulator's lock, which is released before the tuner
    // takes its own.
    open = tvn_sim_gate_open(demod_.core_.get());
  }
  if (!open) {
    ++closed_;
    // A closed gate answers like an empty bus address, and the tuner model does not see the
    // transfer.
    return -ENXIO;
  }
  return tuner_.Transfer(msgs, num);
}

Board& Board::Get() {
  // Allocated once and not deleted, so it stays usable while other static objects are being
  // destroyed.
  static auto* board = new Board;
  return *board;
}

// Registered demodulator and tuner callbacks survive a reset, so drivers loaded earlier can still
// be attached.
void Board::Reset() {
  std::lock_guard<std::mutex> lock(mu_);
  valid_.clear();
  ops_.clear();
  levels_.clear();
  events_.clear();
}

void Board::SetGpioValid(int pin, bool valid) {
  std::lock_guard<std::mutex> lock(mu_);
  if (valid)
    valid_.insert(pin);
  else
    valid_.erase(pin);
}

bool Board::GpioValid(int pin) {
  std::lock_guard<std::mutex> lock(mu_);
  return valid_.count(pin) != 0;
}

std::vector<GpioOp> Board::GpioOps() {
  std::lock_guard<std::mutex> lock(mu_);
  return ops_;
}

int Board::GpioLevel(int pin) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = levels_.find(pin);
  // A pin that has not been driven since the reset reads as -1, which tells it apart from low.
  return it == levels_.end() ? -1 : it->second;
}

tvn_demod_attach_cb Board::DemodCallback(int type) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = demod_cbs_.find(type);
  return it == demod_cbs_.end() ? nullptr : it->second;
}

tvn_tuner_attach_cb Board::TunerCallback(int type) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = tuner_cbs_.find(type);
  return it == tuner_cbs_.end() ? nullptr : it->second;
}

std::vector<FrontendEvent> Board::Events() {
  std::lock_guard<std::mutex> lock(mu_);
  return events_;
}

struct dvb_frontend* Board::AttachFrontend(const struct demod_config& cfg) {
  // The lookup releases the board's lock before the callback runs, so the callback may use GPIOs
  // or record events.
  tvn_demod_attach_cb demod = DemodCallback(cfg.id);
  struct dvb_frontend* fe = demod ? demod(&cfg) : nullptr;
  if (!fe) return nullptr;
  // A missing tuner callback is not an error here, and the callback's result is not looked at.
  if (tvn_tuner_attach_cb tuner = TunerCallback(cfg.tuner1.id)) tuner(fe, &cfg.tuner1);
  return fe;
}

// Hands over delay_ for the frontend to fill; the next Poll waits that long.
int FrontendPlayer::Tune() { return fe_->ops.tune(fe_, true, 0, &delay_, &status_); }

int FrontendPlayer::SetProperty(uint32_t cmd, uint32_t data) {
  struct dtv_property p;
  std::memset(&p, 0, sizeof p);
  p.cmd = cmd;
  p.u.data = data;
  return fe_->ops.set_property ? fe_->ops.set_property(fe_, &p) : -EOPNOTSUPP;
}

int FrontendPlayer::GetProperty(struct dtv_property* p) {
  return fe_->ops.get_property ? fe_->ops.get_property(fe_, p) : -EOPNOTSUPP;
}

int FrontendPlayer::Poll() {
  // Moves virtual time on by the last delay before asking again. The product is 64-bit because
  // 5000 ms is already 5000000000 ns, beyond 32 bits.
  torvane::kshim::AdvanceNs(int64_t{jiffies_to_msecs(delay_)} * 1000000);
  return fe_->ops.tune(fe_, false, 0, &delay_, &status_);
}

void Board::RecordGpio(GpioOp op) {
  std::lock_guard<std::mutex> lock(mu_);
  // Switching a pin to input keeps its last driven level; config and input operations are just
  // logged.
  if (op.kind == GpioOp::kOutput || op.kind == GpioOp::kSet) levels_[op.pin] = op.value;
  ops_.push_back(std::move(op));
}

void Board::RegisterDemod(int type, tvn_demod_attach_cb cb) {
  std::lock_guard<std::mutex> lock(mu_);
  // A later registration for the same type replaces the earlier one.
  demod_cbs_[type] = cb;
}

void Board::RegisterTuner(int type, tvn_tuner_attach_cb cb) {
  std::lock_guard<std::mutex> lock(mu_);
  tuner_cbs_[type] = cb;
}

void Board::RecordEvent(FrontendEvent e) {
  std::lock_guard<std::mutex> lock(mu_);
  events_.push_back(e);
}

std::vector<TraceEvent> MergedTrace(const DemodModel& demod, const std::function<bool(const RegWrite&)>& keep) {
  std::vector<TraceEvent> out;
  for (const auto& op : Board::Get().GpioOps())
    if (op.kind == GpioOp::kOutput || op.kind == GpioOp::kSet)
      out.push_back({op.at_ns, "gpio " + std::to_string(op.pin) + "=" + std::to_string(op.value)});
  for (const auto& w : demod.Writes()) {
    // The filter applies to register writes; GPIO changes are kept regardless, and an empty filter
    // keeps everything.
    if (keep && !keep(w)) continue;
    char text[16];
    std::snprintf(text, sizeof text, "%02x:%02x=%02x", w.base, w.offset, w.value);
    out.push_back({w.at_ns, text});
  }
  // Several events can share one virtual instant. The stable sort keeps each source's own order
  // then, with GPIO changes ahead of register writes.
  std::stable_sort(out.begin(), out.end(), [](const TraceEvent& a, const TraceEvent& b) { return a.at_ns < b.at_ns; });
  return out;
}

}  // namespace torvane::ksim

using torvane::ksim::Board;
using torvane::ksim::GpioOp;

extern "C" {

int i2c_transfer(struct i2c_adapter* adap, struct i2c_msg* msgs, int num) {
  if (!adap || !adap->bus) return -ENODEV;
  // The cast is valid because the I2cBus constructor stored its own address in this field.
  return static_cast<torvane::ksim::I2cBus*>(adap->bus)->Transfer(msgs, num);
}

int demod_attach_register_cb(int type, tvn_demod_attach_cb cb) {
  Board::Get().RegisterDemod(type, cb);
  return 0;
}

int tuner_attach_register_cb(int type, tvn_tuner_attach_cb cb) {
  Board::Get().RegisterTuner(type, cb);
  return 0;
}

int tvn_gpio_is_valid(int pin) { return Board::Get().GpioValid(pin); }

int tvn_demod_gpio_config(struct gpio_config* cfg, const char* label) {
  // A null configuration or an invalid pin is refused before anything is recorded.
  if (!cfg || !Board::Get().GpioValid(cfg->pin)) return -EINVAL;
  Board::Get().RecordGpio({GpioOp::kConfig, cfg->pin, static_cast<int>(cfg->value), label ? label : "",
                           torvane::kshim::NowNs()});
  return 0;
}

int tvn_gpio_direction_output(int pin, int value) {
  if (!Board::Get().GpioValid(pin)) return -EINVAL;
  Board::Get().RecordGpio({GpioOp::kOutput, pin, value, "", torvane::kshim::NowNs()});
  return 0;
}

int tvn_gpio_direction_input(int pin) {
  if (!Board::Get().GpioValid(pin)) return -EINVAL;
  Board::Get().RecordGpio({GpioOp::kInput, pin, 0, "", torvane::kshim::NowNs()});
  return 0;
}

void tvn_gpio_set_value(int pin, int value) {
  // There is no result to report through, so setting an invalid pin is dropped silently.
  if (Board::Get().GpioValid(pin))
    Board::Get().RecordGpio({GpioOp::kSet, pin, value, "", torvane::kshim::NowNs()});
}

void tvn_ktime_get_ts(struct timespec64* ts) { ktime_get_ts64(ts); }

void dvb_frontend_add_event(struct dvb_frontend* fe, enum fe_status status) {
  // Copies frequency and symbol rate at the time of the event, so later tuning does not alter the
  // record; a null frontend is logged with zeros.
  Board::Get().RecordEvent({fe, static_cast<int>(status), fe ? fe->dtv_property_cache.frequency : 0,
                            fe ? fe->dtv_property_cache.symbol_rate : 0});
}

}  // extern "C"
