// The control server against a mock handler manager: the command table,
// replies, argument checks, connections that close or half-close, and
// Interrupt from another thread.

#include "snapshot/user_snapshot_server.h"

#include <cutils/sockets.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "snapshot/testing/control_client.h"
#include "torvane/testing/log_capture.h"
#include "torvane/testing/temp_root.h"
#include "torvane/testing/watchdog.h"

using namespace std::chrono_literals;
using torvane::testing::LogCapture;
using torvane::testing::Scaled;
using torvane::testing::TempRoot;
using torvane::testing::WaitUntil;
using torvane::testing::Watchdog;

namespace torvane {
namespace snapshot {

namespace {

class MockManager : public ISnapshotHandlerManager {
 public:
  std::shared_ptr<HandlerThread> AddHandler(const std::string& name, const std::string& cow,
                                            const std::string& backing, const std::string& base,
                                            std::shared_ptr<IBlockServerOpener> opener,
                                            HandlerOptions options) override {
    bool zero_options = options.num_worker_threads == 0 && !options.use_iouring && !options.o_direct &&
                        !options.skip_verification && options.cow_op_merge_size == 0 &&
                        options.verify_block_size == 0 && options.num_verify_threads == 0;
    Record("AddHandler " + name + " " + cow + " " + backing + " " + base + (opener ? "" : " no-opener") +
           (zero_options ? "" : " options"));
    std::lock_guard<std::mutex> lock(mu);
    auto it = sectors.find(name);
    if (it == sectors.end() || table.count(name)) return nullptr;
    table.insert(name);
    return std::make_shared<HandlerThread>(nullptr, name);
  }
  // The handler as far as the server sees it: its base device's sector count.
  uint64_t GetNumSectors(const HandlerThread& entry) override {
    std::lock_guard<std::mutex> lock(mu);
    auto it = sectors.find(entry.device_name());
    return it == sectors.end() ? 0 : it->second;
  }
  bool StartHandler(const std::string& name) override {
    Record("StartHandler " + name);
    std::function<void()> hook = Get(start_hook);
    if (hook) hook();
    std::lock_guard<std::mutex> lock(mu);
    return table.count(name) > 0 && start_result;
  }
  bool DeleteHandler(const std::string& name) override {
    Record("DeleteHandler " + name);
    std::lock_guard<std::mutex> lock(mu);
    table.erase(name);
    return true;
  }
  bool InitiateMerge(const std::string& name) override {
    Record("InitiateMerge " + name);
    return Get(merge_result);
  }
  std::string GetMergeStatus(const std::string& name) override {
    Record("GetMergeStatus " + name);
    return Get(status);
  }
  void JoinAllThreads() override {
    Record("JoinAllThreads");
    std::lock_guard<std::mutex> lock(mu);
    table.clear();
  }
  void TerminateMergeThreads() override { Record("TerminateMergeThreads"); }
  double GetMergePercentage() override {
    Record("GetMergePercentage");
    return Get(percent);
  }
  bool GetVerificationStatus() override {
    Record("GetVerificationStatus");
    return Get(verified);
  }
  void DisableVerification() override { Record("DisableVerification"); }
  void PauseMerge() override { Record("PauseMerge"); }
  void ResumeMerge() override { Record("ResumeMerge"); }

  std::vector<std::string> TakeCalls() {
    std::lock_guard<std::mutex> lock(mu);
    return std::exchange(calls, {});
  }
  // Changes the settings below; they are read on the server thread.
  void Configure(const std::function<void(MockManager*)>& change) {
    std::lock_guard<std::mutex> lock(mu);
    change(this);
  }
  std::set<std::string> Table() {
    std::lock_guard<std::mutex> lock(mu);
    return table;
  }

  // Set through Configure before a command is sent.
  std::map<std::string, uint64_t> sectors;  // names AddHandler accepts
  bool start_result = true;
  bool merge_result = true;
  bool verified = true;
  double percent = 0.0;
  std::string status;
  std::function<void()> start_hook;

 private:
  template <typename T>
  T Get(const T& field) {
    std::lock_guard<std::mutex> lock(mu);
    return field;
  }
  void Record(const std::string& call) {
    std::lock_guard<std::mutex> lock(mu);
    calls.push_back(call);
  }
  std::mutex mu;
  std::vector<std::string> calls;
  std::set<std::string> table;
};

class NullFactory : public IBlockServerFactory {
 public:
  class Opener : public IBlockServerOpener {
   public:
    std::unique_ptr<IBlockServer> Open(IBlockServer::Delegate*, uint32_t) override { return nullptr; }
  };
  std::shared_ptr<IBlockServerOpener> CreateOpener(const std::string&) override {
    return std::make_shared<Opener>();
  }
};

using Client = testing::ControlClient;

class ControlServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    torvane::testing::MakeDirs(root_.Map("/dev/socket"));
    auto manager = std::make_unique<MockManager>();
    manager_ = manager.get();
    server_ = std::make_unique<UserSnapshotServer>(std::move(manager), std::make_unique<NullFactory>());
    ASSERT_TRUE(server_->Start(kTarnoverdSocket));
    run_ = std::async(std::launch::async, [this] { return server_->Run(); });
  }
  void TearDown() override {
    if (run_.valid()) {
      server_->Interrupt();
      EXPECT_EQ(run_.wait_for(torvane::testing::Scaled(10s)), std::future_status::ready);
      run_.get();
    }
    server_.reset();
  }
  // Waits for Run to end; its result.
  std::optional<bool> RunResult() {
    if (run_.wait_for(torvane::testing::Scaled(10s)) != std::future_status::ready) return std::nullopt;
    return run_.get();
  }

  Watchdog dog_{120s, "control server test"};
  TempRoot root_;
  MockManager* manager_ = nullptr;
  std::unique_ptr<UserSnapshotServer> server_;
  std::future<bool> run_;
};

struct CommandCase {
  const char* message;
  std::function<void(MockManager*)> setup;
  std::string reply;
  std::vector<std::string> calls;
  bool closes = false;  // the server closes the connection after the reply
};

TEST_F(ControlServerTest, CommandTable) {
  auto none = [](MockManager*) {};
  const std::vector<CommandCase> cases = {
      {"init,snap,/dev/cow,/dev/src,/dev/base",
       [](MockManager* m) { m->sectors["snap"] = 2048; },
       "success,2048",
       {"DisableVerification", "AddHandler snap /dev/cow /dev/src /dev/base"}},
      {"init,snap,/dev/cow,/dev/src,/dev/base",
       none,
       "fail",  // already registered
       {"DisableVerification", "AddHandler snap /dev/cow /dev/src /dev/base"}},
      {"init,other,c,s,b,",
       [](MockManager* m) { m->sectors["other"] = 8; },
       "success,8",  // trailing comma
       {"DisableVerification", "AddHandler other c s b"}},
      {"init,missing,c,s,b", none, "fail", {"DisableVerification", "AddHandler missing c s b"}},
      {"init,a,b,c", none, "fail", {}},
      {"init,a,b,c,d,e", none, "fail", {}},
      {"start,snap", none, "success", {"StartHandler snap"}},
      {"start,snap", [](MockManager* m) { m->start_result = false; }, "fail", {"StartHandler snap"}},
      {"start,snap,extra", none, "fail", {}},
      {"start,snap\n", none, "fail", {"StartHandler snap\n"}},  // no trimming: not that device
      {"query", none, "active", {}},
      {"delete,missing", none, "success", {"DeleteHandler missing"}},
      {"delete", none, "fail", {}},
      {"supports,second_stage_socket_handoff", none, "success", {}},
      {"supports,something_else", none, "fail", {}},
      {"supports", none, "fail", {}},
      {"initiate_merge,snap", none, "success", {"InitiateMerge snap"}},
      {"initiate_merge,snap",
       [](MockManager* m) { m->merge_result = false; },
       "fail",
       {"InitiateMerge snap"}},
      {"initiate_merge", none, "fail", {}},
      {"merge_percent", none, "0.000000", {"GetMergePercentage"}},
      {"merge_percent,ignored",
       [](MockManager* m) { m->percent = 200.0 / 3; },
       "66.666667",
       {"GetMergePercentage"}},
      {"getstatus,snap",
       [](MockManager* m) { m->status = "snapshot-merge"; },
       "snapshot-merge",
       {"GetMergeStatus snap"}},
      {"getstatus,snap",
       [](MockManager* m) { m->status = ""; },
       "snapshot-merge-failed",
       {"GetMergeStatus snap"}},
      {"getstatus", none, "snapshot-merge-failed", {}},
      {"update-verify", none, "success", {"GetVerificationStatus"}},
      {"update-verify", [](MockManager* m) { m->verified = false; }, "fail", {"GetVerificationStatus"}},
      {"pause_merge", none, "success", {"PauseMerge"}},
      {"resume_merge,x", none, "success", {"ResumeMerge"}},
      {"bogus", none, "fail", {}, true},
      {"Query", none, "fail", {}, true},
      {"query\n", none, "fail", {}, true},
      {",", none, "fail", {}, true},
  };
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(c.message);
    manager_->Configure(c.setup);
    Client client;
    ASSERT_TRUE(client.connected());
    EXPECT_EQ(client.Ask(c.message), c.reply);
    if (c.closes) {
      EXPECT_EQ(client.Reply(), "");  // end of stream
    }
    EXPECT_EQ(manager_->TakeCalls(), c.calls);
  }
  // A refused init left no handler behind; the accepted ones stay.
  EXPECT_EQ(manager_->Table(), (std::set<std::string>{"snap", "other"}));
}

TEST_F(ControlServerTest, InitWithoutSectorsLeavesNoHandler) {
  manager_->Configure([](MockManager* m) { m->sectors["empty"] = 0; });
  Client client;
  EXPECT_EQ(client.Ask("init,empty,c,s,b"), "fail");
  EXPECT_EQ(manager_->TakeCalls(), (std::vector<std::string>{"DisableVerification", "AddHandler empty c s b",
                                                             "DeleteHandler empty"}));
  EXPECT_TRUE(manager_->Table().empty());
  // The name can be set up again once its device has sectors.
  manager_->Configure([](MockManager* m) { m->sectors["empty"] = 16; });
  EXPECT_EQ(client.Ask("init,empty,c,s,b"), "success,16");
}

TEST_F(ControlServerTest, OneConnectionCarriesManyCommands) {
  Client client;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(client.Ask("query"), "active");
  // Cut at 512 bytes: the first part is an unknown command and the
  // connection is closed.
  std::string longer = "query" + std::string(600, 'x');
  EXPECT_EQ(client.Ask(longer), "fail");
  EXPECT_EQ(client.Reply(), "");
}

TEST_F(ControlServerTest, ClosedAndHalfClosedClients) {
  Client gone;
  ASSERT_EQ(gone.Ask("query"), "active");
  shutdown(gone.fd(), SHUT_RDWR);  // closes its end without a word

  Client half;
  ASSERT_TRUE(half.Send("supports,second_stage_socket_handoff"));
  shutdown(half.fd(), SHUT_WR);
  EXPECT_EQ(half.Reply(), "success");
  EXPECT_EQ(half.Reply(), "");  // then the server closes it, with no further reply

  Client later;
  EXPECT_EQ(later.Ask("query"), "active");
}

TEST_F(ControlServerTest, StopSendsNoReplyAndEndsTheLoop) {
  Client client;
  ASSERT_TRUE(client.Send("stop"));
  EXPECT_EQ(RunResult(), true);
  // No reply came; the connection stayed open until the server went away.
  pollfd p{client.fd(), POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 0);
  server_.reset();
  EXPECT_EQ(client.Reply(), "");
}

TEST_F(ControlServerTest, DetachTerminatesAndLaterClientsOfThePassSeePassive) {
  Client first, second, third;
  for (Client* c : {&first, &second, &third}) ASSERT_EQ(c->Ask("query"), "active");
  manager_->TakeCalls();

  // Hold the server in "start" until the other two have sent their
  // commands, so that all three are served in one pass.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> entered;
  manager_->Configure([&](MockManager* m) {
    m->start_hook = [&] {
      entered.set_value();
      released.wait();
    };
  });
  ASSERT_TRUE(first.Send("start,x"));
  ASSERT_EQ(entered.get_future().wait_for(torvane::testing::Scaled(10s)), std::future_status::ready);
  ASSERT_TRUE(second.Send("detach"));
  ASSERT_TRUE(third.Send("query"));
  std::this_thread::sleep_for(50ms);  // both messages are queued on their sockets
  release.set_value();

  EXPECT_EQ(first.Reply(), "fail");
  EXPECT_EQ(third.Reply(), "passive");
  EXPECT_EQ(RunResult(), true);
  EXPECT_EQ(manager_->TakeCalls(),
            (std::vector<std::string>{"StartHandler x", "TerminateMergeThreads", "JoinAllThreads"}));
}

TEST_F(ControlServerTest, InterruptFromAnotherThreadEndsTheWait) {
  Client idle;  // a connected client that never sends
  ASSERT_EQ(idle.Ask("query"), "active");
  std::thread other([this] { server_->Interrupt(); });
  other.join();
  EXPECT_EQ(RunResult(), true);
  EXPECT_TRUE(server_->IsTerminating());
  EXPECT_EQ(manager_->TakeCalls(), std::vector<std::string>{"JoinAllThreads"});
  // The listening socket is closed: nobody new gets in.
  Client late;
  EXPECT_FALSE(late.connected() && late.Ask("query").has_value());
}

TEST_F(ControlServerTest, StopJoinsAgainAsTheLoopEnds) {
  Client client;
  ASSERT_TRUE(client.Send("stop"));
  EXPECT_EQ(RunResult(), true);
  EXPECT_EQ(manager_->TakeCalls(), (std::vector<std::string>{"JoinAllThreads", "JoinAllThreads"}));
}

// A command longer than 512 bytes is cut there; its rest is the client's
// next command, never another client's.
TEST_F(ControlServerTest, LongCommandsAreCutAndTheirRestIsTheSameClientsNext) {
  const std::string name(512 - strlen("getstatus,"), 'n');
  manager_->Configure([](MockManager* m) { m->status = "snapshot"; });
  Client other;
  ASSERT_EQ(other.Ask("query"), "active");
  Client client;
  ASSERT_TRUE(client.Send("getstatus," + name + "query"));
  std::string replies;
  while (replies.size() < strlen("snapshotactive")) {
    std::optional<std::string> r = client.Reply();
    ASSERT_TRUE(r && !r->empty()) << "after " << replies;
    replies += *r;
  }
  EXPECT_EQ(replies, "snapshotactive");
  EXPECT_EQ(other.Ask("merge_percent"), "0.000000");
  EXPECT_EQ(manager_->TakeCalls(),
            (std::vector<std::string>{"GetMergeStatus " + name, "GetMergePercentage"}));
}

// A client that sends commands and never reads the replies is dropped once
// its replies fill the socket; the others are served and an interrupt is
// answered meanwhile.
TEST_F(ControlServerTest, AClientThatNeverReadsIsDropped) {
  LogCapture logs;
  Client slow;
  bool dropped = false;
  for (int i = 0; i < 4000 && !dropped; i++) {
    // One command at a time (a stream carries no boundaries): each is sent
    // once the previous one has been taken.
    dropped = send(slow.fd(), "query", 5, MSG_NOSIGNAL | MSG_DONTWAIT) != 5;
    int queued = 0;
    if (!dropped &&
        !WaitUntil([&] { return ioctl(slow.fd(), TIOCOUTQ, &queued) == 0 && queued == 0; }, Scaled(2s))) {
      break;  // the server no longer takes commands at all
    }
  }
  EXPECT_TRUE(dropped) << "the server kept a client that never reads";
  Client other;
  EXPECT_EQ(other.Ask("query"), "active");
  EXPECT_TRUE(logs.Contains("Client does not read its replies; dropping it"));
}

// Out of descriptors, the server stops watching the listening socket (one
// log line) and serves the waiting client once a descriptor is free.
TEST_F(ControlServerTest, OutOfDescriptorsPausesAcceptingWithOneLogLine) {
  LogCapture logs;
  Client first;
  ASSERT_EQ(first.Ask("query"), "active");
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  struct Restore {
    rlimit limit;
    ~Restore() { setrlimit(RLIMIT_NOFILE, &limit); }
  } restore{old};
  // Room for exactly one more descriptor: the next client's own socket.
  const int lowest_free = dup(0);
  ASSERT_GE(lowest_free, 0);
  close(lowest_free);
  rlimit tight = old;
  tight.rlim_cur = static_cast<rlim_t>(lowest_free) + 1;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  Client waiting;
  ASSERT_TRUE(waiting.connected());
  ASSERT_TRUE(logs.WaitFor("accept4 failed", Scaled(10s)));
  std::this_thread::sleep_for(300ms);  // long enough for a spinning loop to log thousands of lines
  const auto lines = logs.Lines();
  EXPECT_EQ(
      std::count_if(lines.begin(), lines.end(),
                    [](const auto& l) { return l.message.find("accept4 failed") != std::string::npos; }),
      1);
  first.Close();  // the server's end of it goes too
  EXPECT_EQ(waiting.Ask("query"), "active");
}

TEST(Parsemsg, SplitsAsDelimitedFieldsAreRead) {
  Watchdog dog(10s, "Parsemsg");
  struct Case {
    std::string text;
    std::vector<std::string> parts;
  } cases[] = {
      {"", {}},
      {"query", {"query"}},
      {"init,a,b,c,d", {"init", "a", "b", "c", "d"}},
      {"init,a,b,c,d,", {"init", "a", "b", "c", "d"}},
      {"a,,b", {"a", "", "b"}},
      {",a", {"", "a"}},
      {",", {""}},
      {"a,,", {"a", ""}},
      {"a\n", {"a\n"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> out = {"stale"};
    UserSnapshotServer::Parsemsg(c.text, ',', &out);
    EXPECT_EQ(out, c.parts) << "text: \"" << c.text << "\"";
  }
}

TEST(ControlServerStart, ReportsASocketThatCannotBeMade) {
  Watchdog dog(10s, "server start");
  TempRoot root;  // no /dev/socket folder: the socket cannot be bound
  LogCapture logs;
  UserSnapshotServer server(std::make_unique<MockManager>(), std::make_unique<NullFactory>());
  EXPECT_FALSE(server.Start("tarnoverd"));
  EXPECT_TRUE(logs.Contains("Failed to create server socket tarnoverd"));
}

}  // namespace
}  // namespace snapshot
}  // namespace torvane
