// EffectImpl: one effect instance, the IEffect binder object the audio
// server drives and, at the same time, the worker thread that moves audio
// from the instance's input queue through effectProcessImpl to its output
// queue. Effect classes derive from it and supply the descriptor, the
// specific parameters, the context and the processing.
//
// Every binder call but getState and getDescriptor runs under mEffectMutex;
// a processing step takes it after its wait for input, so a parameter
// change and a step never overlap.
#pragma once

#include <fmq/EventFlag.h>
#include <tvneffect/effect_context.h>
#include <tvneffect/effect_thread.h>
#include <tvneffect/effect_types.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace torvane::effect {

class EffectImpl : public BnEffect, public EffectThread {
 public:
  // Longest a processing step waits for room in the status queue (depth 1)
  // before it drops the status: many buffer periods (10-20 ms), so a client
  // that reads every status never sees it, while one that stopped reading
  // cannot hold the instance's mutex for long.
  static constexpr int64_t kStatusWriteTimeoutNs = 200'000'000;

  EffectImpl() = default;
  ~EffectImpl() override;

  ::ndk::ScopedAStatus open(const Parameter::Common& common,
                            const std::optional<Parameter::Specific>& specific,
                            OpenEffectReturn* ret) override;
  ::ndk::ScopedAStatus close() override;
  ::ndk::ScopedAStatus command(CommandId id) override;
  ::ndk::ScopedAStatus getState(State* state) override;
  ::ndk::ScopedAStatus setParameter(const Parameter& param) override;
  ::ndk::ScopedAStatus getParameter(const Parameter::Id& id, Parameter* param) override;
  ::ndk::ScopedAStatus reopen(OpenEffectReturn* ret) override;

  virtual ::ndk::ScopedAStatus setParameterCommon(const Parameter& param);
  virtual ::ndk::ScopedAStatus getParameterCommon(const Parameter::Tag& tag, Parameter* param);
  virtual ::ndk::ScopedAStatus setParameterSpecific(const Parameter::Specific& specific) = 0;
  virtual ::ndk::ScopedAStatus getParameterSpecific(const Parameter::Id& id,
                                                    Parameter::Specific* specific) = 0;
  virtual std::string getEffectName() = 0;
  // Default: a plain EffectContext with a status queue of depth 1.
  virtual std::shared_ptr<EffectContext> createContext(const Parameter::Common& common);
  // Default: drops the context.
  virtual RetCode releaseContext();
  // Default: copies the samples from in to out, reports {0, n, n}.
  virtual IEffect::Status effectProcessImpl(float* in, float* out, int samples);
  // One step of the worker: waits for the data bit, then moves
  // min(readable, writable) floats through effectProcessImpl.
  void process() override;
  virtual ::ndk::ScopedAStatus commandImpl(CommandId id);

  RetCode notifyEventFlag(uint32_t flag);
  std::string getEffectNameWithVersion();

 protected:
  int mVersion = 0;
  uint32_t mDataMqNotEmptyEf = IEffect::EVENT_FLAG_DATA_MQ_NOT_EMPTY;
  std::atomic<State> mState = State::INIT;
  std::mutex mEffectMutex;
  std::shared_ptr<EffectContext> mImplContext;
  ::android::hardware::EventFlag* mStatusEventFlag = nullptr;

 private:
  ::ndk::ScopedAStatus getParameterLocked(const Parameter::Id& id, Parameter* param);
  // Undoes a half-done open: context released, state INIT.
  void abandonOpen();

  std::string mTraceName;  // the versioned name, made once per open (processing allocates nothing)
};

}  // namespace torvane::effect

// The factory's entry point: stops and closes an instance of version 3 or
// later, refuses to destroy an open one of an earlier version.
extern "C" __attribute__((visibility("default"))) binder_exception_t destroyEffect(
    const std::shared_ptr<::aidl::android::hardware::audio::effect::IEffect>& instanceSp);
