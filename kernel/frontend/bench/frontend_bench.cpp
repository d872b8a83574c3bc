// Front-end figures over the user-space build: for DVB-T, DVB-T2 and DVB-C
// tunes that lock at the first poll, the virtual time from set_frontend to
// lock next to the waits the road itself asks for; and the I2C cost of one
// status poll and of each quality read (transfers and bytes on the bus
// model, as bus time at 100 and 400 kHz) as a share of dvb-core's 83 ms
// poll period. For satellite: time to lock (and the device-mutex hold of a
// tune that never locks) at 27.5 MBd, 2 MBd and 900 kBd, and a DiSEqC master
// command's duration next to its time on air, with the I2C polls of its busy
// waits as bus time. Virtual time and bus traffic are exact: one run each.
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "torvane/kshim.h"
#include "torvane/ksim.h"

// After the C++ headers (the kernel's min/max macros) and before any header
// that brings printk (the module's header sets the log prefix).
extern "C" {
#include "atbm78x_frontend.h"
}

namespace {

using torvane::ksim::DemodModel;
using torvane::ksim::I2cBus;

struct Road {
  const char* name;
  uint8_t chip_id;
  uint32_t system;
  std::function<void(DemodModel&, struct dtv_frontend_properties&)> signal;
};

int TunerSetParams(struct dvb_frontend*) { return 0; }

void Run(const Road& road) {
  torvane::kshim::Reset();
  std::memset(&atbm78x_dev, 0, sizeof atbm78x_dev);
  std::memset(atbm78x_demod_list, 0, sizeof atbm78x_demod_list);
  torvane::kshim::ModuleInit("dravoline");
  I2cBus bus;
  DemodModel demod(road.chip_id);
  bus.Attach(0x40, &demod);
  struct demod_config cfg = {};
  cfg.i2c_adap = bus.adapter();
  cfg.i2c_addr = 0x40;
  cfg.reset = cfg.ant_power = cfg.lnb_en = cfg.lnb_sel = {-1, 0, 0, 0, 0};
  struct dvb_frontend* fe = atbm7821_attach(&cfg);
  fe->ops.tuner_ops.set_params = TunerSetParams;  // a tuner that answers at once
  mutex_lock(&atbm78x_dev.mutex);
  ATBM78x_enter_mode(fe, road.system);
  mutex_unlock(&atbm78x_dev.mutex);
  road.signal(demod, fe->dtv_property_cache);

  torvane::kshim::ClearDelays();
  bus.ClearTraffic();
  int64_t start = torvane::kshim::NowNs();
  int ret = fe->ops.set_frontend(fe);
  double total_ms = (torvane::kshim::NowNs() - start) / 1e6;
  double road_ms = 0, other_ms = 0;
  for (const auto& d : torvane::kshim::Delays()) (d.min_us == 50000 ? road_ms : other_ms) += d.min_us / 1e3;
  auto tune = bus.traffic();
  std::printf("%-8s tune %s: %.1f ms to lock; the road's tuner and DSP waits %.1f ms, the set-up's own waits "
              "%.1f ms; %lld transfers, %lld bytes (%.1f ms at 400 kHz)\n",
              road.name, ret == 0 ? "locked" : "FAILED", total_ms, road_ms, other_ms,
              static_cast<long long>(tune.transfers), static_cast<long long>(tune.bytes),
              tune.Seconds(400e3) * 1e3);

  struct Read {
    const char* name;
    std::function<void()> call;
  } reads[] = {
      {"read_status", [&] { enum fe_status s; fe->ops.read_status(fe, &s); }},
      {"read_ber", [&] { u32 v; fe->ops.read_ber(fe, &v); }},
      {"read_snr", [&] { u16 v; fe->ops.read_snr(fe, &v); }},
      {"read_signal_strength", [&] { u16 v; fe->ops.read_signal_strength(fe, &v); }},
  };
  for (const Read& r : reads) {
    bus.ClearTraffic();
    r.call();
    auto t = bus.traffic();
    std::printf("           %-21s %4lld transfers %5lld bytes  %6.2f ms at 100 kHz (%5.1f%% of 83 ms)  "
                "%5.2f ms at 400 kHz (%4.1f%%)\n",
                r.name, static_cast<long long>(t.transfers), static_cast<long long>(t.bytes),
                t.Seconds(100e3) * 1e3, t.Seconds(100e3) * 1e3 / 83 * 100, t.Seconds(400e3) * 1e3,
                t.Seconds(400e3) * 1e3 / 83 * 100);
  }
}

struct SatelliteSetup {
  I2cBus bus;
  DemodModel demod{0xa8};
  struct dvb_frontend* fe = nullptr;
  SatelliteSetup() {
    torvane::kshim::Reset();
    std::memset(&atbm78x_dev, 0, sizeof atbm78x_dev);
    std::memset(atbm78x_demod_list, 0, sizeof atbm78x_demod_list);
    torvane::kshim::ModuleInit("dravoline");
    bus.Attach(0x40, &demod);
    struct demod_config cfg = {};
    cfg.i2c_adap = bus.adapter();
    cfg.i2c_addr = 0x40;
    cfg.reset = cfg.ant_power = cfg.lnb_en = cfg.lnb_sel = {-1, 0, 0, 0, 0};
    fe = atbm7821_attach(&cfg);
    fe->ops.tuner_ops.set_params = TunerSetParams;
    mutex_lock(&atbm78x_dev.mutex);
    ATBM78x_enter_mode(fe, SYS_DVBS2);
    mutex_unlock(&atbm78x_dev.mutex);
    demod.Set(0x00, 0x19, 1);
  }
};

// A DVB-S2 tune at rate_hz; the signal locks at once, or never (the measured
// rate still settles). The set_frontend call holds the device mutex throughout.
void RunSatellite(uint32_t rate_hz, bool locks) {
  SatelliteSetup s;
  auto& c = s.fe->dtv_property_cache;
  c.frequency = 1210000;
  c.symbol_rate = rate_hz;
  s.demod.Set(0x29, 0xff, 2);
  s.demod.Set(0x2c, 0x28, 56);
  s.demod.Set(0x2b, 0x0d, locks ? 2 : 0);
  s.demod.Set(0x2c, 0x17, locks ? 1 : 0);
  s.demod.Set(0x17, 0xec, locks ? 1 : 0);
  s.demod.Set(0x18, 0x2a, locks ? 1 : 0);
  torvane::kshim::ClearDelays();
  s.bus.ClearTraffic();
  int64_t start = torvane::kshim::NowNs();
  s.fe->ops.set_frontend(s.fe);
  double total_ms = (torvane::kshim::NowNs() - start) / 1e6;
  double road_ms = 0, check_ms = 0;
  for (const auto& d : torvane::kshim::Delays()) (d.min_us == 50000 ? road_ms : check_ms) += d.min_us / 1e3;
  auto t = s.bus.traffic();
  std::printf("DVB-S2 %8.3f MBd %-7s: %8.1f ms under the device mutex; tuner and DSP waits %.1f ms, the lock "
              "check's own waits %.1f ms; %lld transfers (%.1f ms at 100 kHz)\n",
              rate_hz / 1e6, locks ? "locks" : "no lock", total_ms, road_ms, check_ms,
              static_cast<long long>(t.transfers), t.Seconds(100e3) * 1e3);
}

void RunMasterCommand(bool tone_on) {
  SatelliteSetup s;
  torvane::ksim::DiseqcBlock block(s.demod);
  s.fe->ops.set_voltage(s.fe, SEC_VOLTAGE_18);
  s.fe->ops.set_tone(s.fe, tone_on ? SEC_TONE_ON : SEC_TONE_OFF);
  torvane::kshim::AdvanceNs(200000000);
  struct dvb_diseqc_master_cmd cmd = {{0xe0, 0x10, 0x38, 0xf3}, 4};
  s.bus.ClearTraffic();
  int polls = s.demod.Reads(0x66, 0x23);
  int64_t start = torvane::kshim::NowNs();
  int ret = s.fe->ops.diseqc_send_master_cmd(s.fe, &cmd);
  double total_ms = (torvane::kshim::NowNs() - start) / 1e6;
  polls = s.demod.Reads(0x66, 0x23) - polls;
  auto t = s.bus.traffic();
  // One status read: a two-message transfer of 2 + 1 data bytes.
  I2cBus::Traffic poll_traffic{polls, 2LL * polls, 3LL * polls};
  std::printf("DiSEqC 4-byte command, tone %s: %s, %.1f ms (on air %.1f ms at 1.5 ms a bit); %d busy-wait "
              "polls = %.2f ms of bus at 100 kHz; all I2C %lld transfers = %.1f ms at 100 kHz\n",
              tone_on ? "on " : "off", ret == 0 ? "sent" : "FAILED", total_ms,
              torvane::ksim::DiseqcBlock::AirTimeNs(4) / 1e6, polls, poll_traffic.Seconds(100e3) * 1e3,
              static_cast<long long>(t.transfers), t.Seconds(100e3) * 1e3);
}

}  // namespace

int main() {
  const Road roads[] = {
      {"DVB-T", 0xa8, SYS_DVBT,
       [](DemodModel& d, struct dtv_frontend_properties& c) {
         c.frequency = 602000000;
         c.bandwidth_hz = 8000000;
         d.Set(0x88, 0x6d, 1);
         d.Set(0x28, 0x2c, 1);
         d.Set(0x95, 0x37, 1);
         d.Set(0x18, 0x2a, 1);
       }},
      {"DVB-T2", 0xa8, SYS_DVBT2,
       [](DemodModel& d, struct dtv_frontend_properties& c) {
         c.frequency = 602000000;
         c.bandwidth_hz = 8000000;
         d.Set(0x88, 0x6c, 1);
         d.Set(0x0b, 0x01, 1);
         d.Set(0x0b, 0x02, 1);
         d.Set(0x24, 0x04, 1);
         d.Set(0x24, 0x05, 1);
         d.Set(0x18, 0x2a, 1);
       }},
      {"DVB-C", 0xa4, SYS_DVBC_ANNEX_A,
       [](DemodModel& d, struct dtv_frontend_properties& c) {
         c.frequency = 474000000;
         c.symbol_rate = 6875000;
         c.modulation = QAM_64;
         d.Set(0x15, 0x4a, 1);
         d.SetCableWord(0x0008, 0x24);
         d.Set(0x18, 0x2a, 1);
       }},
  };
  for (const Road& r : roads) Run(r);
  for (uint32_t rate : {27500000u, 2000000u, 900000u})
    for (bool locks : {true, false}) RunSatellite(rate, locks);
  RunMasterCommand(false);
  RunMasterCommand(true);
  return 0;
}
