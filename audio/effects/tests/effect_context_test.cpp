// Processing through the queues, frame changes and reopen, and the refused
// common parameters that must change nothing.
#include <sys/stat.h>
#include <tvneffect/effect_impl.h>

#include "effect_harness.h"

namespace torvane::effect::testing {
namespace {

// Two descriptors can carry different fd numbers for the same shared memory, so queues are
// compared by the inode behind the first fd. 0 stands for a descriptor without fds or a failed
// fstat.
ino_t Inode(const IEffect::DataMQ& desc) {
  struct stat st {};
  if (desc.handle.fds.empty() || fstat(desc.handle.fds[0].get(), &st) != 0) return 0;
  return st.st_ino;
}

// Sizes here are floats, not frames: 960 frames of two channels make 1920. The blocks are random
// bit patterns, NaNs included, and NaN never equals itself, so the result is compared as bytes by
// SameBits and not with ==.
TEST(EffectProcessing, PassesBlocksThroughBitForBit) {
  torvane::testing::Watchdog dog(torvane::testing::Scaled(30s), "processing");
  Opened o;
  EXPECT_EQ(o.client->inputCapacity(), 1920u) << "960 stereo frames";
  EXPECT_EQ(o.client->outputCapacity(), 1920u);
  o.start();
  // A new seed each round, so a block left over from an earlier round can't pass for the current
  // one.
  for (uint32_t seed = 1; seed <= 3; ++seed) {
    std::vector<float> in = RandomFloats(1920, seed), out(1920);
    auto status = o.client->process(*o.effect, in.data(), in.size(), out.data(), out.size(), StatusBoundNs());
    ASSERT_TRUE(status.has_value());
    // The fields are the status code, the floats consumed and the floats produced.
    EXPECT_EQ(*status, (IEffect::Status{0, 1920, 1920}));
    EXPECT_TRUE(SameBits(in, out));
  }

  ASSERT_TRUE(o.effect->command(CommandId::STOP).isOk());
  std::vector<float> in = RandomFloats(1920, 9);
  // The client writes into the shared queue itself, so the write succeeds although the instance is
  // stopped.
  ASSERT_TRUE(o.client->write(in.data(), in.size()));
  EXPECT_FALSE(o.client->readStatus(NoStatusNs()).has_value()) << "no processing after STOP";
  // No second write follows: START alone has to get the worker to look at the queue.
  o.start();
  auto status = o.client->readStatus(StatusBoundNs());
  ASSERT_TRUE(status.has_value()) << "input left over from STOP is processed after START";
  EXPECT_EQ(status->fmqConsumed, 1920);
}

// Two clients share one set of queues here: one wakes with the bit of version 3, the other with
// bit 1. The same data must be ignored after the first wake and processed after the second.
TEST(EffectProcessing, VersionOneWaitsForBitOne) {
  torvane::testing::Watchdog dog(torvane::testing::Scaled(30s), "version 1");
  Opened o(1);
  EXPECT_EQ(o.client->dataBit(), 1u);
  // Read before START, so that the wait below can tell a step finished since then from earlier
  // ones.
  const uint64_t steps = o.effect->completedSteps();
  o.start();
  // Below version 2 the data bit is also the status queue's "not full" bit,
  // and START itself sets it: let the worker take it and finish that step
  // before watching, or the step could still pick up the data written next.
  EffectContext::StatusMQ statusView(o.ret.statusMQ, false);
  // Both conditions are needed. A cleared bit shows only that the worker took the wake; the higher
  // step count shows that the step it started has also ended.
  ASSERT_TRUE(torvane::testing::WaitUntil(
      [&] { return (statusView.getEventFlagWord()->load() & 1u) == 0 && o.effect->completedSteps() > steps; },
      torvane::testing::Scaled(5s)));
  std::vector<float> in = RandomFloats(64, 4), out(64);
  EffectClient newer(o.ret, 3);  // wakes with 2048, which a version-1 instance ignores
  ASSERT_TRUE(newer.write(in.data(), in.size()));
  EXPECT_FALSE(o.client->readStatus(NoStatusNs()).has_value());
  // The 64 floats are already in the queue and only the right bit was missing, so a bare wake
  // without a write is enough.
  ASSERT_TRUE(o.client->wake());
  auto status = o.client->readStatus(StatusBoundNs());
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, (IEffect::Status{0, 64, 64}));
  ASSERT_TRUE(o.client->read(out.data(), out.size()));
  EXPECT_TRUE(SameBits(in, out));
}

// The input queue holds 960 frames (1920 floats), the output queue 480 (960 floats). One full
// input block therefore needs two steps, each bounded by the room for output.
TEST(EffectProcessing, ShorterOutputQueueLimitsEachStep) {
  torvane::testing::Watchdog dog(torvane::testing::Scaled(30s), "short output");
  Opened o(3, StereoFloat(960, 480));
  ASSERT_EQ(o.client->outputCapacity(), 960u);
  o.start();
  std::vector<float> in = RandomFloats(1920, 5), out(1920);
  ASSERT_TRUE(o.client->write(in.data(), in.size()));
  // Each round takes the status, then reads 960 floats to make room, then wakes the worker.
  // Without the read the second step would have nowhere to put its output.
  for (size_t half = 0; half < 2; ++half) {
    auto status = o.client->readStatus(StatusBoundNs());
    ASSERT_TRUE(status.has_value()) << "step " << half;
    EXPECT_EQ(*status, (IEffect::Status{0, 960, 960}));
    ASSERT_TRUE(o.client->read(out.data() + half * 960, 960));
    ASSERT_TRUE(o.client->wake()) << "room again: wake the worker for the rest";
  }
  EXPECT_TRUE(SameBits(in, out));
}

// RESET is sent to an instance that was opened but not started, so the queue has to be emptied
// without the worker running.
TEST(EffectProcessing, ResetDiscardsPendingInput) {
  torvane::testing::Watchdog dog(torvane::testing::Scaled(30s), "reset");
  Opened o;
  std::vector<float> stale = RandomFloats(100, 6);
  ASSERT_TRUE(o.client->write(stale.data(), stale.size()));
  ASSERT_TRUE(o.effect->command(CommandId::RESET).isOk());
  o.start();
  std::vector<float> in = RandomFloats(4, 7), out(4);
  auto status = o.client->process(*o.effect, in.data(), in.size(), out.data(), out.size(), StatusBoundNs());
  ASSERT_TRUE(status.has_value());
  // Had the stale input survived, the first step would have had 104 floats waiting, not 4.
  EXPECT_EQ(status->fmqConsumed, 4) << "the 100 floats before RESET are gone";
  EXPECT_TRUE(SameBits(in, out));
}

// Only the input frame count changes, from 960 to 480, so only the input queue may be replaced.
// Comparing inodes before and after shows which queue is new.
TEST(EffectReopen, FrameChangeAtVersionThreeGivesNewInputQueue) {
  torvane::testing::Watchdog dog(torvane::testing::Scaled(30s), "reopen v3");
  Opened o(3);
  o.start();
  // Nothing may be pending yet, or the flag seen after setParameter would not prove that the frame
  // change raised it.
  ASSERT_FALSE(o.client->takeDataMqUpdate());
  ASSERT_TRUE(o.effect->setParameter(Parameter::make<Parameter::common>(StereoFloat(480, 960))).isOk());
  EXPECT_TRUE(o.client->takeDataMqUpdate()) << "1024 raised";

  IEffect::OpenEffectReturn again;
  ASSERT_TRUE(o.effect->reopen(&again).isOk());
  EXPECT_NE(Inode(again.inputDataMQ), Inode(o.ret.inputDataMQ)) << "a new input queue";
  EXPECT_EQ(Inode(again.outputDataMQ), Inode(o.ret.outputDataMQ)) << "the same output queue";

  // The client follows 1024 by itself: raise it again and process.
  ASSERT_TRUE(o.effect->setParameter(Parameter::make<Parameter::common>(StereoFloat(960, 960))).isOk());
  // Going to 960 and back to 480 makes each call a real change; setting 480 a second time would
  // have left the parameters as they were.
  ASSERT_TRUE(o.effect->setParameter(Parameter::make<Parameter::common>(StereoFloat(480, 960))).isOk());
  std::vector<float> in = RandomFloats(960, 8), out(960);
  // The client gets the effect itself, so that it can reopen it and switch to the new queue before
  // it writes. The 960 floats fill that queue exactly.
  auto status = o.client->process(*o.effect, in.data(), in.size(), out.data(), out.size(), StatusBoundNs());
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(o.client->inputCapacity(), 960u);
  EXPECT_EQ(o.client->outputCapacity(), 1920u);
  EXPECT_EQ(*status, (IEffect::Status{0, 960, 960}));
  EXPECT_TRUE(SameBits(in, out));
}

// The new frame counts are accepted, but a version 1 client is not told to reopen, so both queues
// must stay the ones it already holds.
TEST(EffectReopen, FrameChangeAtVersionOneKeepsTheQueues) {
  Opened o(1);
  ASSERT_TRUE(o.effect->setParameter(Parameter::make<Parameter::common>(StereoFloat(480, 480))).isOk());
  EXPECT_FALSE(o.client->takeDataMqUpdate());
  IEffect::OpenEffectReturn again;
  ASSERT_TRUE(o.effect->reopen(&again).isOk());
  EXPECT_EQ(Inode(again.inputDataMQ), Inode(o.ret.inputDataMQ));
  EXPECT_EQ(Inode(again.outputDataMQ), Inode(o.ret.outputDataMQ));
}

// Each case takes valid parameters and breaks one field. A partly applied change would show in one
// of three places: the update flag, the parameters read back, or the audio sent through the first
// queues at the end.
TEST(EffectReopen, RefusedCommonChangesNothing) {
  torvane::testing::Watchdog dog(torvane::testing::Scaled(30s), "refused common");
  // The base is 480 frames, not the 960 of the open instance, so even the valid part of a refused
  // set would be noticed if it were applied.
  auto with = [](auto change) {
    Parameter::Common c = StereoFloat(480, 480);
    change(c);
    return c;
  };
  // The case just beyond 32 bits sits right at the limit: a stereo float frame is 8 bytes,
  // INT32_MAX / 8 + 1 is 268435456 frames, and together they need 2147483648 bytes, one more than
  // INT32_MAX.
  struct Case {
    const char* what;
    Parameter::Common common;
  } cases[] = {
      {"output layout none", with([](Parameter::Common& c) {
         c.output.base.channelMask = AudioChannelLayout::make<AudioChannelLayout::none>(0);
       })},
      {"input layout invalid", with([](Parameter::Common& c) {
         c.input.base.channelMask = AudioChannelLayout::make<AudioChannelLayout::invalid>(0);
       })},
      {"zero frames", with([](Parameter::Common& c) { c.input.frameCount = 0; })},
      {"negative frames", with([](Parameter::Common& c) { c.output.frameCount = -1; })},
      {"queue beyond 32 bits", with([](Parameter::Common& c) { c.input.frameCount = int64_t{1} << 40; })},
      {"just beyond 32 bits", with([](Parameter::Common& c) { c.output.frameCount = INT32_MAX / 8 + 1; })},
      {"16-bit output", with([](Parameter::Common& c) { c.output.base.format.pcm = PcmType::INT_16_BIT; })},
      {"format without type",
       with([](Parameter::Common& c) { c.input.base.format.type = AudioFormatType::DEFAULT; })},
  };
  // One instance serves all cases, so each refusal must also leave it fit for the next.
  Opened o(3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::ndk::ScopedAStatus st = o.effect->setParameter(Parameter::make<Parameter::common>(c.common));
    EXPECT_EQ(st.getExceptionCode(), EX_ILLEGAL_ARGUMENT);
    EXPECT_STREQ(st.getMessage(), "setCommFailed");
    EXPECT_FALSE(o.client->takeDataMqUpdate()) << "the client was not told to reopen";
    Parameter back;
    ASSERT_TRUE(
        o.effect->getParameter(Parameter::Id::make<Parameter::Id::commonTag>(Parameter::common), &back)
            .isOk());
    EXPECT_EQ(back.get<Parameter::common>(), StereoFloat());
  }
  o.start();
  std::vector<float> in = RandomFloats(1920, 10), out(1920);
  auto status = o.client->process(*o.effect, in.data(), in.size(), out.data(), out.size(), StatusBoundNs());
  ASSERT_TRUE(status.has_value()) << "the first queues still carry audio";
  EXPECT_TRUE(SameBits(in, out));
}

// At version 3 a new input size drops the old input queue, and the client has not reopened yet.
// RESET arrives in that gap and has no input queue to empty.
TEST(EffectReopen, ResetWhileTheInputQueueIsDropped) {
  torvane::testing::Watchdog dog(torvane::testing::Scaled(30s), "reset without input queue");
  Opened o(3);
  o.start();
  ASSERT_TRUE(o.effect->setParameter(Parameter::make<Parameter::common>(StereoFloat(480, 960))).isOk());
  EXPECT_TRUE(o.effect->command(CommandId::RESET).isOk()) << "nothing to discard, no crash";
  // RESET leaves the instance idle, so it has to be started again.
  o.start();
  std::vector<float> in = RandomFloats(960, 11), out(960);
  auto status = o.client->process(*o.effect, in.data(), in.size(), out.data(), out.size(), StatusBoundNs());
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(SameBits(in, out));
}

// Builds contexts directly, without an effect or a client. Queue and work buffer sizes count
// floats, while the frame size counts bytes: two channels of 4 bytes give 8.
TEST(EffectContextQueues, SizesAndDescriptors) {
  EffectContext ctx(1, StereoFloat(960));
  ASSERT_TRUE(ctx.isValid());
  EXPECT_EQ(ctx.getInputDataFmq()->getQuantumCount(), 1920u);
  EXPECT_EQ(ctx.getWorkBufferSize(), 1920u);
  EXPECT_EQ(ctx.getInputFrameSize(), 8u);
  EXPECT_EQ(ctx.getSessionId(), 7);
  EXPECT_EQ(ctx.getIoHandle(), 13);
  EXPECT_EQ(ctx.getStatusFmq()->getQuantumCount(), 1u);
  ctx.dupeFmq(nullptr);  // nothing happens

  // 480 input frames need 960 floats and 1024 output frames need 2048; the one work buffer must
  // hold either.
  EffectContext bigger(1, StereoFloat(480, 1024));
  EXPECT_EQ(bigger.getWorkBufferSize(), 2048u) << "the larger of the two queues";

  Parameter::Common none = StereoFloat();
  none.output.base.channelMask = AudioChannelLayout::make<AudioChannelLayout::none>(0);
  // A constructor has no status to return, so isValid() is where the refusal shows.
  EffectContext refused(1, none);
  EXPECT_FALSE(refused.isValid()) << "a context for refused parameters is not usable";
}

}  // namespace
}  // namespace torvane::effect::testing
