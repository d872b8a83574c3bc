// One thread streams while another changes parameters and drives START,
// STOP and RESET: no race (tsan), no hang, no status lost, and every block
// written while the instance is known to be processing is taken and
// answered.
#include <torvane/testing/log_capture.h>
#include <tvneffect/effect_impl.h>

#include <atomic>
#include <thread>

#include "effect_harness.h"

namespace torvane::effect::testing {
namespace {

TEST(EffectStress, StreamingAgainstCommands) {
  torvane::testing::Watchdog dog(torvane::testing::Scaled(120s), "stress");
  torvane::testing::LogCapture log;
  Opened o;
  // While `guaranteed` is set the control thread only changes parameters,
  // so each block must be taken and a status must follow; otherwise
  // commands fly and blocks may wait or be discarded.
  std::atomic<bool> guaranteed{false};
  std::atomic<int> phase{0};  // counts guaranteed phases that ended
  std::atomic<bool> done{false};
  std::atomic<int> answered{0};
  std::atomic<int> missed{0};

  std::thread streamer([&] {
    std::vector<float> in = RandomFloats(480, 77), out(1920);
    auto drain = [&](int64_t waitNs) {
      bool got = o.client->readStatus(waitNs).has_value();
      o.client->read(out.data(), std::min(out.size(), o.client->outputAvailable()));
      return got;
    };
    while (!done) {
      int writtenIn = phase;
      bool mustAnswer = guaranteed;
      if (!o.client->write(in.data(), in.size())) {
        // Input full (stopped, or output room held a step back): read what
        // came out and wake the worker for the rest.
        drain(1'000'000);
        o.client->wake();
        continue;
      }
      if (!mustAnswer) {
        drain(1'000'000);
        continue;
      }
      // Taken (the worker may fold it into a step with earlier input), and
      // a status read since. Input left from the stopped phase can exceed
      // the output room of one step: wake again once output was read.
      auto deadline = std::chrono::steady_clock::now() + std::chrono::nanoseconds(StatusBoundNs());
      bool status = false;
      while (std::chrono::steady_clock::now() < deadline && phase == writtenIn &&
             !(status && o.client->inputPending() == 0)) {
        status = drain(10'000'000) || status;
        if (o.client->inputPending() != 0) o.client->wake();
      }
      if (!guaranteed || phase != writtenIn) continue;  // the phase ended meanwhile: no verdict
      if (status && o.client->inputPending() == 0) {
        ++answered;
      } else {
        ++missed;
        ADD_FAILURE() << "block not answered: status " << status << ", input pending "
                      << o.client->inputPending() << ", output " << o.client->outputAvailable() << ", state "
                      << toString(o.state()) << ", dropped " << log.Contains("dropped");
      }
    }
  });

  for (int round = 0; round < 40 && missed == 0; ++round) {
    ASSERT_TRUE(o.effect->command(CommandId::START).isOk());
    guaranteed = true;
    int target = answered + 3;
    auto deadline = std::chrono::steady_clock::now() + torvane::testing::Scaled(20s);
    for (int i = 0; answered < target && missed == 0; ++i) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the streamer stalled";
      ASSERT_TRUE(o.effect
                      ->setParameter(Parameter::make<Parameter::volumeStereo>(
                          Parameter::VolumeStereo{static_cast<float>(i), 1.0f}))
                      .isOk());
      std::this_thread::yield();
    }
    guaranteed = false;
    ++phase;
    ASSERT_TRUE(o.effect->command(round % 2 ? CommandId::STOP : CommandId::RESET).isOk());
    ASSERT_TRUE(o.effect->setParameter(Parameter::make<Parameter::common>(StereoFloat())).isOk());
  }
  done = true;
  streamer.join();
  EXPECT_EQ(missed, 0) << answered << " answered";
  EXPECT_GE(answered, 3);
  EXPECT_FALSE(log.Contains("dropped")) << "a client that reads every status loses none";
  ASSERT_TRUE(o.effect->close().isOk());
}

}  // namespace
}  // namespace torvane::effect::testing
