// Front-end figures over the user-space build: for DVB-T, DVB-T2 and DVB-C
// tunes that lock at the first poll, the virtual time from set_frontend to
// lock next to the waits the road itself asks for; and the I2C cost of one
// status poll and of each quality read (transfers and bytes on the bus
// model, as bus time at 100 and 400 kHz) as a share of dvb-core's 83 ms
// poll period. For satellite: time to lock (and the device-mutex hold of a
// tune that never locks) at 27.5 MBd, 2 MBd and 900 kBd, and a DiSEqC master
// command's duration next to its time on air, with the I2C polls of its busy
// waits as bus time. The satellite blind scan over a planted sky, plain and
// single-cable: per step (a symbol scan at a tuner step, a candidate check)
// its bus traffic next to the sleeps the scan asks for in that step, the
// scan's virtual duration next to the sum of its sleeps, the simulation's
// wall time, and the stop latency (property 102 to the join) next to one
// step. Virtual time and bus traffic are exact: one run each.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "scan_sky.h"  // before the module's header, as its standard headers must be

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


// --- Satellite blind scan ----------------------------------------------------

dravoline_test::ScanSky* g_sky = nullptr;

// The tuner sees the sky at its frequency; behind a single-cable switch, the
// sky around the channel centre the switch was told to convert.
int SkyTunerSetParams(struct dvb_frontend* fe) {
  uint32_t khz = ATBM78xDVBSxBlindScanUnicableEnable ? gATBM78xUnicableParams.u32ChannelCenterFrequencyMHz * 1000
                                                     : fe->dtv_property_cache.frequency;
  if (g_sky) g_sky->Tune(khz);
  return 0;
}

struct StepFigures {
  int steps = 0;
  int64_t transfers = 0;
  double bus_ms = 0, sleep_ms = 0, virtual_ms = 0;
};
struct ScanFigures {
  StepFigures symbol, both, candidate;
  bool in_step = false;
  uint32_t candidate_index = 0;
  I2cBus* bus = nullptr;
  uint32_t symbol_scan_khz = 0;
  size_t delays = 0;
  int64_t step_start_ns = 0;
  I2cBus::Traffic at_start;
} g_scan;

void StepBegin(struct atbm78x_demod*) {
  mutex_lock(&atbm78x_dev.mutex);
  g_scan.at_start = g_scan.bus->traffic();
  g_scan.symbol_scan_khz = gATBM78xDvbSxScanParams.u32CurrentSymbolScanFreKHz | gATBM78xDvbSxScanParams.u8FirstfrequencyScaned;
  g_scan.candidate_index = gATBM78xDvbSxScanParams.u32BlindScanCheckedSignalIndex;
  g_scan.delays = torvane::kshim::Delays().size();
  g_scan.step_start_ns = torvane::kshim::NowNs();
  g_scan.in_step = true;
}

void StepEnd(struct atbm78x_demod*) {
  if (!g_scan.in_step) {  // began before the measuring hooks were in place
    mutex_unlock(&atbm78x_dev.mutex);
    return;
  }
  g_scan.in_step = false;
  auto t = g_scan.bus->traffic();
  // A step that moved the symbol-scan frequency (or made the first scan) was a symbol scan.
  bool symbol_scan = g_scan.symbol_scan_khz != (gATBM78xDvbSxScanParams.u32CurrentSymbolScanFreKHz |
                                                gATBM78xDvbSxScanParams.u8FirstfrequencyScaned);
  bool checked = g_scan.candidate_index != gATBM78xDvbSxScanParams.u32BlindScanCheckedSignalIndex;
  StepFigures& f = !symbol_scan ? g_scan.candidate : checked ? g_scan.both : g_scan.symbol;
  auto delays = torvane::kshim::Delays();
  f.steps++;
  I2cBus::Traffic d{t.transfers - g_scan.at_start.transfers, t.messages - g_scan.at_start.messages,
                    t.bytes - g_scan.at_start.bytes};
  f.transfers += d.transfers;
  f.bus_ms += d.Seconds(100e3) * 1e3;
  for (size_t i = g_scan.delays; i < delays.size(); ++i) f.sleep_ms += delays[i].min_us / 1e3;
  f.virtual_ms += (torvane::kshim::NowNs() - g_scan.step_start_ns) / 1e6;
  mutex_unlock(&atbm78x_dev.mutex);
}

void PrintSteps(const char* what, const StepFigures& f) {
  if (!f.steps) return;
  std::printf("  %-13s %4d steps: %6.1f transfers = %6.1f ms of bus at 100 kHz per step, next to %6.1f ms of "
              "sleeps (bus/sleeps %.2f); %.1f ms virtual per step\n",
              what, f.steps, double(f.transfers) / f.steps, f.bus_ms / f.steps, f.sleep_ms / f.steps,
              f.sleep_ms > 0 ? f.bus_ms / f.sleep_ms : 0.0, f.virtual_ms / f.steps);
}

const std::vector<dravoline_test::Transponder> kSky = {
    {1010000, 27500, 4}, {1050000, 22000, 5}, {1180000, 30000, 5}, {1403000, 27500, 5},
    {1568000, 2000, 4},  {1730000, 5000, 5},  {1905000, 43000, 5}, {2100000, 27500, 4}};

void RunBlindScan(bool single_cable) {
  SatelliteSetup s;
  auto* demod = static_cast<struct atbm78x_demod*>(s.fe->demodulator_priv);
  dravoline_test::ScanSky sky(s.demod, demod->chip.gstATBM78xDvbConfig.ui32DVBSAdcClkKHz);
  torvane::ksim::DiseqcBlock block(s.demod);
  sky.Plant(kSky);
  g_sky = &sky;
  s.fe->ops.tuner_ops.set_params = SkyTunerSetParams;
  g_scan = {};
  g_scan.bus = &s.bus;
  demod->singlecable_param = {single_cable ? 1u : 0u, 1, 1210000, 0, 0, 0};
  demod->bs_min_freq = 950000;
  demod->bs_max_freq = 2150000;
  demod->bs_min_sr = 1000000;
  demod->bs_max_sr = 45000000;
  torvane::kshim::ClearDelays();
  s.bus.ClearTraffic();
  int64_t start = torvane::kshim::NowNs();
  auto wall = std::chrono::steady_clock::now();
  // The scan thread's body, with step hooks that also take the figures.
  struct dtv_property p = {};
  p.cmd = ATBM78X_PROP_BLIND_SCAN_START;
  s.fe->ops.set_property(s.fe, &p);
  // Swap in the measuring hooks at the first step: the thread set its own.
  while (READ_ONCE(demod->blind_scan)) {
    mutex_lock(&atbm78x_dev.mutex);
    if (gATBM78xDvbSxScanParams.pFuncStepBegin != StepBegin && gATBM78xDvbSxScanParams.pFuncStepBegin) {
      gATBM78xDvbSxScanParams.pFuncStepBegin = StepBegin;
      gATBM78xDvbSxScanParams.pFuncStepEnd = StepEnd;
    }
    mutex_unlock(&atbm78x_dev.mutex);
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  p.cmd = ATBM78X_PROP_BLIND_SCAN_STOP;
  s.fe->ops.set_property(s.fe, &p);  // joins the ended thread
  double wall_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall).count();
  double total_ms = (torvane::kshim::NowNs() - start) / 1e6, sleeps_ms = 0;
  for (const auto& d : torvane::kshim::Delays()) sleeps_ms += d.min_us / 1e3;
  std::printf("Blind scan %s, 950-2150 MHz, %zu planted: %u found; %.0f ms virtual next to %.0f ms of sleeps the "
              "scan asks for; %.1f ms wall time\n",
              single_cable ? "single-cable (EN 50494, two passes)" : "plain", kSky.size(),
              ATBM78xGetDvbSxScanLockChannelNumber(), total_ms, sleeps_ms, wall_ms);
  PrintSteps("symbol scan", g_scan.symbol);
  PrintSteps("scan + check", g_scan.both);
  PrintSteps("check (again)", g_scan.candidate);
  g_sky = nullptr;
}

// Property 102 while the scan stands in a step: virtual time from the call to
// the join, next to one step's virtual duration.
void RunStopLatency(size_t at_tune) {
  SatelliteSetup s;
  auto* demod = static_cast<struct atbm78x_demod*>(s.fe->demodulator_priv);
  dravoline_test::ScanSky sky(s.demod, demod->chip.gstATBM78xDvbConfig.ui32DVBSAdcClkKHz);
  sky.Plant(kSky);
  g_sky = &sky;
  s.fe->ops.tuner_ops.set_params = SkyTunerSetParams;
  demod->bs_min_freq = 950000;
  demod->bs_max_freq = 2150000;
  demod->bs_min_sr = 1000000;
  demod->bs_max_sr = 45000000;
  sky.PauseAtTune(at_tune);
  struct dtv_property p = {};
  p.cmd = ATBM78X_PROP_BLIND_SCAN_START;
  s.fe->ops.set_property(s.fe, &p);
  sky.WaitPaused();
  int64_t called = 0, joined = 0;
  std::thread stopper([&] {
    struct dtv_property q = {};
    q.cmd = ATBM78X_PROP_BLIND_SCAN_STOP;
    called = torvane::kshim::NowNs();
    s.fe->ops.set_property(s.fe, &q);
    joined = torvane::kshim::NowNs();
  });
  torvane::testing::WaitUntil([&] { return torvane::kshim::MutexWaiters(&atbm78x_dev.mutex) >= 1; },
                              std::chrono::milliseconds(10000));
  sky.Resume();
  stopper.join();
  std::printf("Stop while the scan stands at its tuning %zu: %.1f ms virtual from property 102 to the join\n",
              at_tune, (joined - called) / 1e6);
  g_sky = nullptr;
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
  RunBlindScan(false);
  RunBlindScan(true);
  for (size_t at : {3u, 4u, 20u, 21u}) RunStopLatency(at);
  return 0;
}
