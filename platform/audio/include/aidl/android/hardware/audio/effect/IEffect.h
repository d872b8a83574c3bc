// android.hardware.audio.effect.IEffect (version 3): one effect instance as
// the audio server sees it. Audio and status travel through the three fast
// message queues the instance hands out in OpenEffectReturn; the binder
// methods open and close it, drive its state and set and read parameters.
//
// Effect libraries are loaded into the audio server's process and called
// there directly: this stand-in has no proxy and no marshalling.
#pragma once

#include <aidl/android/hardware/audio/effect/CommandId.h>
#include <aidl/android/hardware/audio/effect/Descriptor.h>
#include <aidl/android/hardware/audio/effect/Parameter.h>
#include <aidl/android/hardware/audio/effect/State.h>
#include <aidl/android/hardware/common/fmq/MQDescriptor.h>
#include <aidl/android/hardware/common/fmq/SynchronizedReadWrite.h>
#include <android/binder_interface_utils.h>
#include <torvane/audio/aidl_support.h>

#include <cstdint>
#include <optional>
#include <string>

namespace aidl::android::hardware::audio::effect {

class IEffect : public ::ndk::ICInterface {
 public:
  static constexpr const char* descriptor = "android.hardware.audio.effect.IEffect";
  static constexpr int32_t version = 3;
  static inline const std::string hash = "0c0c6a15ab263b2f3a84ac1f01ac79c4005bbf3e";

  // Event-flag bits of the status queue's flag word, shared by the two sides.
  static constexpr uint32_t EVENT_FLAG_DATA_MQ_NOT_EMPTY_V1 = 1u << 0;  // input written, below version 2
  static constexpr uint32_t EVENT_FLAG_DATA_MQ_UPDATE = 1u << 10;       // data queues replaced: reopen
  static constexpr uint32_t EVENT_FLAG_DATA_MQ_NOT_EMPTY = 1u << 11;    // input written

  // One processing step's outcome, one element of the status queue.
  struct Status {
    int32_t status = 0;
    int32_t fmqConsumed = 0;
    int32_t fmqProduced = 0;

    bool operator==(const Status&) const = default;
    std::string toString() const {
      using torvane::generated::ToString;
      return torvane::generated::StructToString("Status", {{"status", ToString(status)},
                                                           {"fmqConsumed", ToString(fmqConsumed)},
                                                           {"fmqProduced", ToString(fmqProduced)}});
    }
  };

  using StatusMQ = ::aidl::android::hardware::common::fmq::MQDescriptor<
      Status, ::aidl::android::hardware::common::fmq::SynchronizedReadWrite>;
  using DataMQ = ::aidl::android::hardware::common::fmq::MQDescriptor<
      float, ::aidl::android::hardware::common::fmq::SynchronizedReadWrite>;

  // The descriptors of the instance's queues (duplicated file descriptors).
  struct OpenEffectReturn {
    StatusMQ statusMQ;
    DataMQ inputDataMQ;
    DataMQ outputDataMQ;
  };

  virtual ::ndk::ScopedAStatus open(const Parameter::Common& common,
                                    const std::optional<Parameter::Specific>& specific,
                                    OpenEffectReturn* ret) = 0;
  virtual ::ndk::ScopedAStatus close() = 0;
  virtual ::ndk::ScopedAStatus getDescriptor(Descriptor* desc) = 0;
  virtual ::ndk::ScopedAStatus command(CommandId id) = 0;
  virtual ::ndk::ScopedAStatus getState(State* state) = 0;
  virtual ::ndk::ScopedAStatus setParameter(const Parameter& param) = 0;
  virtual ::ndk::ScopedAStatus getParameter(const Parameter::Id& id, Parameter* param) = 0;
  virtual ::ndk::ScopedAStatus reopen(OpenEffectReturn* ret) = 0;
  virtual ::ndk::ScopedAStatus getInterfaceVersion(int32_t* version) = 0;
  virtual ::ndk::ScopedAStatus getInterfaceHash(std::string* hash) = 0;
};

static_assert(std::is_trivially_copyable_v<IEffect::Status>, "status records travel through a queue");

}  // namespace aidl::android::hardware::audio::effect
