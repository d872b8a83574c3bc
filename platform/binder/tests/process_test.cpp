// Binder between real processes: the test process and children running the
// test peer (binder_peer.cpp). Calls, objects and descriptors crossing,
// calling pids from the kernel, the service manager's files, death by
// SIGKILL, queues mapped by both sides, and malformed frames.
#include <android/binder_manager.h>
#include <android/binder_parcel_utils.h>
#include <android/binder_process.h>
#include <dirent.h>
#include <fmq/AidlMessageQueue.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <torvane/binder_domain.h>
#include <torvane/paths.h>
#include <torvane/testing/child_process.h>
#include <torvane/testing/log_capture.h>
#include <torvane/testing/temp_root.h>
#include <torvane/testing/watchdog.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include "echo_test_support.h"
#include "peer_control.h"

namespace {

using namespace torvane::binder::echo_test;
using torvane::testing::ChildProcess;
using torvane::testing::Scaled;
using torvane::testing::WaitUntil;
using torvane::testing::Watchdog;
using namespace std::chrono_literals;
using namespace torvane::binder::peer;
using Queue = android::AidlMessageQueue<int8_t, android::SynchronizedReadWrite>;

// One path root for the whole program: a process's endpoint is made once.
class RootEnvironment : public testing::Environment {
 public:
  // googletest runs this after main has started and before the first test, so the root exists
  // before a test can start an endpoint. TearDown drops it after the last test instead of leaving
  // it to the destruction of this object.
  void SetUp() override { root_ = std::make_unique<torvane::testing::TempRoot>(); }
  void TearDown() override { root_.reset(); }

 private:
  std::unique_ptr<torvane::testing::TempRoot> root_;
};
// The pointer itself is not used. The variable exists so that its initializer registers the
// environment before RUN_ALL_TESTS, and googletest takes ownership and deletes the object.
const auto* const kEnvironment = testing::AddGlobalTestEnvironment(new RootEnvironment);

// Links a death recipient to every remote callback it is given.
class LinkingEchoService : public EchoService {
 public:
  // Notes in events_ what became of the callback, then hands it to EchoService as usual.
  // KilledClientFiresTheServersRecipientOnce reads the record.
  ScopedAStatus setCallback(const std::shared_ptr<IEchoCallback>& cb) override;

  // Returns a copy made under the lock, because the death callbacks append from another thread
  // while a test polls.
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
  }
  void Add(const std::string& e) {
    std::lock_guard<std::mutex> lock(mu_);
    events_.push_back(e);
  }

 private:
  // Guards events_, callbacks_ and the creation of recipient_. It is not recursive, so code that
  // already holds it must append to events_ directly and not through Add.
  std::mutex mu_;
  std::vector<std::string> events_;
  // Declared after mu_ and events_, so it is destroyed before them and its callbacks do not
  // outlive what they write to.
  ndk::ScopedAIBinder_DeathRecipient recipient_;
  std::vector<std::shared_ptr<IEchoCallback>> callbacks_;
};

ScopedAStatus LinkingEchoService::setCallback(const std::shared_ptr<IEchoCallback>& cb) {
  std::lock_guard<std::mutex> lock(mu_);
  // One recipient serves all links of this service. It is made on the first call, and the service
  // itself is passed as the cookie of each link, which is how the captureless lambdas find their
  // way back to Add.
  if (recipient_.get() == nullptr) {
    recipient_.set(
        AIBinder_DeathRecipient_new([](void* self) { static_cast<LinkingEchoService*>(self)->Add("died"); }));
    // Set before the first link is made, so that the end of a link cannot go unrecorded.
    AIBinder_DeathRecipient_setOnUnlinked(
        recipient_.get(), [](void* self) { static_cast<LinkingEchoService*>(self)->Add("unlinked"); });
  }
  // The cookie is a raw pointer, so the service has to outlive the link. A null callback and one
  // living in this process are not linked; both are recorded as "local" below.
  if (cb && cb->isRemote()) AIBinder_linkToDeath(cb->asBinder().get(), recipient_.get(), this);
  // The stored reference keeps the proxy alive after the call returns. A death link belongs to its
  // proxy, so without this the client could die with no notice.
  callbacks_.push_back(cb);
  events_.push_back(cb && cb->isRemote() ? "linked" : "local");
  // mu_ is still held here, so nothing that runs on this thread inside the base call may come back
  // to Add or Events.
  return EchoService::setCallback(cb);
}

// A child running the test peer.
class PeerProcess {
 public:
  explicit PeerProcess(std::string instance) : instance_(std::move(instance)) {}

  // Starts `binder_peer serve` and connects to its two binders.
  void Serve() {
    // A failed ASSERT leaves only Serve, not the test that called it. That is why the tests wrap
    // this call in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(child_.Start(BINDER_PEER, {"serve", instance_}));
    // Done before the wait below, the first place where a peer that hangs could hold up the test.
    Watchdog::KillOnExpiry(child_.pid());
    ASSERT_TRUE(WaitUntil(
        [&] {
          // checkService does not block and gives null until the name is registered, so it is
          // polled. The reference it returns is owned by control_, and set releases the one from
          // the try before.
          control_.set(AServiceManager_checkService((instance_ + "/control").c_str()));
          return control_.get() != nullptr;
        },
        Scaled(20s)))
        << child_.Output();
    // Looked up once, without a retry: this relies on the peer having registered its echo service
    // by the time its control binder can be found.
    echo_ = IEcho::fromBinder(SpAIBinder(AServiceManager_checkService(instance_.c_str())));
    ASSERT_NE(echo_, nullptr);
    // One class for the whole process, shared by the PeerProcess objects. A raw proxy needs a
    // class before AIBinder_prepareTransaction accepts it, since the class supplies the interface
    // token. The handlers are stubs because this side only calls the interface and does not serve
    // it.
    static AIBinder_Class* clazz = AIBinder_Class_define(
        kControlDescriptor, [](void* a) { return a; }, [](void*) {},
        [](AIBinder*, transaction_code_t, const AParcel*, AParcel*) -> binder_status_t {
          return STATUS_UNKNOWN_TRANSACTION;
        });
    // Fails if the remote binder reports another descriptor than kControlDescriptor, so a wrong
    // binder under this name is noticed here and not at the first call.
    ASSERT_TRUE(AIBinder_associateClass(control_.get(), clazz));
  }

  // A call on the control binder: `write` adds the arguments, `read` takes
  // the reply.
  binder_status_t Control(Code code, const std::function<void(AParcel*)>& write,
                          const std::function<void(const AParcel*)>& read = nullptr) {
    ndk::ScopedAParcel in, out;
    // Writes the interface token at the head of the parcel, so it has to come before the
    // arguments.
    binder_status_t st = AIBinder_prepareTransaction(control_.get(), in.getR());
    if (st != STATUS_OK) return st;
    if (write) write(in.get());
    // The call consumes `in` whatever its result, and getR leaves the wrapper empty so that it is
    // not freed twice. Flags of 0 make this a two-way call, which blocks until the peer has
    // replied.
    st = AIBinder_transact(control_.get(), code, in.getR(), out.getR(), 0);
    // On failure `read` does not run, so the caller's output variables keep the values they
    // started with. The tests start them at values that would fail their checks.
    if (st == STATUS_OK && read) read(out.get());
    return st;
  }

  // A queue of `count` bytes the peer made, mapped here; null on failure.
  std::unique_ptr<Queue> CreateQueue(int32_t count) {
    aidl::android::hardware::common::fmq::MQDescriptor<int8_t, android::SynchronizedReadWrite> desc;
    binder_status_t st = Control(
        kQueueCreate, [&](AParcel* p) { AParcel_writeInt32(p, count); },
        [&](const AParcel* p) { EXPECT_EQ(STATUS_OK, ndk::AParcel_readData(p, &desc)); });
    // The false keeps the read and write counters as they are. They live in the shared memory, and
    // resetting them from here would disturb the peer's view of the queue.
    auto queue = std::make_unique<Queue>(desc, false);
    // After a failed call desc is still empty, so the status is checked as well as the mapping; in
    // either case the half-made queue is freed on return.
    return st == STATUS_OK && queue->isValid() ? std::move(queue) : nullptr;
  }

  // `target`.whoCalls() made by the peer, or through the peer serving `via`.
  binder_status_t WhoCallsVia(AIBinder* target, const std::string& via, int32_t* uid, int32_t* pid) {
    // Parcels are positional: target goes before via, and the reply holds the uid before the pid.
    // Both outputs stay untouched if the call fails.
    return Control(
        kWhoCallsVia,
        [&](AParcel* p) {
          AParcel_writeStrongBinder(p, target);
          ndk::AParcel_writeData(p, via);
        },
        [&](const AParcel* p) {
          AParcel_readInt32(p, uid);
          AParcel_readInt32(p, pid);
        });
  }

  void Kill() {
    // SIGKILL cannot be handled, so the peer gets no chance to unregister its names or release
    // objects. Waiting for the exit means the kernel has closed its sockets by the time Kill
    // returns, and what tests check afterwards is this process's reaction.
    child_.Signal(SIGKILL);
    ASSERT_TRUE(child_.WaitExit(Scaled(10s)).has_value());
  }

  ChildProcess& child() { return child_; }
  const std::shared_ptr<IEcho>& echo() { return echo_; }
  AIBinder* control() { return control_.get(); }

 private:
  std::string instance_;
  ChildProcess child_;
  // Both proxies are declared after child_, so they are released before child_ is destroyed.
  std::shared_ptr<IEcho> echo_;
  SpAIBinder control_;
};

class CrossProcessTest : public testing::Test {
 protected:
  // A fixture is built anew for each test, so the time limit covers one test and not the whole
  // run.
  Watchdog watchdog_{Scaled(120s), "cross-process binder test"};
};

std::string ReadAll(int fd) {
  char buf[256];
  // Reads at offset 0 whatever the file position is. A descriptor that crossed processes shares
  // its position with the original, which MemfdWith left at the end, so a plain read would find
  // nothing. Text past 256 bytes is cut, and an error gives an empty string.
  ssize_t n = pread(fd, buf, sizeof buf, 0);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

int MemfdWith(const std::string& text) {
  // Close-on-exec keeps a peer started later from inheriting the descriptor, so the file can reach
  // it only through a parcel. The caller owns the result.
  int fd = memfd_create("test", MFD_CLOEXEC);
  // If memfd_create failed, this write fails too and is reported here, and the caller gets -1.
  EXPECT_EQ(static_cast<ssize_t>(text.size()), write(fd, text.data(), text.size()));
  return fd;
}

TEST_F(CrossProcessTest, EveryParcelTypeCrossesAndComesBack) {
  PeerProcess peer("torvane.test.IEcho/types");
  ASSERT_NO_FATAL_FAILURE(peer.Serve());
  auto callback = SharedRefBase::make<RecordingCallback>();
  SpAIBinder local = callback->asBinder();
  ndk::ScopedFileDescriptor memfd(MemfdWith("bytes of a memfd"));
  std::vector<int32_t> ints = {1, -2, 0x7fffffff};
  std::vector<int64_t> longs = {-1, 1ll << 40};
  std::vector<float> floats = {1.5f, -0.25f};
  std::vector<uint8_t> bytes = {1, 2, 3, 0xff, 5};
  // The null entry has to stay distinct from an empty string, and the accented text has more bytes
  // than characters, so a length counted in the wrong unit would show.
  std::vector<std::optional<std::string>> strings = {"a", std::nullopt, "ünïcödé"};

  ASSERT_EQ(STATUS_OK, peer.Control(
                           kEchoParcel,
                           [&](AParcel* p) {
                             AParcel_writeInt32(p, -7);
                             // Has the top bit set: taken for a signed value it would read as -16.
                             AParcel_writeUint32(p, 0xfffffff0u);
                             AParcel_writeInt64(p, -(1ll << 50));
                             AParcel_writeUint64(p, ~0ull);
                             AParcel_writeFloat(p, 3.25f);
                             AParcel_writeDouble(p, -1e300);
                             AParcel_writeBool(p, true);
                             AParcel_writeChar(p, u'é');
                             AParcel_writeByte(p, -3);
                             ndk::AParcel_writeData(p, std::string("héllo"));
                             ndk::AParcel_writeData(p, std::optional<std::string>());
                             ndk::AParcel_writeData(p, ints);
                             ndk::AParcel_writeData(p, longs);
                             ndk::AParcel_writeData(p, floats);
                             ndk::AParcel_writeData(p, bytes);
                             ndk::AParcel_writeData(p, strings);
                             // From here on the parcel carries objects as well as plain bytes: a
                             // binder and a descriptor, each followed by its null form, which must
                             // keep its place in the order.
                             AParcel_writeStrongBinder(p, local.get());
                             AParcel_writeStrongBinder(p, nullptr);
                             ndk::AParcel_writeData(p, memfd);
                             AParcel_writeParcelFileDescriptor(p, -1);
                           },
                           [&](const AParcel* p) {
                             int32_t i32;
                             uint32_t u32;
                             int64_t i64;
                             uint64_t u64;
                             float f;
                             double d;
                             bool b;
                             char16_t c;
                             int8_t y;
                             std::string s;
                             // Starts non-empty, so a read that reports success without storing
                             // the null is caught.
                             std::optional<std::string> null_s = "x";
                             std::vector<int32_t> ints2;
                             std::vector<int64_t> longs2;
                             std::vector<float> floats2;
                             std::vector<uint8_t> bytes2;
                             std::vector<std::optional<std::string>> strings2;
                             SpAIBinder binder, null_binder;
                             ndk::ScopedFileDescriptor fd;
                             // Starts at 0, a valid descriptor number, so the -1 expected below
                             // must have come from the parcel.
                             int null_fd = 0;
                             // The reads repeat the order of the writes. They are ASSERTs because
                             // the plain variables above have no initial value: a failed read
                             // leaves the lambda before the comparisons can use them.
                             ASSERT_EQ(STATUS_OK, AParcel_readInt32(p, &i32));
                             ASSERT_EQ(STATUS_OK, AParcel_readUint32(p, &u32));
                             ASSERT_EQ(STATUS_OK, AParcel_readInt64(p, &i64));
                             ASSERT_EQ(STATUS_OK, AParcel_readUint64(p, &u64));
                             ASSERT_EQ(STATUS_OK, AParcel_readFloat(p, &f));
                             ASSERT_EQ(STATUS_OK, AParcel_readDouble(p, &d));
                             ASSERT_EQ(STATUS_OK, AParcel_readBool(p, &b));
                             ASSERT_EQ(STATUS_OK, AParcel_readChar(p, &c));
                             ASSERT_EQ(STATUS_OK, AParcel_readByte(p, &y));
                             ASSERT_EQ(STATUS_OK, ndk::AParcel_readData(p, &s));
                             ASSERT_EQ(STATUS_OK, ndk::AParcel_readData(p, &null_s));
                             ASSERT_EQ(STATUS_OK, ndk::AParcel_readData(p, &ints2));
                             ASSERT_EQ(STATUS_OK, ndk::AParcel_readData(p, &longs2));
                             ASSERT_EQ(STATUS_OK, ndk::AParcel_readData(p, &floats2));
                             ASSERT_EQ(STATUS_OK, ndk::AParcel_readData(p, &bytes2));
                             ASSERT_EQ(STATUS_OK, ndk::AParcel_readData(p, &strings2));
                             ASSERT_EQ(STATUS_OK, AParcel_readStrongBinder(p, binder.getR()));
                             ASSERT_EQ(STATUS_OK, AParcel_readStrongBinder(p, null_binder.getR()));
                             ASSERT_EQ(STATUS_OK, ndk::AParcel_readData(p, &fd));
                             ASSERT_EQ(STATUS_OK, AParcel_readParcelFileDescriptor(p, &null_fd));
                             EXPECT_EQ(-7, i32);
                             EXPECT_EQ(0xfffffff0u, u32);
                             EXPECT_EQ(-(1ll << 50), i64);
                             EXPECT_EQ(~0ull, u64);
                             EXPECT_EQ(3.25f, f);
                             EXPECT_EQ(-1e300, d);
                             EXPECT_TRUE(b);
                             EXPECT_EQ(u'é', c);
                             EXPECT_EQ(-3, y);
                             EXPECT_EQ("héllo", s);
                             EXPECT_EQ(std::nullopt, null_s);
                             EXPECT_EQ(ints, ints2);
                             EXPECT_EQ(longs, longs2);
                             EXPECT_EQ(floats, floats2);
                             EXPECT_EQ(bytes, bytes2);
                             EXPECT_EQ(strings, strings2);
                             // Our own object comes home as the local object.
                             EXPECT_EQ(local.get(), binder.get());
                             EXPECT_EQ(nullptr, null_binder.get());
                             // Both descriptors are open at once in this process, so the one that
                             // came back must have a number of its own. The contents show that it
                             // is the same file.
                             EXPECT_NE(memfd.get(), fd.get());
                             EXPECT_EQ("bytes of a memfd", ReadAll(fd.get()));
                             EXPECT_EQ(-1, null_fd);
                             // Nothing is left over: the reads took exactly the bytes that the
                             // peer returned.
                             EXPECT_EQ(AParcel_getDataSize(p), AParcel_getDataPosition(p));
                           }));
}

TEST_F(CrossProcessTest, CallingPidAndUidAreTheKernels) {
  PeerProcess peer("torvane.test.IEcho/who");
  ASSERT_NO_FATAL_FAILURE(peer.Serve());
  Caller caller;
  ASSERT_TRUE(peer.echo()->whoCalls(&caller).isOk());
  // The call was made from this process, so the peer must see our pid, not its own.
  EXPECT_EQ(getpid(), caller.pid);
  EXPECT_EQ(static_cast<int32_t>(getuid()), caller.uid);
  // This test enters no domain, so its calls are made in the default one.
  EXPECT_EQ("default", caller.domain);

  // And the other way: the peer calls an object of ours.
  auto service = SharedRefBase::make<EchoService>();
  int32_t uid = -1, pid = -1;
  ASSERT_EQ(STATUS_OK, peer.WhoCallsVia(service->asBinder().get(), std::string(), &uid, &pid));
  EXPECT_EQ(peer.child().pid(), pid);
  // The child inherits our user, so the uid cannot tell the two processes apart; the pid above
  // does.
  EXPECT_EQ(static_cast<int32_t>(getuid()), uid);
}

TEST_F(CrossProcessTest, OneWayCallsArriveInOrderAndCallbacksComeBack) {
  PeerProcess peer("torvane.test.IEcho/order");
  ASSERT_NO_FATAL_FAILURE(peer.Serve());
  // post is one-way and returns before the peer has handled it, so success here says nothing about
  // arrival. The poll below checks that.
  for (int32_t i = 0; i < 1000; ++i) ASSERT_TRUE(peer.echo()->post(i).isOk());
  std::vector<int32_t> posted;
  ASSERT_TRUE(WaitUntil(
      [&] {
        // Cleared before each try, so a count of 1000 comes from one reply.
        posted.clear();
        return peer.echo()->posted(&posted).isOk() && posted.size() == 1000;
      },
      Scaled(20s)));
  // ASSERT stops at the first number out of place, where EXPECT could report up to a thousand
  // follow-on failures.
  for (int32_t i = 0; i < 1000; ++i) ASSERT_EQ(i, posted[static_cast<size_t>(i)]);

  // A callback binder sent by this client is called by the server: this
  // process never started a thread pool, yet it serves the call.
  auto callback = SharedRefBase::make<RecordingCallback>();
  // The echo call further down makes the peer call this object back. The text is recorded on
  // another thread, hence the wait and not a direct check.
  ASSERT_TRUE(peer.echo()->setCallback(callback).isOk());
  std::string out;
  ASSERT_TRUE(peer.echo()->echo("called back", &out).isOk());
  EXPECT_TRUE(
      WaitUntil([&] { return callback->Texts() == std::vector<std::string>{"called back"}; }, Scaled(10s)));
}

// Replies find their callers: threads calling at once each get their own.
TEST_F(CrossProcessTest, ConcurrentCallersGetTheirOwnReplies) {
  PeerProcess peer("torvane.test.IEcho/concurrent");
  ASSERT_NO_FATAL_FAILURE(peer.Serve());
  // The threads only count; the checks run after the join. Failed calls and wrong replies are kept
  // apart, since they point to different trouble.
  std::atomic<int> mismatches{0}, failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop changes it while the threads run. The rest can be
    // captured by reference, as the join comes before any of it goes out of scope.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // Makes each request unique. Thread 3 in round 17 sends "3/17" and {3, 17} and accepts
        // only "3/17" and {17, 3}, so a reply meant for another thread or round counts as a
        // mismatch.
        std::string text = std::to_string(t) + "/" + std::to_string(i), out;
        std::vector<int32_t> reversed;
        if (!peer.echo()->echo(text, &out).isOk() || !peer.echo()->reverse({t, i}, &reversed).isOk()) {
          ++failures;
        } else if (out != text || reversed != std::vector<int32_t>{i, t}) {
          ++mismatches;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(0, failures.load());
  EXPECT_EQ(0, mismatches.load());
}

TEST_F(CrossProcessTest, MemfdTravelsBothWays) {
  PeerProcess peer("torvane.test.IEcho/memfd");
  ASSERT_NO_FATAL_FAILURE(peer.Serve());
  ndk::ScopedFileDescriptor mine(MemfdWith("from the test"));
  std::string out;
  ASSERT_TRUE(peer.echo()->readFd(mine, &out).isOk());
  // The peer answers the bytes and its descriptor's number.
  EXPECT_EQ(0u, out.rfind("from the test@", 0)) << out;

  ndk::ScopedFileDescriptor theirs;
  ASSERT_EQ(STATUS_OK,
            peer.Control(
                kMakeFd, [](AParcel* p) { ndk::AParcel_writeData(p, std::string("from the peer")); },
                [&](const AParcel* p) { ASSERT_EQ(STATUS_OK, ndk::AParcel_readData(p, &theirs)); }));
  // A failed ASSERT in the lambda leaves only the lambda, so the descriptor is checked again here.
  // It is still -1 if none arrived.
  ASSERT_GE(theirs.get(), 0);
  EXPECT_EQ("from the peer", ReadAll(theirs.get()));
}

TEST_F(CrossProcessTest, BinderPassedThroughAThirdProcessReachesItsOwner) {
  PeerProcess relay("torvane.test.IEcho/relay");
  PeerProcess caller("torvane.test.IEcho/caller");
  ASSERT_NO_FATAL_FAILURE(relay.Serve());
  ASSERT_NO_FATAL_FAILURE(caller.Serve());
  auto service = SharedRefBase::make<EchoService>();
  // The relay hands our object to the caller, which calls it: the call
  // comes from the caller's pid, not through the relay.
  int32_t pid = -1, uid = -1;
  // The relay finds the second peer by name, as "torvane.test.IEcho/caller/control", so both must
  // be serving before this call.
  ASSERT_EQ(STATUS_OK, relay.WhoCallsVia(service->asBinder().get(), std::string("torvane.test.IEcho/caller"),
                                         &uid, &pid));
  // Would be the relay's pid if the relay made the call itself. The uid is not compared, since the
  // three processes run as the same user.
  EXPECT_EQ(caller.child().pid(), pid);
}

TEST_F(CrossProcessTest, ServiceManagerAcrossProcesses) {
  // waitForService returns once another process registers.
  std::atomic<AIBinder*> found{nullptr};
  // Started before the peer exists, so the wait begins with the name unregistered.
  std::thread waiter([&] { found = AServiceManager_waitForService("torvane.test.IEcho/late"); });
  std::this_thread::sleep_for(50ms);
  // Catches a binder returned too soon. A wait that gave up with null passes here but fails the
  // check after the join.
  EXPECT_EQ(nullptr, found.load());
  PeerProcess late("torvane.test.IEcho/late");
  ASSERT_NO_FATAL_FAILURE(late.Serve());
  waiter.join();
  // Takes over the reference that waitForService returned.
  SpAIBinder binder(found.load());
  ASSERT_NE(nullptr, binder.get());
  EXPECT_TRUE(AIBinder_isRemote(binder.get()));
  EXPECT_EQ(STATUS_OK, AIBinder_ping(binder.get()));

  // isDeclared reads the declared-instances file, from any process.
  torvane::binder::SetDeclaredInstances({"torvane.test.IEcho/late"});
  struct {
    std::string instance;
    bool declared;
  } cases[] = {{"torvane.test.IEcho/late", true}, {"torvane.test.IEcho/x", false}};
  for (const auto& c : cases) {
    const std::string& instance = c.instance;
    const bool declared = c.declared;
    // Starts as the wrong answer, so a reply that was not read cannot pass.
    bool answer = !declared;
    ASSERT_EQ(STATUS_OK, late.Control(
                             kIsDeclared, [&](AParcel* p) { ndk::AParcel_writeData(p, instance); },
                             [&](const AParcel* p) { AParcel_readBool(p, &answer); }));
    EXPECT_EQ(declared, answer) << instance;
    // The same question asked in this process: both sides must give the same answer for a declared
    // and an undeclared name.
    EXPECT_EQ(declared, AServiceManager_isDeclared(instance.c_str())) << instance;
  }
  // The path root is shared by the whole program, so the list is emptied again for the tests that
  // follow.
  torvane::binder::SetDeclaredInstances({});

  // A registration of a killed process is never returned.
  binder.set(nullptr);
  ASSERT_NO_FATAL_FAILURE(late.Kill());
  // The peer was killed with both names registered and ran no cleanup, so the lookup itself has to
  // find out that their owner is gone.
  EXPECT_EQ(nullptr, AServiceManager_checkService("torvane.test.IEcho/late"));
  EXPECT_EQ(nullptr, AServiceManager_checkService("torvane.test.IEcho/late/control"));
}

// A local object stays while another process holds it, and goes when that
// process drops it or dies.
TEST_F(CrossProcessTest, LocalObjectLivesWhileAnotherProcessHoldsIt) {
  // The two rounds cover the two ways a remote reference ends: an explicit release, and the death
  // of its holder without one.
  for (bool kill : {false, true}) {
    SCOPED_TRACE(kill ? "holder killed" : "holder drops it");
    PeerProcess peer("torvane.test.IEcho/holder");
    ASSERT_NO_FATAL_FAILURE(peer.Serve());
    // Declared outside the block below because the callback writes to it from its destructor,
    // after that block has ended.
    std::atomic<bool> destroyed{false};
    {
      // Our own references end with this block. After it, just the peer's hold keeps the object
      // alive, which is what the pause and the check below rely on.
      auto callback = SharedRefBase::make<RecordingCallback>();
      callback->destroyed = &destroyed;
      ASSERT_EQ(STATUS_OK, peer.Control(kHold, [&](AParcel* p) {
        AParcel_writeStrongBinder(p, callback->asBinder().get());
      }));
    }
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(destroyed.load());
    if (kill) {
      ASSERT_NO_FATAL_FAILURE(peer.Kill());
    } else {
      ASSERT_EQ(STATUS_OK, peer.Control(kDrop, nullptr));
    }
    // The release reaches this process from outside and is handled on another thread, so its
    // effect has to be waited for.
    EXPECT_TRUE(WaitUntil([&] { return destroyed.load(); }, Scaled(10s)));
  }
}

struct DeathEvents {
  std::mutex mu;
  std::vector<std::string> events;
  void Add(const std::string& e) {
    std::lock_guard<std::mutex> lock(mu);
    events.push_back(e);
  }
  std::vector<std::string> Get() {
    std::lock_guard<std::mutex> lock(mu);
    return events;
  }
};

TEST_F(CrossProcessTest, KilledServerIsDeadForItsClients) {
  PeerProcess peer("torvane.test.IEcho/killed");
  ASSERT_NO_FATAL_FAILURE(peer.Serve());
  SpAIBinder binder = peer.echo()->asBinder();
  // Declared before the recipient and so destroyed after it: the callbacks get a raw pointer to
  // this object as their cookie.
  DeathEvents events;
  // The domain name goes into the event to show in which domain the callback runs, and not just
  // that it ran.
  ndk::ScopedAIBinder_DeathRecipient recipient(AIBinder_DeathRecipient_new(
      [](void* e) { static_cast<DeathEvents*>(e)->Add("died:" + torvane::binder::CurrentDomainName()); }));
  AIBinder_DeathRecipient_setOnUnlinked(recipient.get(),
                                        [](void* e) { static_cast<DeathEvents*>(e)->Add("unlinked"); });
  ASSERT_EQ(STATUS_OK, AIBinder_linkToDeath(binder.get(), recipient.get(), &events));
  EXPECT_TRUE(AIBinder_isAlive(binder.get()));

  // A two-way call in flight when the server is killed fails as dead.
  std::atomic<binder_status_t> in_flight{STATUS_OK};
  std::atomic<bool> returned{false};
  std::thread call([&] {
    // A sleep of 60 s is far longer than the wait below, so the call cannot come back in time by
    // finishing normally. The status is stored before `returned` is set, so whoever sees the flag
    // sees the status too.
    in_flight = peer.Control(kSleep, [](AParcel* p) { AParcel_writeInt32(p, 60000); });
    returned = true;
  });
  // Gives the call time to reach the peer, so that it is in flight and not still unsent when the
  // kill comes.
  std::this_thread::sleep_for(100ms);
  ASSERT_NO_FATAL_FAILURE(peer.Kill());
  ASSERT_TRUE(WaitUntil([&] { return returned.load(); }, Scaled(5s)));
  call.join();
  EXPECT_EQ(STATUS_DEAD_OBJECT, in_flight.load());

  ASSERT_TRUE(WaitUntil([&] { return events.Get().size() == 2; }, Scaled(5s)));
  // Leaves time for an extra event, so the comparison below also shows that each callback ran
  // once.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ((std::vector<std::string>{"died:default", "unlinked"}), events.Get());
  EXPECT_FALSE(AIBinder_isAlive(binder.get()));
  std::string out;
  EXPECT_EQ(STATUS_DEAD_OBJECT, peer.echo()->echo("x", &out).getStatus());
  // A one-way call gets no reply that could carry an error, so this failure must come from this
  // side knowing that the peer is dead.
  EXPECT_EQ(STATUS_DEAD_OBJECT, peer.echo()->post(1).getStatus());
  EXPECT_EQ(STATUS_DEAD_OBJECT, AIBinder_ping(binder.get()));
}

TEST_F(CrossProcessTest, KilledClientFiresTheServersRecipientOnce) {
  auto service = SharedRefBase::make<LinkingEchoService>();
  // The roles are swapped here: this process owns the service, and the child is the client whose
  // callback gets linked.
  ASSERT_EQ(EX_NONE, AServiceManager_addService(service->asBinder().get(), "torvane.test.IEcho/server"));
  ChildProcess client;
  ASSERT_TRUE(client.Start(BINDER_PEER, {"client", "torvane.test.IEcho/server"}));
  Watchdog::KillOnExpiry(client.pid());
  // One event means that the client's setCallback has arrived. Killing it earlier would leave no
  // link to fire.
  ASSERT_TRUE(WaitUntil([&] { return service->Events().size() == 1; }, Scaled(20s))) << client.Output();
  EXPECT_EQ((std::vector<std::string>{"linked"}), service->Events());
  client.Signal(SIGKILL);
  ASSERT_TRUE(client.WaitExit(Scaled(10s)).has_value());
  // The two new events are the death and the end of the link. The pause after this lets a repeated
  // one show up.
  ASSERT_TRUE(WaitUntil([&] { return service->Events().size() == 3; }, Scaled(5s)));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ((std::vector<std::string>{"linked", "died", "unlinked"}), service->Events());
}

// Counts the names that do not start with a dot, which leaves out "." and "..". For /proc/self/fd
// the count includes the descriptor that opendir itself holds, the same in each call, so counts
// can be compared. A directory that cannot be opened gives 0.
size_t CountEntries(const char* dir) {
  size_t n = 0;
  if (DIR* d = opendir(dir)) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

TEST_F(CrossProcessTest, StartAndKillCyclesLeaveNoDescriptorsOrThreads) {
  // The ASSERT macros return without a value, so the lambda must return void, and its callers
  // check for fatal failures themselves.
  auto cycle = [](int i) {
    PeerProcess peer("torvane.test.IEcho/cycle");
    ASSERT_NO_FATAL_FAILURE(peer.Serve());
    std::string out;
    ASSERT_TRUE(peer.echo()->echo("cycle " + std::to_string(i), &out).isOk());
    ASSERT_NO_FATAL_FAILURE(peer.Kill());
  };
  ASSERT_NO_FATAL_FAILURE(cycle(-1));  // the endpoint and binder threads start once
  size_t fds = 0, threads = 0;
  // Reader threads of the cycle before leave as their connection closes.
  std::this_thread::sleep_for(100ms);
  // The baseline is taken after one full cycle, so what this process sets up once is already
  // counted. A leak of one descriptor per cycle would then show as 50 more at the end.
  fds = CountEntries("/proc/self/fd");
  threads = CountEntries("/proc/self/task");
  for (int i = 0; i < 50; ++i) ASSERT_NO_FATAL_FAILURE(cycle(i));
  // Polled because connections and threads wind down after the kill has returned. The limit is "at
  // most", since leftovers of the first cycle may be in the baseline and gone by now.
  EXPECT_TRUE(WaitUntil([&] { return CountEntries("/proc/self/fd") <= fds; }, Scaled(10s)))
      << CountEntries("/proc/self/fd") << " descriptors, " << fds << " before";
  EXPECT_TRUE(WaitUntil([&] { return CountEntries("/proc/self/task") <= threads; }, Scaled(10s)))
      << CountEntries("/proc/self/task") << " threads, " << threads << " before";
}

// ---- queues ----

TEST_F(CrossProcessTest, QueueSharedWithAnotherProcess) {
  PeerProcess peer("torvane.test.IEcho/queue");
  ASSERT_NO_FATAL_FAILURE(peer.Serve());
  std::unique_ptr<Queue> mapped = peer.CreateQueue(4096);
  ASSERT_NE(nullptr, mapped);
  Queue& queue = *mapped;
  ASSERT_EQ(4096u, queue.getQuantumCount());

  // The peer checks or produces the bytes while this side does the reverse, so data passes through
  // the shared ring and only a checksum travels by binder.
  auto transfer = [&](Code code, int64_t bytes, int64_t seed, int64_t timeout_ns, bool* ok, int64_t* sum) {
    return peer.Control(
        code,
        [&](AParcel* p) {
          AParcel_writeInt64(p, bytes);
          // Only queueWrite takes a seed. Sent with a read, it would be taken for the time-out
          // that follows.
          if (code == kQueueWrite) AParcel_writeInt64(p, seed);
          AParcel_writeInt64(p, timeout_ns);
        },
        [&](const AParcel* p) {
          AParcel_readBool(p, ok);
          AParcel_readInt64(p, sum);
        });
  };
  // Non-blocking both ways, each side checking the other's bytes.
  std::vector<int8_t> buf(1000);
  // Stream forces the low bit of its seed, since an xorshift state of 0 would stay 0. Seed 1 stays
  // 1, while the seed 2 used below becomes 3 and so gives a different stream.
  Stream(1).Fill(buf.data(), buf.size());
  Checksum mine;
  mine.Add(buf.data(), buf.size());
  ASSERT_TRUE(queue.write(buf.data(), buf.size()));
  bool ok = false;
  int64_t sum = 0;
  ASSERT_EQ(STATUS_OK, transfer(kQueueRead, 1000, 0, 0, &ok, &sum));
  EXPECT_TRUE(ok);
  EXPECT_EQ(mine.value(), sum);
  // The peer's read moved the shared read counter, and this side sees the queue as empty without
  // being told.
  EXPECT_EQ(0u, queue.availableToRead());

  // The other direction with other bytes: data left in the ring from the first transfer would not
  // match the checksum that the peer returns.
  ASSERT_EQ(STATUS_OK, transfer(kQueueWrite, 1000, 2, 0, &ok, &sum));
  ASSERT_TRUE(ok);
  ASSERT_TRUE(queue.read(buf.data(), buf.size()));
  Checksum theirs;
  theirs.Add(buf.data(), buf.size());
  EXPECT_EQ(sum, theirs.value());

  // Event bits wake the other process; unset bits time out.
  android::hardware::EventFlag* flag = nullptr;
  // The flag is built on a word inside the queue's shared memory, the same word the peer waits on,
  // so no binder call is needed for the wake.
  ASSERT_EQ(android::NO_ERROR,
            android::hardware::EventFlag::createEventFlag(queue.getEventFlagWord(), &flag));
  int32_t seen = 0;
  // The call does not return until the peer has seen the bit or timed out, so it needs its own
  // thread while this one does the waking.
  std::thread waiter([&] {
    peer.Control(
        kWaitBits,
        [](AParcel* p) {
          AParcel_writeInt32(p, 1 << 5);
          AParcel_writeInt64(p, 10'000'000'000);
        },
        [&](const AParcel* p) { AParcel_readInt32(p, &seen); });
  });
  std::this_thread::sleep_for(50ms);
  // If the peer is not waiting yet, the bit stays set in the shared word and its wait picks it up
  // at once, so the pause above is not needed for correctness.
  ASSERT_EQ(android::NO_ERROR, flag->wake(1 << 5));
  waiter.join();
  EXPECT_EQ(1 << 5, seen);
  android::hardware::EventFlag::deleteEventFlag(&flag);
  // Bit 6 is not set anywhere in this test, so this wait of 100 ms has to time out, which the peer
  // reports as -1.
  ASSERT_EQ(STATUS_OK, peer.Control(
                           kWaitBits,
                           [](AParcel* p) {
                             AParcel_writeInt32(p, 1 << 6);
                             AParcel_writeInt64(p, 100'000'000);
                           },
                           [&](const AParcel* p) { AParcel_readInt32(p, &seen); }));
  EXPECT_EQ(-1, seen);

  // A blocking read with nothing to read returns at its time-out.
  auto start = std::chrono::steady_clock::now();
  // Both transfers above were read in full, so the ring is empty, and the 100,000,000 ns pass
  // without data.
  EXPECT_FALSE(queue.readBlocking(buf.data(), 10, 100'000'000));
  // Just the lower bound is checked; how late the thread resumes depends on the load of the
  // machine.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);

  // 64 MiB through a 1 MiB ring, blocking on both sides.
  std::unique_ptr<Queue> big_queue = peer.CreateQueue(1 << 20);
  // The transfer codes do not name a queue, so the rest of the test relies on the peer using the
  // one it made last.
  ASSERT_NE(nullptr, big_queue);
  Queue& big = *big_queue;
  constexpr int64_t kStream = 64ll << 20;
  bool wrote = false;
  int64_t written_sum = 0;
  // The call returns when the peer has written the whole stream. The ring holds 1/64 of it, so
  // this thread has to read at the same time or the writer would stall until its time-out.
  std::thread writer([&] { transfer(kQueueWrite, kStream, 7, 10'000'000'000, &wrote, &written_sum); });
  Checksum read_sum;
  std::vector<int8_t> chunk(64 * 1024);
  bool read_ok = true;
  // 64 MiB is exactly 1024 chunks of 64 KiB, so the loop ends on the last byte. The first failed
  // read ends it too, and the writer then stops at its own time-out.
  for (int64_t done = 0; read_ok && done < kStream; done += static_cast<int64_t>(chunk.size())) {
    read_ok = big.readBlocking(chunk.data(), chunk.size(), 10'000'000'000);
    if (read_ok) read_sum.Add(chunk.data(), chunk.size());
  }
  // wrote and written_sum are plain variables set on the writer thread, so they may be read only
  // after this join.
  writer.join();
  EXPECT_TRUE(read_ok);
  EXPECT_TRUE(wrote);
  // The checksum works byte by byte, so the sizes of the pieces on the two sides need not agree.
  EXPECT_EQ(written_sum, read_sum.value());
}

TEST_F(CrossProcessTest, ReaderReturnsAtItsTimeOutWhenTheWriterIsKilled) {
  PeerProcess peer("torvane.test.IEcho/writer");
  ASSERT_NO_FATAL_FAILURE(peer.Serve());
  std::unique_ptr<Queue> mapped = peer.CreateQueue(4096);
  ASSERT_NE(nullptr, mapped);
  Queue& queue = *mapped;
  std::atomic<bool> done{false};
  // Starts true, so the failure expected below must come from the read.
  bool result = true;
  const auto timeout = Scaled(1500ms);
  auto start = std::chrono::steady_clock::now();
  std::thread reader([&] {
    int8_t buf[16];
    result = queue.readBlocking(buf, sizeof buf, std::chrono::nanoseconds(timeout).count());
    done = true;
  });
  std::this_thread::sleep_for(100ms);
  ASSERT_NO_FATAL_FAILURE(peer.Kill());
  // The kill does not end the read: shared memory carries no notice of a peer's death, so the
  // reader is left with its time-out.
  EXPECT_FALSE(done.load());
  ASSERT_TRUE(WaitUntil([&] { return done.load(); }, timeout + Scaled(5s)));
  reader.join();
  EXPECT_FALSE(result);
  // start was taken before the thread began, so the measured time cannot fall short of the
  // time-out on that account.
  EXPECT_GE(std::chrono::steady_clock::now() - start, timeout);
}

// ---- bad input ----

class FrameBytes {
 public:
  // The fields are copied in host byte order with no padding between them, so a frame's length is
  // the sum of its field sizes.
  FrameBytes& U32(uint32_t v) { return Put(&v, 4); }
  FrameBytes& U64(uint64_t v) { return Put(&v, 8); }
  FrameBytes& Put(const void* p, size_t n) {
    bytes.insert(bytes.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
    return *this;
  }
  std::vector<uint8_t> bytes;
};

// The frame constants and layouts are spelled out by hand here. A change to the format has to be
// repeated in these builders, or the cases below would be refused for other reasons than their
// names give.
constexpr uint32_t kMagic = 0x31465654;
constexpr uint32_t kCall = 1, kRelease = 3;
constexpr uint32_t kBinderRecord = 0x73622a85, kFdRecord = 0x66642a85;

// A call frame carrying one object of `kind` over a record of `record`.
std::vector<uint8_t> CallWithObject(uint32_t fd_count, uint32_t kind, uint32_t record, int32_t owner,
                                    uint64_t id) {
  FrameBytes payload;
  // The payload is three groups of 24 bytes: this call head, then two counts with a 16-byte
  // record, then the entry for the object.
  payload.U64(1).U64(1).U32(FIRST_CALL_TRANSACTION).U32(0);
  payload.U32(16).U32(1).U32(record).U32(0).U32(0).U32(0);
  payload.U32(0).U32(kind).U32(static_cast<uint32_t>(owner)).U32(0).U64(id);
  FrameBytes frame;
  // Announces the real payload length, 72, for a frame of 88 bytes in total. With the size
  // correct, a refusal has to come from the object or the descriptors.
  frame.U32(kMagic).U32(kCall).U32(static_cast<uint32_t>(payload.bytes.size())).U32(fd_count);
  return frame.Put(payload.bytes.data(), payload.bytes.size()).bytes;
}

// Just the 16 header bytes. A length given here is announced but no payload follows.
std::vector<uint8_t> Header(uint32_t magic, uint32_t kind, uint32_t length, uint32_t fds) {
  return FrameBytes().U32(magic).U32(kind).U32(length).U32(fds).bytes;
}

// Connects to this process's endpoint from a forked child, sends `bytes`
// with `fds` descriptors, and reports whether the connection was closed on
// it (exit 0) or not (exit 1).
int SendFromChild(const std::vector<uint8_t>& bytes, int fds) {
  // Built before the fork: the socket is named after this process's pid, and getpid in the child
  // would give the child's.
  std::string path = torvane::MapPath("/dev/socket/binder/" + std::to_string(getpid()));
  pid_t child = fork();
  // The parent has other threads, and the child gets a copy of their locks but not the threads. It
  // therefore keeps to plain system calls and leaves through _exit, which also skips the parent's
  // exit handlers.
  if (child == 0) {
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Copies at most one byte less than the array holds; addr is zeroed, so the path stays
    // terminated.
    strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    // Exit codes 2 and 3 tell a failed connect and a failed send apart from the two outcomes being
    // tested.
    if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(2);
    iovec iov{const_cast<uint8_t*>(bytes.data()), bytes.size()};
    // Holds two descriptors at most, as does `sent` below, so fds must not exceed 2. The alignment
    // is needed because the buffer is accessed as a cmsghdr.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 2)] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    if (fds > 0) {
      // The child's own standard input and output are sent because they are at hand; what they
      // refer to does not matter.
      int sent[2] = {0, 1};
      msg.msg_control = control;
      msg.msg_controllen = CMSG_SPACE(sizeof(int) * static_cast<size_t>(fds));
      cmsghdr* c = CMSG_FIRSTHDR(&msg);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      // CMSG_LEN leaves out the trailing padding that CMSG_SPACE counts. On a 64-bit system one
      // descriptor gives 20 here and 24 above. The receiver derives the number of descriptors from
      // this field.
      c->cmsg_len = CMSG_LEN(sizeof(int) * static_cast<size_t>(fds));
      memcpy(CMSG_DATA(c), sent, sizeof(int) * static_cast<size_t>(fds));
    }
    // Without MSG_NOSIGNAL, a connection that is already closed would kill the child by SIGPIPE
    // and hide the exit code.
    if (sendmsg(s, &msg, MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) _exit(3);
    pollfd p{s, POLLIN, 0};
    char c;
    // recv giving 0 is the end of the stream, meaning that the other side closed. A byte of reply,
    // an error or 10 s of silence all give 1.
    _exit(poll(&p, 1, 10000) == 1 && recv(s, &c, 1, 0) == 0 ? 0 : 1);
  }
  int status = 0;
  // Up to 2000 tries 10 ms apart, about 20 s, which leaves room for the child's own 10 s poll.
  for (int i = 0; i < 2000 && waitpid(child, &status, WNOHANG) == 0; ++i) usleep(10000);
  // If the loop has already reaped the child, this call fails with -1 and leaves status as it was.
  // A result of 0 means that the child is still running, so it is killed and reaped, and -1 is
  // returned, which no exit code can equal.
  if (waitpid(child, &status, WNOHANG) == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(CrossProcessTest, MalformedFramesCloseTheirConnectionOnly) {
  // The endpoint starts with the first registration.
  auto service = SharedRefBase::make<EchoService>();
  ASSERT_EQ(EX_NONE, AServiceManager_addService(service->asBinder().get(), "torvane.test.IEcho/victim"));
  const pid_t self = getpid();
  // fds is the number of descriptors really sent, which some cases set apart from the number their
  // frame announces. The first case announces 1,048,577 bytes, one more than 1 MiB, and sends none
  // of them, so it has to be refused on its header.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int fds;
  } cases[] = {
      {"length past the cap", Header(kMagic, kCall, (1u << 20) + 1, 0), 0},
      {"bad magic", Header(0x12345678, kCall, 0, 0), 0},
      {"unknown frame kind", Header(kMagic, 99, 0, 0), 0},
      {"short call", Header(kMagic, kCall, 0, 0), 0},
      {"unknown object kind", CallWithObject(0, 7, kBinderRecord, self, 1), 0},
      {"object not held", CallWithObject(0, 1, kBinderRecord, self, 1), 0},
      {"call to an object not held", CallWithObject(0, 2, kBinderRecord, 0, 0), 0},
      {"descriptor announced, none sent", CallWithObject(1, 3, kFdRecord, 0, 0), 0},
      {"two descriptors for one", CallWithObject(1, 3, kFdRecord, 0, 0), 2},
      {"descriptor object over other data", CallWithObject(0, 3, kBinderRecord, 0, 0), 0},
      {"release of nothing held",
       [] {
         FrameBytes f;
         // The announced 16 matches the payload that follows (8 + 4 + 4), so the frame is complete
         // and it is the release itself that must be refused.
         f.U32(kMagic).U32(kRelease).U32(16).U32(0).U64(1).U32(1).U32(0);
         return f.bytes;
       }(),
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each case, so the count below covers that case's lines alone.
    torvane::testing::LogCapture log;
    EXPECT_EQ(0, SendFromChild(c.bytes, c.fds));
    size_t lines = 0;
    // Tied to the wording of the log message: exactly one line with this phrase shows that the
    // connection was closed with a report, and reported once.
    for (const auto& line : log.Lines()) lines += line.message.find("closing it") != std::string::npos;
    EXPECT_EQ(1u, lines);
  }
  // This process serves on.
  PeerProcess peer("torvane.test.IEcho/after");
  ASSERT_NO_FATAL_FAILURE(peer.Serve());
  int32_t pid = -1, uid = -1;
  // Calls the service registered before the bad frames, from a new process, so this endpoint must
  // still accept connections and deliver calls.
  ASSERT_EQ(STATUS_OK, peer.WhoCallsVia(service->asBinder().get(), std::string(), &uid, &pid));
  EXPECT_EQ(peer.child().pid(), pid);
}

}  // namespace
