// A satellite sky for the blind scan on the demodulator model: planted
// transponders (frequency, symbol rate, standard) that the model's
// symbol-rate detector and lock registers show around the tuner
// (DemodModel::PlantSky, the chip core's sky). The tuner is either a tuner
// model that its driver programs, or one that stands in for the frontend's
// tuner: Tune moves it where the tuner's set_params was asked to go. Tune
// also keeps the tunings and can hold a scan in one (its step holding the
// device mutex) or stretch each in wall time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "torvane/ksim.h"
#include "torvane/testing/watchdog.h"

namespace dravoline_test {

struct Transponder {
  uint32_t freq_khz;
  uint32_t rate_ksps;
  int standard;  // 4 DVB-S, 5 DVB-S2
};

class ScanSky {
 public:
  // The sky around a tuner that Tune moves; adc_khz is the demodulator's
  // satellite ADC clock, which scales the detector's entries.
  ScanSky(torvane::ksim::DemodModel& demod, uint32_t adc_khz)
      : ScanSky(demod, std::make_unique<torvane::ksim::TunerModel>(), nullptr, adc_khz) {}
  // The sky around a tuner model that its driver programs.
  ScanSky(torvane::ksim::DemodModel& demod, const torvane::ksim::TunerModel& tuner, uint32_t adc_khz)
      : ScanSky(demod, nullptr, &tuner, adc_khz) {}
  ~ScanSky() { demod_.ClearSky(); }
  ScanSky(const ScanSky&) = delete;
  ScanSky& operator=(const ScanSky&) = delete;

  void Plant(const std::vector<Transponder>& tps) {
    std::vector<tvn_sim_transponder> sky;
    for (const auto& t : tps) sky.push_back({t.freq_khz, t.rate_ksps, static_cast<uint32_t>(t.standard)});
    demod_.PlantSky(tuner_, sky, adc_);
  }
  // The frontend's tuner was asked to tune (its set_params); it tunes in 1 MHz steps.
  void Tune(uint32_t khz) {
    std::unique_lock<std::mutex> lock(mu_);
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
    if (own_tuner_) own_tuner_->SetFrequency(khz);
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

 private:
  ScanSky(torvane::ksim::DemodModel& demod, std::unique_ptr<torvane::ksim::TunerModel> own,
          const torvane::ksim::TunerModel* tuner, uint32_t adc_khz)
      : demod_(demod), own_tuner_(std::move(own)), tuner_(tuner ? *tuner : *own_tuner_), adc_(adc_khz) {
    demod_.PlantSky(tuner_, {}, adc_);
  }

  torvane::ksim::DemodModel& demod_;
  const std::unique_ptr<torvane::ksim::TunerModel> own_tuner_;
  const torvane::ksim::TunerModel& tuner_;
  const uint32_t adc_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  size_t pause_at_ = 0;
  bool paused_ = false;
  std::chrono::microseconds tune_delay_{0};
  std::vector<uint32_t> tunes_;
};

}  // namespace dravoline_test
