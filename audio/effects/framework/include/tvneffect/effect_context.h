// EffectContext: the state of one open effect instance: its status queue
// (with the event-flag word both sides wake each other through), its input
// and output float queues, the work buffer processing runs in, and the
// common parameters, devices, mode, source and volume last set.
//
// Used under the owning EffectImpl's mutex; it has no lock of its own.
#pragma once

#include <fmq/AidlMessageQueue.h>
#include <fmq/EventFlag.h>
#include <tvneffect/effect_types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace torvane::effect {

class EffectContext {
 public:
  using StatusMQ = ::android::AidlMessageQueue<IEffect::Status, ::android::SynchronizedReadWrite>;
  using DataMQ = ::android::AidlMessageQueue<float, ::android::SynchronizedReadWrite>;
  using AudioDeviceDescription = ::aidl::android::media::audio::common::AudioDeviceDescription;
  using AudioMode = ::aidl::android::media::audio::common::AudioMode;
  using AudioSource = ::aidl::android::media::audio::common::AudioSource;

  // Largest queue, in floats, whose size in bytes fits the descriptors'
  // 32-bit fields.
  static constexpr int64_t kMaxQueueFloats = INT32_MAX / static_cast<int64_t>(sizeof(float));

  // Builds the queues for `common`. When common is refused or a queue or the
  // event flag cannot be made, the context is not valid (isValid) and must
  // not be used.
  EffectContext(size_t statusDepth, const Parameter::Common& common);
  virtual ~EffectContext();
  EffectContext(const EffectContext&) = delete;
  EffectContext& operator=(const EffectContext&) = delete;

  bool isValid() const { return mValid; }
  void setVersion(int32_t version) { mVersion = version; }
  int32_t getVersion() const { return mVersion; }

  const std::shared_ptr<StatusMQ>& getStatusFmq() const { return mStatusMQ; }
  const std::shared_ptr<DataMQ>& getInputDataFmq() const { return mInputMQ; }
  const std::shared_ptr<DataMQ>& getOutputDataFmq() const { return mOutputMQ; }
  float* getWorkBuffer() { return mWorkBuffer.data(); }
  size_t getWorkBufferSize() const { return mWorkBuffer.size(); }
  size_t getInputFrameSize() const { return mInputFrameSize; }
  size_t getOutputFrameSize() const { return mOutputFrameSize; }
  int getSessionId() const { return mCommon.session; }
  int getIoHandle() const { return mCommon.ioHandle; }

  // Fills ret with duplicated descriptors of the three queues; nothing when
  // ret is null or a queue is missing.
  void dupeFmq(IEffect::OpenEffectReturn* ret);
  // Recreates data queues a frame change dropped, then dupeFmq.
  virtual void dupeFmqWithReopen(IEffect::OpenEffectReturn* ret);

  virtual RetCode setOutputDevice(const std::vector<AudioDeviceDescription>& devices);
  virtual std::vector<AudioDeviceDescription> getOutputDevice();
  virtual RetCode setAudioMode(const AudioMode& mode);
  virtual AudioMode getAudioMode();
  virtual RetCode setAudioSource(const AudioSource& source);
  virtual AudioSource getAudioSource();
  virtual RetCode setVolumeStereo(const Parameter::VolumeStereo& volumeStereo);
  virtual Parameter::VolumeStereo getVolumeStereo();
  // Refuses (changing nothing) formats other than 32-bit float PCM, a
  // channel layout without channels and frame counts below 1 or too large
  // for a queue. From version 2 a changed frame size or count drops that
  // data queue and wakes the client with 1024 so that it calls reopen.
  virtual RetCode setCommon(const Parameter::Common& common);
  virtual Parameter::Common getCommon();
  virtual ::android::hardware::EventFlag* getStatusEventFlag();
  virtual RetCode enable();
  virtual RetCode disable();
  virtual RetCode reset();
  virtual RetCode startDraining();
  virtual RetCode finishDraining();
  virtual bool isDraining();

  // Discards the input waiting in the input queue (none when it was dropped).
  void resetBuffer();

 private:
  RetCode checkCommon(const Parameter::Common& common) const;
  RetCode updateIOFrameSize(const Parameter::Common& common);
  RetCode notifyDataMqUpdate();

  int32_t mVersion = 0;
  bool mDraining = false;
  size_t mInputFrameSize = 0;
  size_t mOutputFrameSize = 0;
  int mInputChannelCount = 0;
  int mOutputChannelCount = 0;
  Parameter::Common mCommon;
  std::vector<AudioDeviceDescription> mOutputDevice;
  AudioMode mMode = AudioMode::SYS_RESERVED_INVALID;
  AudioSource mSource = AudioSource::SYS_RESERVED_INVALID;
  Parameter::VolumeStereo mVolumeStereo;
  std::shared_ptr<StatusMQ> mStatusMQ;
  std::shared_ptr<DataMQ> mInputMQ;
  std::shared_ptr<DataMQ> mOutputMQ;
  std::vector<float> mWorkBuffer;
  ::android::hardware::EventFlag* mEfGroup = nullptr;
  bool mValid = false;
};

}  // namespace torvane::effect
