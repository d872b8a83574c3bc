// EffectImpl: the command table, the life cycle, destroyEffect and the
// parameter dispatch, as the audio server sees them.
#include <aidl/android/hardware/audio/effect/DefaultExtension.h>
#include <tvneffect/effect_impl.h>

#include "effect_harness.h"

namespace torvane::effect::testing {
namespace {

using ::aidl::android::hardware::audio::common::SinkMetadata;
using ::aidl::android::hardware::audio::common::SourceMetadata;
using ::aidl::android::hardware::audio::effect::DefaultExtension;
using ::aidl::android::hardware::audio::effect::VendorExtension;
using ::aidl::android::media::audio::common::AudioDeviceDescription;
using ::aidl::android::media::audio::common::AudioDeviceType;
using ::aidl::android::media::audio::common::AudioMode;
using ::aidl::android::media::audio::common::AudioSource;

// True when a block written now comes back with a status: the worker runs.
bool WorkerAnswers(Opened& o, int64_t boundNs) {
  // Two floats are one stereo frame, the smallest whole block for these queues.
  std::vector<float> block = RandomFloats(2, 1);
  if (!o.client->write(block.data(), block.size())) return false;
  // With a sleeping worker this waits for the whole bound, so callers that expect no answer pass
  // the short NoStatusNs().
  std::optional<IEffect::Status> status = o.client->readStatus(boundNs);
  // Takes out whatever the step produced, so that the output queue is empty again. Without an
  // answer the vector is simply empty.
  std::vector<float> out(o.client->outputAvailable());
  o.client->read(out.data(), out.size());
  return status.has_value();
}

// Crosses three states with four commands. Each row gives the refusal, if there is one, and the
// state afterwards; a refused command must leave the state as it was. The state and the worker are
// checked separately, since one could be right while the other is wrong.
TEST(EffectCommand, StateTable) {
  struct Row {
    State from;
    CommandId id;
    binder_exception_t code;
    const char* message;
    State to;
  } rows[] = {
      {State::INIT, CommandId::START, EX_ILLEGAL_STATE, "instanceNotOpen", State::INIT},
      {State::INIT, CommandId::STOP, EX_ILLEGAL_STATE, "instanceNotOpen", State::INIT},
      {State::INIT, CommandId::RESET, EX_ILLEGAL_STATE, "instanceNotOpen", State::INIT},
      {State::INIT, CommandId::VENDOR_COMMAND_0, EX_ILLEGAL_STATE, "instanceNotOpen", State::INIT},
      {State::IDLE, CommandId::START, EX_NONE, "", State::PROCESSING},
      {State::IDLE, CommandId::STOP, EX_NONE, "", State::IDLE},
      {State::IDLE, CommandId::RESET, EX_NONE, "", State::IDLE},
      {State::IDLE, CommandId::VENDOR_COMMAND_0, EX_ILLEGAL_ARGUMENT, "CommandIdNotSupported", State::IDLE},
      {State::PROCESSING, CommandId::START, EX_NONE, "", State::PROCESSING},
      {State::PROCESSING, CommandId::STOP, EX_NONE, "", State::IDLE},
      {State::PROCESSING, CommandId::RESET, EX_NONE, "", State::IDLE},
      {State::PROCESSING, CommandId::VENDOR_COMMAND_0, EX_ILLEGAL_ARGUMENT, "CommandIdNotSupported",
       State::PROCESSING},
  };
  // Five rows end with a sleeping worker, and each waits the full NoStatusNs(): 5 x 150 ms, or 750
  // ms before scaling.
  torvane::testing::Watchdog dog(torvane::testing::Scaled(60s), "command table");
  for (const Row& row : rows) {
    SCOPED_TRACE(toString(row.from) + " x " + toString(row.id));
    // Opened opens its instance in the constructor, so the INIT rows need a bare TestEffect.
    if (row.from == State::INIT) {
      auto effect = ::ndk::SharedRefBase::make<TestEffect>();
      ::ndk::ScopedAStatus st = effect->command(row.id);
      EXPECT_EQ(st.getExceptionCode(), row.code);
      EXPECT_STREQ(st.getMessage(), row.message);
      State s;
      effect->getState(&s);
      EXPECT_EQ(s, row.to);
      continue;
    }
    // A new instance for each row keeps state and queue contents from leaking into the next.
    Opened o;
    if (row.from == State::PROCESSING) o.start();
    // If the instance isn't in the row's starting state, the rest of the row proves nothing.
    ASSERT_EQ(o.state(), row.from);
    ::ndk::ScopedAStatus st = o.effect->command(row.id);
    EXPECT_EQ(st.getExceptionCode(), row.code);
    EXPECT_STREQ(st.getMessage(), row.message);
    EXPECT_EQ(o.state(), row.to);
    // This branch also covers a refused vendor command during processing, which must not stop the
    // worker.
    if (row.to == State::PROCESSING) {
      EXPECT_TRUE(WorkerAnswers(o, StatusBoundNs())) << "the worker runs";
    } else {
      EXPECT_FALSE(WorkerAnswers(o, NoStatusNs())) << "the worker sleeps";
    }
  }
}

// Takes one instance through its whole life: a refused open, a good one, a redundant one, close
// refused and then accepted, reopen refused, and a fresh open. The order matters, as each step
// relies on the state the previous one left.
TEST(EffectLifeCycle, OpenCloseReopen) {
  torvane::testing::Watchdog dog(torvane::testing::Scaled(30s), "life cycle");
  auto effect = ::ndk::SharedRefBase::make<TestEffect>();
  IEffect::OpenEffectReturn ret;

  Parameter::Common pcm16 = StereoFloat();
  // Only the input format is changed; one wrong side is enough for a refusal.
  pcm16.input.base.format.pcm = PcmType::INT_16_BIT;
  ::ndk::ScopedAStatus st = effect->open(pcm16, std::nullopt, &ret);
  EXPECT_EQ(st.getExceptionCode(), EX_ILLEGAL_ARGUMENT);
  EXPECT_STREQ(st.getMessage(), "dataMustBe32BitsFloat");
  State s;
  effect->getState(&s);
  EXPECT_EQ(s, State::INIT);
  // ret is used again for the successful open below, so it must still be empty here.
  EXPECT_TRUE(ret.statusMQ.grantors.empty()) << "nothing handed out";

  EXPECT_TRUE(effect->close().isOk()) << "close of a closed instance is OK";

  ASSERT_TRUE(effect->open(StereoFloat(), std::nullopt, &ret).isOk());
  EffectClient client(ret, 3);
  ASSERT_TRUE(client.valid());
  IEffect::OpenEffectReturn again;
  // The second open asks for 480 frames instead of 960, so that any effect it had would show in
  // the parameters read back. It reports success all the same, and a caller can tell only from the
  // empty descriptors that it got no queues.
  EXPECT_TRUE(effect->open(StereoFloat(480), std::nullopt, &again).isOk());
  EXPECT_TRUE(again.statusMQ.grantors.empty()) << "a second open hands out nothing";
  Parameter common;
  ASSERT_TRUE(
      effect->getParameter(Parameter::Id::make<Parameter::Id::commonTag>(Parameter::common), &common).isOk());
  EXPECT_EQ(common.get<Parameter::common>(), StereoFloat()) << "a second open changes nothing";

  ASSERT_TRUE(effect->command(CommandId::START).isOk());
  st = effect->close();
  // close does not stop a running instance: it refuses and leaves it processing, and the caller
  // has to send STOP first.
  EXPECT_EQ(st.getExceptionCode(), EX_ILLEGAL_STATE);
  EXPECT_STREQ(st.getMessage(), "closeAtProcessing");
  effect->getState(&s);
  EXPECT_EQ(s, State::PROCESSING);

  ASSERT_TRUE(effect->command(CommandId::STOP).isOk());
  EXPECT_TRUE(effect->close().isOk());
  effect->getState(&s);
  EXPECT_EQ(s, State::INIT);

  IEffect::OpenEffectReturn reopened;
  // reopen hands out the queues of an open instance and does not open a closed one; only open does
  // that.
  st = effect->reopen(&reopened);
  EXPECT_EQ(st.getExceptionCode(), EX_ILLEGAL_STATE);
  EXPECT_STREQ(st.getMessage(), "alreadyClosed");

  // Closed and opened again: a working instance with new queues.
  IEffect::OpenEffectReturn third;
  ASSERT_TRUE(effect->open(StereoFloat(), std::nullopt, &third).isOk());
  // A second client is needed because the first still holds the queues from before the close.
  EffectClient client3(third, 3);
  ASSERT_TRUE(effect->command(CommandId::START).isOk());
  std::vector<float> in = RandomFloats(8, 3), out(8);
  auto status = client3.process(*effect, in.data(), in.size(), out.data(), out.size(), StatusBoundNs());
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(SameBits(in, out));
}

// What destroyEffect accepts depends on the version: version 3 is stopped and closed on the way,
// while version 1 must already be closed. In each refused case the state must be unchanged.
TEST(EffectLifeCycle, DestroyEffect) {
  torvane::testing::Watchdog dog(torvane::testing::Scaled(30s), "destroyEffect");
  EXPECT_EQ(destroyEffect(nullptr), EX_ILLEGAL_ARGUMENT);

  {
    Opened o(3);
    o.start();
    EXPECT_EQ(destroyEffect(o.effect), EX_NONE) << "version 3 stops and closes";
    // The state can still be read because o.effect keeps its own reference; destroyEffect closes
    // the instance but does not free it under its other owners.
    EXPECT_EQ(o.state(), State::INIT);
  }
  {
    Opened o(1);
    EXPECT_EQ(destroyEffect(o.effect), EX_ILLEGAL_STATE) << "version 1 must be closed first";
    EXPECT_EQ(o.state(), State::IDLE);
    // The same instance is accepted once it is closed, so the first refusal was about its state
    // and did no lasting harm.
    ASSERT_TRUE(o.effect->close().isOk());
    EXPECT_EQ(destroyEffect(o.effect), EX_NONE);
  }
  {
    Opened o(3);
    // Makes the instance fail to describe itself. destroyEffect must give up at that point, before
    // any stop or close, even though version 3 would otherwise be closed for the caller.
    o.effect->failDescriptor = true;
    EXPECT_EQ(destroyEffect(o.effect), EX_ILLEGAL_STATE);
    EXPECT_EQ(o.state(), State::IDLE) << "an instance that cannot be described is left alone";
  }
}

// Packs raw bytes the way a vendor parameter travels: a DefaultExtension parcelable inside the
// extension holder of a VendorExtension. A failure to pack is recorded as a test failure, but the
// value is still returned.
Parameter::Specific VendorRecord(std::vector<uint8_t> bytes) {
  VendorExtension ext;
  EXPECT_EQ(ext.extension.setParcelable(DefaultExtension{std::move(bytes)}), STATUS_OK);
  return Parameter::Specific::make<Parameter::Specific::vendorEffect>(std::move(ext));
}

// Sets each parameter and reads it back by its own tag, so a value stored under the wrong tag
// would come back as a mismatch.
TEST(EffectParameters, CommonTagsRoundTrip) {
  Opened o;
  Parameter::Common moved = StereoFloat();
  // Only the session and the I/O handle differ from the parameters used at open; formats and frame
  // counts stay the same.
  moved.session = 99;
  moved.ioHandle = 100;
  std::vector<Parameter> params = {
      Parameter::make<Parameter::common>(moved),
      Parameter::make<Parameter::deviceDescription>(std::vector<AudioDeviceDescription>{
          {AudioDeviceType::OUT_SPEAKER, ""},
          {AudioDeviceType::OUT_DEVICE, AudioDeviceDescription::CONNECTION_HDMI}}),
      Parameter::make<Parameter::mode>(AudioMode::IN_COMMUNICATION),
      Parameter::make<Parameter::source>(AudioSource::VOICE_RECOGNITION),
      Parameter::make<Parameter::volumeStereo>(Parameter::VolumeStereo{0.25f, 0.75f}),
  };
  for (const Parameter& p : params) {
    SCOPED_TRACE(p.toString());
    ::ndk::ScopedAStatus st = o.effect->setParameter(p);
    ASSERT_TRUE(st.isOk()) << st.getDescription();
    Parameter back;
    st = o.effect->getParameter(Parameter::Id::make<Parameter::Id::commonTag>(p.getTag()), &back);
    ASSERT_TRUE(st.isOk()) << st.getDescription();
    EXPECT_EQ(back, p);
  }
}

// The instance's first half is open and the last one never opened. The refusal messages differ:
// setting an unsupported common parameter gives ParameterNotSupported, getting one gives
// CommonParamNotSupported.
TEST(EffectParameters, DefaultsRefusalsAndClosedInstance) {
  Opened o;
  Parameter mode, source;
  ASSERT_TRUE(
      o.effect->getParameter(Parameter::Id::make<Parameter::Id::commonTag>(Parameter::mode), &mode).isOk());
  ASSERT_TRUE(
      o.effect->getParameter(Parameter::Id::make<Parameter::Id::commonTag>(Parameter::source), &source)
          .isOk());
  // Nothing has been set yet, so these are the values an instance starts with, compared as plain
  // integers.
  EXPECT_EQ(static_cast<int32_t>(mode.get<Parameter::mode>()), -2);
  EXPECT_EQ(static_cast<int32_t>(source.get<Parameter::source>()), -1);

  for (const Parameter& p :
       {Parameter::make<Parameter::offload>(true), Parameter::make<Parameter::sinkMetadata>(SinkMetadata{}),
        Parameter::make<Parameter::sourceMetadata>(SourceMetadata{})}) {
    ::ndk::ScopedAStatus st = o.effect->setParameter(p);
    EXPECT_EQ(st.getExceptionCode(), EX_ILLEGAL_ARGUMENT) << p.toString();
    EXPECT_STREQ(st.getMessage(), "ParameterNotSupported");
  }
  // Parameter::specific is refused here because specific values are not read by a common tag; they
  // have ids of their own, such as vendorEffectTag below.
  for (Parameter::Tag tag : {Parameter::offload, Parameter::specific, Parameter::sinkMetadata}) {
    Parameter out;
    ::ndk::ScopedAStatus st =
        o.effect->getParameter(Parameter::Id::make<Parameter::Id::commonTag>(tag), &out);
    EXPECT_EQ(st.getExceptionCode(), EX_ILLEGAL_ARGUMENT) << toString(tag);
    EXPECT_STREQ(st.getMessage(), "CommonParamNotSupported");
  }

  // Specific parameters reach the effect class; its refusal keeps its code.
  ASSERT_TRUE(o.effect->setParameter(Parameter::make<Parameter::specific>(VendorRecord({1, 2, 3}))).isOk());
  // The id carries an empty extension: this test effect answers with the record it was last given.
  VendorExtension idExt;
  Parameter got;
  ASSERT_TRUE(
      o.effect->getParameter(Parameter::Id::make<Parameter::Id::vendorEffectTag>(idExt), &got).isOk());
  EXPECT_EQ(got, Parameter::make<Parameter::specific>(VendorRecord({1, 2, 3})));
  ::ndk::ScopedAStatus st =
      o.effect->getParameter(Parameter::Id::make<Parameter::Id::virtualizerTag>(0), &got);
  EXPECT_EQ(st.getExceptionCode(), EX_ILLEGAL_ARGUMENT);
  EXPECT_STREQ(st.getMessage(), "SpecParamNotSupported");

  // Before open (and after close) every parameter call is refused with -4.
  auto closed = ::ndk::SharedRefBase::make<TestEffect>();
  for (const Parameter& p : {Parameter::make<Parameter::common>(StereoFloat()),
                             Parameter::make<Parameter::mode>(AudioMode::NORMAL),
                             Parameter::make<Parameter::volumeStereo>(Parameter::VolumeStereo{}),
                             Parameter::make<Parameter::specific>(VendorRecord({1}))}) {
    // The refusal comes before any look at the value: these same kinds of parameter are accepted
    // by the open instance above.
    EXPECT_EQ(closed->setParameter(p).getExceptionCode(), EX_NULL_POINTER) << p.toString();
  }
  Parameter out;
  // Both ways of reading are tried, by common tag and by vendor id, since each must check for an
  // open instance.
  EXPECT_EQ(closed->getParameter(Parameter::Id::make<Parameter::Id::commonTag>(Parameter::common), &out)
                .getExceptionCode(),
            EX_NULL_POINTER);
  EXPECT_EQ(closed->getParameter(Parameter::Id::make<Parameter::Id::vendorEffectTag>(idExt), &out)
                .getExceptionCode(),
            EX_NULL_POINTER);
}

// A specific parameter may come along with open. It must be in force as soon as open returns, and
// if it is refused the whole open must be undone.
TEST(EffectParameters, OpenWithSpecificParameter) {
  auto effect = ::ndk::SharedRefBase::make<TestEffect>();
  IEffect::OpenEffectReturn ret;
  ASSERT_TRUE(effect->open(StereoFloat(), VendorRecord({4, 5}), &ret).isOk());
  Parameter got;
  ASSERT_TRUE(
      effect->getParameter(Parameter::Id::make<Parameter::Id::vendorEffectTag>(VendorExtension{}), &got)
          .isOk());
  // No setParameter was called, so the record can only have come from open.
  EXPECT_EQ(got, Parameter::make<Parameter::specific>(VendorRecord({4, 5})));

  auto refused = ::ndk::SharedRefBase::make<TestEffect>();
  ::ndk::ScopedAStatus st =
      refused->open(StereoFloat(), Parameter::Specific::make<Parameter::Specific::virtualizer>(500), &ret);
  EXPECT_EQ(st.getExceptionCode(), EX_ILLEGAL_ARGUMENT);
  EXPECT_STREQ(st.getMessage(), "setSpecParamErr");
  State s;
  refused->getState(&s);
  EXPECT_EQ(s, State::INIT) << "a refused open leaves the instance closed";
  Parameter common;
  // The common parameters passed to the refused open were valid. Had they been kept, this call
  // would return them instead of EX_NULL_POINTER.
  EXPECT_EQ(refused->getParameter(Parameter::Id::make<Parameter::Id::commonTag>(Parameter::common), &common)
                .getExceptionCode(),
            EX_NULL_POINTER)
      << "and without a context";
}

}  // namespace
}  // namespace torvane::effect::testing
