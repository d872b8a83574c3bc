// The handler manager: the device table, handler threads, the merge queue
// under the monitor and its limit, and the aggregate answers.
#include "handler/handler_manager.h"

#include <gtest/gtest.h>
#include <torvane/testing/log_capture.h>
#include <torvane/testing/temp_root.h>
#include <torvane/testing/watchdog.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "snapshot/testing/cow_writer.h"
#include "snapshot/testing/image_model.h"
#include "snapshot/testing/recording_block_server.h"

namespace torvane::snapshot {
namespace {

using namespace std::chrono_literals;
using testing::CowWriter;
using testing::CowWriterOptions;
using testing::ImageModel;
using testing::RandomBytes;
using testing::RecordingOpener;
using testing::WriteFileBytes;
using torvane::testing::Scaled;
using torvane::testing::WaitUntil;

// Drives a SnapshotHandlerManager over small COW, source and base files in a temp root, with a
// RecordingOpener per device supplying the block servers. Devices are addressed by name:
// AddHandler opens the files, StartHandler starts the thread, InitiateMerge queues the merge, and
// the monitor begins it when a slot is free. The tests watch from outside, through status strings,
// the active merge count and thread state. A started handler's thread runs until its opener is
// removed, so removal has to come before the device is deleted or joined.
class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(WriteFileBytes(root_.Map("/src"), RandomBytes(16 * 4096, 1)));
    ASSERT_TRUE(WriteFileBytes(root_.Map("/base"), RandomBytes(16 * 4096, 2)));
  }
  void TearDown() override {
    // The join waits for the threads and the threads wait on their channels, so the openers go
    // first; the other order would hang.
    for (auto& [name, opener] : openers_) opener->Remove();
    manager_.JoinAllThreads();
  }

  // A device whose COW file has five operations, merged operations of them.
  std::shared_ptr<HandlerThread> Add(const std::string& name, uint64_t merged = 0) {
    CowWriterOptions b_options;
    // The header then says that this many of the five operations are merged, which fixes the
    // device's progress: 2 of 5 is 40 percent, 5 of 5 a finished merge.
    b_options.num_merge_ops = merged;
    CowWriter b(b_options);
    b.AddCopy(1, 2);
    b.AddZero(3);
    b.AddZero(4);
    b.AddReplace(5, RandomBytes(4096, 3));
    b.AddZero(6);
    std::string cow = root_.Map("/cow-" + name);
    if (!WriteFileBytes(cow, b.Build().bytes)) return nullptr;
    auto opener = std::make_shared<RecordingOpener>();
    auto h = manager_.AddHandler(name, cow, root_.Map("/src"), root_.Map("/base"), opener, HandlerOptions{});
    // A refused duplicate must not replace the first device's opener, or Remove() would reach an
    // opener without a thread and the running thread would not end.
    if (h) openers_[name] = opener;
    return h;
  }
  // Ends the device's I/O, as removing its dm-user device does.
  void Remove(const std::string& name) { openers_.at(name)->Remove(); }
  bool Initiated(const std::shared_ptr<HandlerThread>& h) {
    return h->handler() && h->handler()->IsMergeInitiated();
  }
  bool Ended(const std::shared_ptr<HandlerThread>& h) { return h->ThreadTerminated(); }

  torvane::testing::TempRoot root_;
  torvane::testing::Watchdog dog_{Scaled(120s), "handler manager test"};
  std::map<std::string, std::shared_ptr<RecordingOpener>> openers_;
  // Declared last and so destroyed first, while the files, watchdog and openers still exist.
  SnapshotHandlerManager manager_;
};

TEST_F(ManagerTest, TableOfDevices) {
  auto a = Add("a");
  ASSERT_TRUE(a);
  EXPECT_FALSE(Add("a")) << "a second handler with the same name";
  EXPECT_FALSE(manager_.AddHandler("bad", root_.Map("/missing"), root_.Map("/src"), root_.Map("/base"),
                                   std::make_shared<RecordingOpener>(), HandlerOptions{}));
  EXPECT_EQ(manager_.GetMergeStatus("a"), "snapshot");
  EXPECT_EQ(manager_.GetMergeStatus("nope"), "");
  EXPECT_EQ(manager_.GetNumSectors(*a), 16u * 8);

  EXPECT_FALSE(manager_.InitiateMerge("a")) << "not started";
  EXPECT_FALSE(manager_.InitiateMerge("nope"));
  EXPECT_FALSE(manager_.StartHandler("nope"));
  EXPECT_FALSE(manager_.GetVerificationStatus()) << "added, not started";
  ASSERT_TRUE(manager_.StartHandler("a"));
  EXPECT_FALSE(manager_.StartHandler("a")) << "started twice";
  // The first handler was left as it was: its four workers serve.
  ASSERT_TRUE(WaitUntil([&] { return openers_["a"]->servers().size() == 4; }, Scaled(10s)));
  auto* server = openers_["a"]->servers()[0];
  server->Push(0, 4096);
  ASSERT_TRUE(server->WaitResults(1));
  EXPECT_EQ(server->Results(), std::vector<bool>{true});

  // An unknown name counts as success: there is no such device, as asked.
  EXPECT_TRUE(manager_.DeleteHandler("nope"));
  Remove("a");
  EXPECT_TRUE(manager_.DeleteHandler("a"));
  // No wait is needed, since DeleteHandler returns after the thread has ended. The test's own
  // pointer keeps the HandlerThread alive once the table has dropped it.
  EXPECT_TRUE(Ended(a));
  EXPECT_EQ(manager_.GetMergeStatus("a"), "");
  EXPECT_TRUE(manager_.GetVerificationStatus()) << "no devices";
}

// Handlers made here run no update verifier: a started device is reported
// as not verified rather than verified without a block read.
TEST_F(ManagerTest, UnverifiedDevicesAreNotReportedVerified) {
  ASSERT_TRUE(Add("a"));
  ASSERT_TRUE(manager_.StartHandler("a"));
  EXPECT_FALSE(manager_.GetVerificationStatus());
}

// Merges start under the monitor while fewer than the property's number run;
// a merge slot frees when its handler's thread ends.
TEST_F(ManagerTest, MergeLimit) {
  // nullopt leaves the property unset, which gives the default of two merges at once; "0" keeps
  // all three merges waiting.
  struct Case {
    std::optional<std::string> limit;
    size_t at_once;
  } cases[] = {{"0", 0}, {"1", 1}, {std::nullopt, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit.value_or("default"));
    torvane::testing::TempRoot root;
    // Seeded before the manager is built, so the limit is in place whenever it is read.
    if (c.limit) root.SeedProperty("ro.virtual_ab.num_merge_threads", *c.limit);
    ASSERT_TRUE(WriteFileBytes(root.Map("/src"), RandomBytes(16 * 4096, 1)));
    ASSERT_TRUE(WriteFileBytes(root.Map("/base"), RandomBytes(16 * 4096, 2)));
    SnapshotHandlerManager manager;
    std::vector<std::shared_ptr<HandlerThread>> hs;
    std::vector<std::shared_ptr<RecordingOpener>> openers;
    for (int i = 0; i < 3; i++) {
      CowWriter b{CowWriterOptions{}};
      b.AddZero(1);
      std::string name = "d" + std::to_string(i);
      ASSERT_TRUE(WriteFileBytes(root.Map("/" + name), b.Build().bytes));
      openers.push_back(std::make_shared<RecordingOpener>());
      hs.push_back(manager.AddHandler(name, root.Map("/" + name), root.Map("/src"), root.Map("/base"),
                                      openers.back(), HandlerOptions{}));
      ASSERT_TRUE(hs.back());
      ASSERT_TRUE(manager.StartHandler(name));
    }
    for (int i = 0; i < 3; i++) {
      ASSERT_TRUE(manager.InitiateMerge("d" + std::to_string(i)));
      ASSERT_TRUE(manager.InitiateMerge("d" + std::to_string(i))) << "asked twice: no-op";
    }
    auto initiated = [&] {
      size_t n = 0;
      for (auto& h : hs) n += Initiated(h) ? 1 : 0;
      return n;
    };
    if (c.at_once == 0) {
      // That nothing starts cannot be waited for, so the test pauses for a fixed time. The status
      // is already snapshot-merge because it changes with the request, not when the merge begins.
      std::this_thread::sleep_for(Scaled(300ms));
      EXPECT_EQ(initiated(), 0u);
      EXPECT_EQ(manager.GetMergeStatus("d0"), "snapshot-merge");
    } else {
      ASSERT_TRUE(WaitUntil([&] { return initiated() == c.at_once; }, Scaled(10s)));
      // The wait above shows that the limit is reached; the pause and second count show that it is
      // not passed. Each merge is one zero block and may be finished by now, yet it keeps its
      // slot.
      std::this_thread::sleep_for(Scaled(100ms));
      EXPECT_EQ(initiated(), c.at_once);
      EXPECT_EQ(manager.ActiveMergeCount(), static_cast<int>(c.at_once));
      // End the running ones: the queued ones follow, one slot each.
      size_t ended = 0;
      // With a limit of 2, a pass ends the two running handlers, and the third as well if it takes
      // a freed slot before the loop gets to it. The active count to expect afterwards is then
      // min(2, 3 - 2) = 1 or min(2, 3 - 3) = 0.
      while (ended < hs.size()) {
        size_t running = 0;
        for (auto& h : hs) running += Initiated(h) && !Ended(h) ? 1 : 0;
        EXPECT_LE(running, c.at_once);
        for (size_t i = 0; i < hs.size(); i++) {
          if (Initiated(hs[i]) && !Ended(hs[i])) {
            openers[i]->Remove();
            ASSERT_TRUE(WaitUntil([&] { return Ended(hs[i]); }, Scaled(10s)));
            ended++;
          }
        }
        // Slots are refilled on another thread, so without this wait the next pass could find
        // nothing to end.
        ASSERT_TRUE(WaitUntil(
            [&] {
              return manager.ActiveMergeCount() == static_cast<int>(std::min(c.at_once, hs.size() - ended));
            },
            Scaled(10s)));
      }
    }
    // With limit 0 no opener has been removed yet, and the join would not return.
    for (auto& o : openers) o->Remove();
    manager.JoinAllThreads();
  }
}

// Progress over all devices: finished merges count 100, running ones their
// own share; a merge whose handler ended before it completed never counts
// as done.
TEST_F(ManagerTest, MergePercentage) {
  EXPECT_DOUBLE_EQ(manager_.GetMergePercentage(), 0.0);
  // The three files start with 2, 3 and 5 of five operations merged, so 40, 60 and 100 percent,
  // 66.7 on average. These shares count only once the handlers are started.
  ASSERT_TRUE(Add("at40", 2));
  ASSERT_TRUE(Add("at60", 3));
  auto done = Add("done", 5);
  ASSERT_TRUE(done);
  EXPECT_DOUBLE_EQ(manager_.GetMergePercentage(), 0.0) << "nothing started";
  for (const char* n : {"at40", "at60", "done"}) ASSERT_TRUE(manager_.StartHandler(n));
  EXPECT_DOUBLE_EQ(manager_.GetMergePercentage(), (40.0 + 60.0 + 100.0) / 3);
  ASSERT_TRUE(manager_.InitiateMerge("done"));
  ASSERT_TRUE(WaitUntil([&] { return Initiated(done); }, Scaled(10s)));
  EXPECT_EQ(manager_.GetMergeStatus("done"), "snapshot-merge-complete");
  Remove("done");
  ASSERT_TRUE(WaitUntil([&] { return Ended(done); }, Scaled(10s)));
  // The ended device stays in both the sum and the divisor; dropping it would give (40 + 60) / 2 =
  // 50.
  EXPECT_DOUBLE_EQ(manager_.GetMergePercentage(), (40.0 + 60.0 + 100.0) / 3);

  // Failed at 40 percent (its replace data is cut off): it stays at 40.
  ASSERT_EQ(truncate(root_.Map("/cow-at40").c_str(), 100), 0);
  // The file was cut after AddHandler had accepted it and the handler was started, so the damage
  // shows up in the merge and not as a refusal to open.
  ASSERT_TRUE(manager_.InitiateMerge("at40"));
  ASSERT_TRUE(
      WaitUntil([&] { return manager_.GetMergeStatus("at40") == "snapshot-merge-failed"; }, Scaled(10s)));
  // A failed merge holds its slot like a finished one, until its thread ends.
  ASSERT_TRUE(WaitUntil([&] { return manager_.ActiveMergeCount() == 1; }, Scaled(10s)));
  Remove("at40");
  ASSERT_TRUE(WaitUntil([&] { return manager_.ActiveMergeCount() == 0; }, Scaled(10s)));
  EXPECT_DOUBLE_EQ(manager_.GetMergePercentage(), (40.0 + 60.0 + 100.0) / 3);
  Remove("at60");
  manager_.JoinAllThreads();
  EXPECT_LT(manager_.GetMergePercentage(), 100.0);
}

// A device deleted while its merge waits in the queue is skipped.
TEST_F(ManagerTest, DeletedWhileQueued) {
  torvane::testing::LogCapture log;
  torvane::testing::TempRoot root;
  root.SeedProperty("ro.virtual_ab.num_merge_threads", "1");
  ASSERT_TRUE(WriteFileBytes(root.Map("/src"), RandomBytes(16 * 4096, 1)));
  ASSERT_TRUE(WriteFileBytes(root.Map("/base"), RandomBytes(16 * 4096, 2)));
  // The fixture's files live in the fixture's root; this test's manager
  // reads the property from its own.
  SnapshotHandlerManager manager;
  std::vector<std::shared_ptr<RecordingOpener>> openers;
  for (const char* n : {"first", "second"}) {
    CowWriter b{CowWriterOptions{}};
    b.AddZero(1);
    ASSERT_TRUE(WriteFileBytes(root.Map(std::string("/") + n), b.Build().bytes));
    openers.push_back(std::make_shared<RecordingOpener>());
    ASSERT_TRUE(manager.AddHandler(n, root.Map(std::string("/") + n), root.Map("/src"), root.Map("/base"),
                                   openers.back(), HandlerOptions{}));
    ASSERT_TRUE(manager.StartHandler(n));
    ASSERT_TRUE(manager.InitiateMerge(n));
  }
  ASSERT_TRUE(WaitUntil([&] { return manager.ActiveMergeCount() == 1; }, Scaled(10s)));
  openers[1]->Remove();
  EXPECT_TRUE(manager.DeleteHandler("second"));
  // Freeing the only slot makes the monitor take the next queue entry, which still names the
  // deleted device.
  openers[0]->Remove();
  EXPECT_TRUE(log.WaitFor("MonitorMerge: skipping deleted handler: second", Scaled(10s)));
  EXPECT_EQ(manager.ActiveMergeCount(), 0);
  manager.JoinAllThreads();
}

TEST_F(ManagerTest, PauseResumeAndTerminateReachLiveHandlers) {
  auto a = Add("a");
  ASSERT_TRUE(a);
  ASSERT_TRUE(manager_.StartHandler("a"));
  manager_.PauseMerge();
  std::atomic<bool> passed{false};
  // A plain thread plays the merge side, because PauseMergeIfRequired blocks its caller until
  // ResumeMerge.
  std::thread merge_side([&] {
    a->handler()->PauseMergeIfRequired();
    passed = true;
  });
  // Gives the thread time to reach the pause; checked at once, passed could be false even if
  // nothing blocked.
  std::this_thread::sleep_for(Scaled(100ms));
  EXPECT_FALSE(passed);
  manager_.ResumeMerge();
  merge_side.join();
  EXPECT_TRUE(passed);
  manager_.TerminateMergeThreads();
  EXPECT_TRUE(a->handler()->IsIOTerminated());
}

}  // namespace
}  // namespace torvane::snapshot
