// Simulated hardware behind the kernel shim: I2C buses routing by 7-bit
// address, the demodulator and satellite tuner chip models, and the
// torvane-dvb board (GPIOs, attach callbacks, frontend events).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

extern "C" {
#include <linux/i2c.h>
#include <tvndvb/torvane_dvb.h>

#include "tvn_chip_sim.h"
}

namespace torvane::ksim {

class I2cDevice {
 public:
  virtual ~I2cDevice() = default;
  // One i2c_transfer addressed to this device: num on success, else -errno.
  virtual int Transfer(struct i2c_msg* msgs, int num) = 0;
};

class I2cBus {
 public:
  explicit I2cBus(int nr = 0);
  ~I2cBus();
  I2cBus(const I2cBus&) = delete;
  I2cBus& operator=(const I2cBus&) = delete;

  struct i2c_adapter* adapter() { return &adapter_; }
  void Attach(uint16_t addr7, I2cDevice* device);
  void Detach(uint16_t addr7);
  // Addresses of every transfer, in order (also those nobody answered).
  std::vector<uint16_t> Addresses() const;
  // Traffic since the last ClearTraffic: transfers, messages and data bytes.
  struct Traffic {
    int64_t transfers = 0, messages = 0, bytes = 0;
    // Time on the wire at bus_hz: per message a start, the address byte and
    // its data bytes (9 clocks each), per transfer a stop.
    double Seconds(double bus_hz) const { return (9.0 * (messages + bytes) + messages + transfers) / bus_hz; }
  };
  Traffic traffic() const;
  void ClearTraffic();
  int Transfer(struct i2c_msg* msgs, int num);

 private:
  struct i2c_adapter adapter_;
  mutable std::mutex mu_;
  std::map<uint16_t, I2cDevice*> devices_;
  std::vector<uint16_t> addresses_;
  Traffic traffic_;
};

// Fault injection shared by the chip models: counts register accesses (one
// per transfer) and fails the chosen ones with -EIO, or cuts them short: the
// transfer then reports one message fewer than it was given and does nothing
// (a write stores nothing, a read delivers no data).
class Faults {
 public:
  enum class Outcome { kDone, kFail, kShort };
  void FailAccessAt(int n);   // the n-th following access fails (1 = next)
  void ShortAccessAt(int n);  // the n-th following access is cut short
  void FailAll(bool on);      // every access fails until switched off
  // Accesses to one register fail (count < 0: always).
  void FailRegister(uint16_t reg, int count = -1);
  void Clear();
  // What happens to the next access, of register reg; counted once per access.
  Outcome Next(uint16_t reg);
  int failures() const { return failures_; }

 private:
  int at_ = 0;
  int short_at_ = 0;
  bool all_ = false;
  std::map<uint16_t, int> regs_;
  int failures_ = 0;
};

// Scripted and timed values of a chip model's register reads (the model's
// own lock guards it).
class ReadScript {
 public:
  void Script(uint16_t reg, std::vector<uint8_t> values);
  void SetAt(uint16_t reg, int64_t at_ns, uint8_t value);
  // The value a read of reg returns when the register file holds `stored`;
  // timed values set for before since_ns are passed over.
  uint8_t Next(uint16_t reg, uint8_t stored, int64_t since_ns = INT64_MIN);

 private:
  std::map<uint16_t, std::deque<uint8_t>> scripted_;
  std::map<uint16_t, std::vector<std::pair<int64_t, uint8_t>>> timed_;
};

struct RegWrite {
  uint8_t base;
  uint8_t offset;
  uint8_t value;
  int64_t at_ns;
  bool operator==(const RegWrite& o) const {
    return base == o.base && offset == o.offset && value == o.value;
  }
};

class TunerModel;

// The ATBM78xx demodulator: byte registers named base:offset, a write
// protocol [base, offset, value] and a read protocol [base, offset] + read 1.
// The registers and blocks are the shared C core's (tvn_chip_sim.h); this
// class adds the scripting, faults and logs.
class DemodModel : public I2cDevice {
 public:
  explicit DemodModel(uint8_t chip_id = 0xa8);
  int Transfer(struct i2c_msg* msgs, int num) override;

  uint8_t Get(uint8_t base, uint8_t offset) const;
  void Set(uint8_t base, uint8_t offset, uint8_t value);
  // The next reads of the register return these values, one each, before the
  // register file answers again.
  void ScriptReads(uint8_t base, uint8_t offset, std::vector<uint8_t> values);
  // From virtual time at_ns on, reads of the register return value (until a
  // later entry takes over).
  void SetValueAt(uint8_t base, uint8_t offset, int64_t at_ns, uint8_t value);
  // Called after every stored write (e.g. to model a self-clearing bit); the
  // hooks run in the order they were added.
  void OnWrite(std::function<void(DemodModel&, uint8_t base, uint8_t offset, uint8_t value)> hook);

  // The cable core's 32-bit registers behind the indirect window: a write of
  // 15:03 = 1 stores 15:04..07 at the address in 15:01/02; the latch 01:0d = 1
  // loads a known word of that address into 15:08..0b. Words are known once
  // written or set here (timed values take over from their virtual time on).
  uint32_t CableWord(uint16_t addr) const;
  void SetCableWord(uint16_t addr, uint32_t value);
  void SetCableWordAt(uint16_t addr, int64_t at_ns, uint32_t value);
  std::vector<std::pair<uint16_t, uint32_t>> CableWrites() const;

  // The L1-part2 byte queue: each strobe (13:08 = 1) shows the block's next
  // byte at 13:0a, then 0. Planting replaces the block; the decoder's status
  // (13:10, 13:11) is left as it is. L1BytesTaken counts the bytes shown.
  void PlantL1(const std::vector<uint8_t>& block);
  size_t L1BytesTaken() const;

  // The symbol-rate detector and lock registers over planted transponders,
  // seen through tuner's PLL word (tvn_sim_sky_attach); adc_khz scales the
  // detector's entries and the locked offset (0: 102000). Planting again
  // replaces the sky, which shows from the next DSP start or rate
  // programming on; at most TVN_SIM_SKY_MAX transponders. The tuner must
  // outlive the sky or ClearSky.
  void PlantSky(const TunerModel& tuner, const std::vector<tvn_sim_transponder>& sky, uint32_t adc_khz = 0);
  void ClearSky();

  std::vector<RegWrite> Writes() const;
  void ClearWrites();
  // Number of register reads of base:offset (all registers with -1, -1).
  int Reads(int base = -1, int offset = -1) const;
  int accesses() const;
  Faults& faults() { return faults_; }

 private:
  friend class DiseqcBlock;
  friend class TunerGate;
  static bool AccessHook(void* ctx, uint16_t reg, int num, int* ret);
  static void WrittenHook(void* ctx, uint16_t reg, uint8_t value);
  static uint8_t ReadHook(void* ctx, uint16_t reg, uint8_t value);
  static void CableStoredHook(void* ctx, uint16_t addr, uint32_t word);
  static bool CableWordHook(void* ctx, uint16_t addr, uint32_t* word, bool known);

  mutable std::mutex mu_;
  std::unique_ptr<tvn_sim_demod> core_;
  tvn_sim_sky sky_ = {};
  const TunerModel* sky_tuner_ = nullptr;
  ReadScript script_;
  std::map<uint16_t, std::vector<std::pair<int64_t, uint32_t>>> cable_timed_;
  std::vector<std::pair<uint16_t, uint32_t>> cable_writes_;
  std::vector<RegWrite> writes_;
  std::vector<uint16_t> reads_;
  std::vector<std::function<void(DemodModel&, uint8_t, uint8_t, uint8_t)>> on_write_;
  bool written_ = false;  // the transfer in progress stored a write
  int accesses_ = 0;
  Faults faults_;
};

// The demodulator's DiSEqC block (registers 66:xx) on a DemodModel, modelled
// by the C core: the start pulse (66:00 bit 2) makes the block busy (66:23
// bit 0 clear) for the transmission's time on air on the virtual clock (a
// message of n bytes at 1.5 ms a bit, 9 bits a byte, or a 12.5 ms tone
// burst), then idle; with the reply enabled (66:02 bit 6) the scripted reply
// comes with the idle status (count, parity). Each start and the tone state
// are recorded here.
class DiseqcBlock {
 public:
  explicit DiseqcBlock(DemodModel& demod);
  struct Start {
    int64_t at_ns;
    std::vector<uint8_t> message;  // empty for a tone burst alone
    bool burst, burst_b, reply_enabled;
  };
  std::vector<Start> Starts() const;
  // The reply of the next transmissions with reply enabled.
  void ScriptReply(std::vector<uint8_t> bytes, bool parity_error = false, int count = -1);
  // 22 kHz continuous tone on (66:00 bits 3 and 4 both set, 22 kHz modulation).
  bool ToneOn() const;
  static int64_t AirTimeNs(size_t bytes) { return tvn_sim_diseqc_air_ns(static_cast<unsigned int>(bytes)); }

 private:
  void OnWrite(uint8_t offset, uint8_t value);
  DemodModel& demod_;
  mutable std::mutex mu_;
  std::vector<Start> starts_;
};

// The RDA5815M satellite tuner: 8-bit registers, writes [reg, data...] with
// auto-increment, reads [reg] + read n; identity bytes 0x58 0xf8.
class TunerModel : public I2cDevice {
 public:
  TunerModel();
  int Transfer(struct i2c_msg* msgs, int num) override;
  uint8_t Get(uint8_t reg) const;
  void Set(uint8_t reg, uint8_t value);
  // Stands at khz (to the nearest MHz): the PLL word (07..0a) its driver
  // would write, for a sky seen through a tuner that no driver programs.
  void SetFrequency(uint32_t khz);
  // As DemodModel's: the next reads of reg return these values, one each;
  // from virtual time at_ns on, reads of reg return value.
  void ScriptReads(uint8_t reg, std::vector<uint8_t> values);
  void SetValueAt(uint8_t reg, int64_t at_ns, uint8_t value);
  int Reads(uint8_t reg) const;  // bytes read from reg
  struct Write {
    uint8_t reg;
    uint8_t value;
    bool operator==(const Write& o) const { return reg == o.reg && value == o.value; }
  };
  std::vector<Write> Writes() const;
  void ClearWrites();
  Faults& faults() { return faults_; }

 private:
  friend class DemodModel;  // its sky reads the PLL word
  static bool AccessHook(void* ctx, uint16_t reg, int num, int* ret);
  static void WrittenHook(void* ctx, uint16_t reg, uint8_t value);
  static uint8_t ReadHook(void* ctx, uint16_t reg, uint8_t value);

  mutable std::mutex mu_;
  tvn_sim_tuner core_;
  ReadScript script_;
  std::map<uint8_t, int> reads_;
  std::vector<Write> writes_;
  Faults faults_;
};

// The demodulator's I2C repeater in front of the tuner: a transfer reaches
// the tuner only while the demodulator model's 01:03 is 1. A transfer
// through the closed gate is answered by nobody (-ENXIO) and counted.
class TunerGate : public I2cDevice {
 public:
  TunerGate(DemodModel& demod, I2cDevice& tuner) : demod_(demod), tuner_(tuner) {}
  int Transfer(struct i2c_msg* msgs, int num) override;
  int closed_transfers() const { return closed_; }

 private:
  DemodModel& demod_;
  I2cDevice& tuner_;
  std::atomic<int> closed_{0};
};

// The torvane-dvb board: which GPIOs are valid, what was done to them, the
// registered attach callbacks and the frontend events raised.
struct GpioOp {
  enum Kind { kConfig, kOutput, kInput, kSet } kind;
  int pin;
  int value;
  std::string label;
  int64_t at_ns;
};
struct FrontendEvent {
  struct dvb_frontend* fe;
  int status;
  uint32_t frequency;
  uint32_t symbol_rate;
};
class Board {
 public:
  static Board& Get();
  void Reset();
  void SetGpioValid(int pin, bool valid = true);
  bool GpioValid(int pin);
  std::vector<GpioOp> GpioOps();
  int GpioLevel(int pin);  // last driven level, -1 when never driven
  tvn_demod_attach_cb DemodCallback(int type);
  tvn_tuner_attach_cb TunerCallback(int type);
  std::vector<FrontendEvent> Events();
  // The DVB core's attach flow: the demodulator callback of cfg.id (14 for
  // the demodulator driver) with the board description, then the tuner
  // callback named by tuner1.id with that frontend and tuner1 (its result is
  // not looked at). The frontend, or nullptr when the demodulator gave none.
  struct dvb_frontend* AttachFrontend(const struct demod_config& cfg);

  // Used by the torvane-dvb and dvb-core functions of the shim.
  void RecordGpio(GpioOp op);
  void RegisterDemod(int type, tvn_demod_attach_cb cb);
  void RegisterTuner(int type, tvn_tuner_attach_cb cb);
  void RecordEvent(FrontendEvent e);

 private:
  std::mutex mu_;
  std::set<int> valid_;
  std::vector<GpioOp> ops_;
  std::map<int, int> levels_;
  std::map<int, tvn_demod_attach_cb> demod_cbs_;
  std::map<int, tvn_tuner_attach_cb> tuner_cbs_;
  std::vector<FrontendEvent> events_;
};

// One ordered trace of the board's GPIO operations and a demodulator's
// register writes, by their virtual-clock times (GPIO first at equal times):
// "gpio <pin>=<level>" for driven levels, "bb:oo=vv" for writes that `keep`
// selects (all when empty).
struct TraceEvent {
  int64_t at_ns;
  std::string what;
};
std::vector<TraceEvent> MergedTrace(const DemodModel& demod,
                                    const std::function<bool(const RegWrite&)>& keep = {});

// dvb-core's frontend thread for a hardware-algorithm frontend: one tune with
// re_tune, then polls, each after the delay the call before returned, on the
// virtual clock.
class FrontendPlayer {
 public:
  explicit FrontendPlayer(struct dvb_frontend* fe) : fe_(fe) {}
  int Tune();  // the re_tune call's result
  int Poll();  // waits the last delay, polls once; the poll's result
  // FE_SET_PROPERTY / FE_GET_PROPERTY of one property, as dvb-core passes
  // them to the frontend's set_property and get_property.
  int SetProperty(uint32_t cmd, uint32_t data);
  int GetProperty(struct dtv_property* p);
  enum fe_status status() const { return status_; }
  unsigned int delay() const { return delay_; }  // jiffies

 private:
  struct dvb_frontend* fe_;
  unsigned int delay_ = 0;
  enum fe_status status_ = {};
};

}  // namespace torvane::ksim
