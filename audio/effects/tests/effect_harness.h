// An opened test effect with its client, and small helpers, for the
// framework's tests.
#pragma once

#include <gtest/gtest.h>
#include <torvane/audio/effect_client.h>
#include <torvane/testing/watchdog.h>

#include <chrono>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "test_effect.h"

namespace torvane::effect::testing {

using namespace std::chrono_literals;
using torvane::audio::EffectClient;

// Long enough for any step on a loaded machine or under qemu.
inline int64_t StatusBoundNs() { return std::chrono::nanoseconds(torvane::testing::Scaled(5s)).count(); }
// How long to watch for a status that must not come.
inline int64_t NoStatusNs() { return std::chrono::nanoseconds(torvane::testing::Scaled(150ms)).count(); }

inline std::vector<float> RandomFloats(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<float> v(n);
  for (float& f : v) {
    uint32_t bits = rng();
    std::memcpy(&f, &bits, sizeof f);  // any bit pattern, NaNs included
  }
  return v;
}

struct Opened {
  std::shared_ptr<TestEffect> effect;
  IEffect::OpenEffectReturn ret;
  std::unique_ptr<EffectClient> client;

  explicit Opened(int32_t version = 3, const Parameter::Common& common = StereoFloat()) {
    effect = ::ndk::SharedRefBase::make<TestEffect>(version);
    ::ndk::ScopedAStatus st = effect->open(common, std::nullopt, &ret);
    EXPECT_TRUE(st.isOk()) << st.getDescription();
    client = std::make_unique<EffectClient>(ret, version);
    EXPECT_TRUE(client->valid());
  }
  State state() {
    State s;
    effect->getState(&s);
    return s;
  }
  void start() { ASSERT_TRUE(effect->command(CommandId::START).isOk()); }
};

inline bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

}  // namespace torvane::effect::testing
