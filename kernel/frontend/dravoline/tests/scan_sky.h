// A satellite sky for the blind scan on the demodulator model: planted
// transponders (frequency, symbol rate, standard). The tuner's set_params
// tells the sky where the tuner is; the symbol-rate detector then reports the
// transponders within kDetectorWindowKHz of it, as entries encoded from the
// detector's field layout; the lock registers report lock while the tuner
// is near a planted transponder and the demodulator runs at its rate.
#pragma once

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "torvane/ksim.h"
#include "torvane/testing/watchdog.h"

extern "C" {
#include "atbm78x.h"
#include "atbm78x_frontend.h"
}

namespace dravoline_test {

struct Transponder {
  uint32_t freq_khz;
  uint32_t rate_ksps;
  int standard;  // 4 DVB-S, 5 DVB-S2
};

class ScanSky {
 public:
  static constexpr int32_t kDetectorWindowKHz = 20000;
  static constexpr int32_t kPullInKHz = 5000;

  ScanSky(torvane::ksim::DemodModel& demod, uint32_t adc_khz) : demod_(demod), m_(adc_khz / 1000), adc_(adc_khz) {
    demod_.OnWrite([this](torvane::ksim::DemodModel& m, uint8_t base, uint8_t offset, uint8_t value) {
      std::lock_guard<std::mutex> lock(mu_);
      if (base == 0x15 && offset == 0x8a && value < entries_.size())
        for (int j = 0; j < 6; ++j) m.Set(0x15, static_cast<uint8_t>(0x8b + j), entries_[value][j]);
      if (base == 0x15 && offset == 0x58) UpdateLockLocked();
    });
  }
  void Plant(std::vector<Transponder> tps) {
    std::lock_guard<std::mutex> lock(mu_);
    tps_ = std::move(tps);
  }
  // The tuner moved (the frontend's tuner set_params); it tunes in 1 MHz steps.
  void Tune(uint32_t khz) {
    std::unique_lock<std::mutex> lock(mu_);
    tuner_khz_ = (khz + 500) / 1000 * 1000;
    tunes_.push_back(khz);
    if (tunes_.size() == pause_at_) {
      // The scan stands in this tuning (its step holding the device mutex) until Resume.
      paused_ = true;
      cv_.notify_all();
      cv_.wait_for(lock, torvane::testing::Scaled(std::chrono::milliseconds(30000)), [&] { return !paused_; });
      paused_ = false;
    }
    if (tune_delay_.count()) {
      lock.unlock();
      std::this_thread::sleep_for(tune_delay_);  // stretches the scan in wall time only
      lock.lock();
    }
    entries_.clear();
    for (const auto& t : tps_) {
      int32_t cfo = static_cast<int32_t>(t.freq_khz) - static_cast<int32_t>(khz);
      if (std::abs(cfo) < kDetectorWindowKHz && entries_.size() < 127) entries_.push_back(Encode(cfo, t.rate_ksps));
    }
    demod_.Set(0x15, 0x91, static_cast<uint8_t>(0x80 | entries_.size()));
    UpdateLockLocked();
  }
  void PauseAtTune(size_t n) {
    std::lock_guard<std::mutex> lock(mu_);
    pause_at_ = n;
  }
  bool WaitPaused() {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, torvane::testing::Scaled(std::chrono::milliseconds(10000)), [&] { return paused_; });
  }
  void Resume() {
    std::lock_guard<std::mutex> lock(mu_);
    pause_at_ = 0;
    paused_ = false;
    cv_.notify_all();
  }
  void ClearTunes() {
    std::lock_guard<std::mutex> lock(mu_);
    tunes_.clear();
  }
  void SetTuneDelay(std::chrono::microseconds d) {
    std::lock_guard<std::mutex> lock(mu_);
    tune_delay_ = d;
  }
  std::vector<uint32_t> Tunes() const {
    std::lock_guard<std::mutex> lock(mu_);
    return tunes_;
  }

  // Detector entry bytes of an offset (kHz) and rate (kBd), inverse of the
  // decoder's scaling at the ADC clock of M MHz.
  std::vector<uint8_t> Encode(int32_t cfo_khz, uint32_t rate_k) const {
    long raw = std::lround(cfo_khz * 256.0 * 15 * 64 / (1875.0 * m_ * 8)) & 0x7fff;
    long word = std::lround(rate_k * 120.0 * 16384 / (m_ * 1875.0));
    long coarse = std::lround(rate_k * 256.0 * 15 * 64 / (1875.0 * m_ * 8));
    return {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8),
            static_cast<uint8_t>((word >> 16 & 7) | (raw & 0x1f) << 3), static_cast<uint8_t>(raw >> 5),
            static_cast<uint8_t>((raw >> 13 & 3) | (coarse & 0x3f) << 2), static_cast<uint8_t>(coarse >> 6)};
  }

 private:
  void UpdateLockLocked() {
    uint32_t rate_hz = demod_.Get(0x15, 0x55) | demod_.Get(0x15, 0x56) << 8 | demod_.Get(0x15, 0x57) << 16 |
                       uint32_t(demod_.Get(0x15, 0x58) & 3) << 24;
    const Transponder* hit = nullptr;
    int32_t cfo = 0;
    for (const auto& t : tps_) {
      int32_t d = static_cast<int32_t>(t.freq_khz) - static_cast<int32_t>(tuner_khz_);
      double rel = std::fabs(double(rate_hz) - t.rate_ksps * 1000.0) / (t.rate_ksps * 1000.0);
      if (std::abs(d) < kPullInKHz && rel < 0.01) hit = &t, cfo = d;
    }
    bool s2 = hit && hit->standard == ATBM78x_DVBSX_MODE_DVBS2;
    demod_.Set(0x2b, 0x0d, hit ? 2 : 0);              // timing
    demod_.Set(0x2c, 0x17, hit ? 1 : 0);              // frame sync
    demod_.Set(0x29, 0xff, hit ? (s2 ? 2 : 1) : 0);   // standard
    demod_.Set(0x2c, 0x28, s2 ? 56 : 0);              // 8PSK 3/4
    demod_.Set(0x95, 0x37, hit && !s2 ? 1 : 0);       // DVB-S FEC
    demod_.Set(0x17, 0xec, s2 ? 1 : 0);               // DVB-S2 FEC
    demod_.Set(0x18, 0x2a, hit ? 1 : 0);              // TS
    // Locked offset: v > 0 reads as -|v| x clock / 65536.
    int16_t v = static_cast<int16_t>(std::lround(-cfo * 65536.0 / adc_));
    demod_.Set(0x2b, 0x0c, static_cast<uint8_t>(uint16_t(v) >> 8));
    demod_.Set(0x2b, 0x0b, static_cast<uint8_t>(v));
  }

  torvane::ksim::DemodModel& demod_;
  const uint32_t m_, adc_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  size_t pause_at_ = 0;
  bool paused_ = false;
  std::chrono::microseconds tune_delay_{0};
  std::vector<Transponder> tps_;
  std::vector<std::vector<uint8_t>> entries_;
  std::vector<uint32_t> tunes_;
  uint32_t tuner_khz_ = 0;
};

}  // namespace dravoline_test
