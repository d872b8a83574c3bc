// The binder service and its queue transport within one process: the server
// in one domain, clients in others (each a process of its own pid and uid),
// the queues mapped as a client maps them.
#include <aidl/vendor/torvane/hardware/ccdataserver/BnCCDataCallback.h>
#include <fmq/AidlMessageQueue.h>
#include <gtest/gtest.h>
#include <torvane/binder_domain.h>
#include <torvane/testing/binder_proxy.h>
#include <torvane/testing/log_capture.h>
#include <torvane/testing/watchdog.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <thread>

#include "ccdataserver/CCDataServer.h"
#include "device_models.h"
#include "raw_client.h"
#include "test_transport.h"

namespace {

using aidl::vendor::torvane::hardware::ccdataserver::BnCCDataCallback;
using aidl::vendor::torvane::hardware::ccdataserver::CCDataServer;
using aidl::vendor::torvane::hardware::ccdataserver::ICCDataCallback;
using aidl::vendor::torvane::hardware::ccdataserver::ICCDataServer;
using ccdata::testing::Control;
using ccdata::testing::CountThreads;
using ccdata::testing::Header;
using ccdata::testing::Installed;
using ccdata::testing::Parse;
using ccdata::testing::VbiModel;
using ccdata::testing::WireMessage;
using ndk::ScopedAStatus;
using torvane::binder::Domain;
using torvane::binder::ScopedDomain;
using torvane::testing::ProxyIn;
using torvane::testing::Scaled;
using torvane::testing::WaitUntil;
using namespace std::chrono_literals;
using Queue = android::AidlMessageQueue<int8_t, android::SynchronizedReadWrite>;

// Runs a CCDataServer in one binder domain and calls it from others in the same process.
// BinderServiceTest makes the service; Connect returns a ClientConnection whose two queues are
// mapped from the descriptors that the prepare calls fill. A control message goes out with Send,
// and ReadUntil gathers the answering bytes into whole messages. ScopedDomain sets the domain a
// binder call is made from, so it has to be in scope around the calls, while queue traffic needs
// none. Effects inside the service are read from captured log lines and thread counts.
constexpr uint32_t kReadDone = 0x1;
// Event bits for readBlocking: it waits for kDataWritten and sets kReadDone once it has read, so a
// writer blocked for room can go on.
constexpr uint32_t kDataWritten = 0x2;

// Does nothing with onDataReady, as the tests poll the queues. It serves as an object in the
// client's domain whose death the service can notice.
class Callback : public BnCCDataCallback {
 public:
  ScopedAStatus onDataReady() override { return ScopedAStatus::ok(); }
};

// One client connection as a client process holds it: its id and the two
// queues mapped from the descriptors.
struct ClientConnection {
  std::shared_ptr<ICCDataServer> server;
  const Domain* domain = nullptr;
  int64_t id = 0;
  std::unique_ptr<Queue> to_server;
  std::unique_ptr<Queue> from_server;
  // Bytes of a message not yet whole, kept from one ReadUntil call to the next.
  std::vector<uint8_t> pending;

  // Directions are the server's: prepareForWriting yields the queue it writes, stored in
  // from_server. A refused call leaves the queues and made as they were, so a test can check that
  // the first queue still works.
  ScopedAStatus Prepare(bool writing, int32_t size, int32_t* result, Queue** made = nullptr) {
    ScopedDomain in(*domain);
    CCDataServer::MQDesc desc;
    ScopedAStatus st = writing ? server->prepareForWriting(id, size, &desc, result)
                               : server->prepareForReading(id, size, &desc, result);
    if (st.isOk()) {
      // false keeps the queue's positions: resetting them while mapping would drop what the server
      // has already written.
      auto q = std::make_unique<Queue>(desc, false);
      if (made != nullptr) *made = q.get();
      (writing ? from_server : to_server) = std::move(q);
    }
    return st;
  }
  // All or nothing: with too little room the queue takes no byte and this returns false.
  bool Send(const std::vector<uint8_t>& bytes) {
    return to_server->write(reinterpret_cast<const int8_t*>(bytes.data()), bytes.size());
  }
  // Reads what arrives until pred holds over the whole messages, or timeout.
  std::vector<WireMessage> ReadUntil(const std::function<bool(const std::vector<WireMessage>&)>& pred,
                                     std::chrono::milliseconds timeout) {
    std::vector<WireMessage> got;
    auto deadline = std::chrono::steady_clock::now() + Scaled(timeout);
    // Returns what has come even on a time-out, so callers have to check the result. pred sees
    // just the messages of this call.
    while (!pred(got) && std::chrono::steady_clock::now() < deadline) {
      size_t n = from_server->availableToRead();
      if (n == 0) {
        int8_t b;
        // Asks for one byte, since a larger count would wait until that many are there. The 20 ms
        // limit brings the loop back to its deadline; the bytes behind are taken in bulk.
        if (!from_server->readBlocking(&b, 1, kReadDone, kDataWritten, 20'000'000)) continue;
        pending.push_back(static_cast<uint8_t>(b));
        continue;
      }
      std::vector<int8_t> chunk(n);
      from_server->read(chunk.data(), n);
      pending.insert(pending.end(), chunk.begin(), chunk.end());
      std::vector<uint8_t> rest;
      // A chunk may end inside a message; Parse puts the unfinished tail in rest, and it goes in
      // front of the next bytes.
      for (auto& m : Parse(pending, &rest)) got.push_back(m);
      pending = rest;
    }
    return got;
  }
  // Sends a control message; the response text, or "" on time-out.
  std::string Command(const std::string& text, std::chrono::milliseconds timeout = 5s) {
    // Messages of other types read on the way are dropped, and so is what follows the answer in
    // the same batch.
    if (!Send(Control(text))) return "";
    auto got = ReadUntil(
        [](const std::vector<WireMessage>& m) {
          for (const auto& x : m)
            if (x.type == 2) return true;
          return false;
        },
        timeout);
    for (const auto& x : got)
      if (x.type == 2) return x.text();
    return "";
  }
};

class BinderServiceTest : public testing::Test {
 protected:
  void SetUp() override {
    // Made inside the server's domain, so that calls through a proxy from another domain count as
    // another process.
    ScopedDomain in(server_domain_);
    server_ = ndk::SharedRefBase::make<CCDataServer>();
    binder_ = server_->asBinder();
  }
  std::shared_ptr<ICCDataServer> ServerFrom(const Domain& domain) {
    ndk::SpAIBinder proxy = ProxyIn(domain, binder_.get());
    ScopedDomain in(domain);
    return ICCDataServer::fromBinder(proxy);
  }
  // Connects from domain and prepares both queues.
  ClientConnection Connect(const Domain& domain, bool prepare = true, int32_t size = 10240) {
    ClientConnection c;
    c.server = ServerFrom(domain);
    c.domain = &domain;
    ScopedDomain in(domain);
    EXPECT_TRUE(c.server->connect(&c.id).isOk());
    if (prepare) {
      int32_t result = -1;
      EXPECT_TRUE(c.Prepare(false, size, &result).isOk());
      EXPECT_TRUE(c.Prepare(true, size, &result).isOk());
    }
    return c;
  }
  static void ExpectServiceError(const ScopedAStatus& st, int32_t code, const char* message) {
    EXPECT_EQ(EX_SERVICE_SPECIFIC, st.getExceptionCode());
    EXPECT_EQ(code, st.getServiceSpecificError());
    EXPECT_STREQ(message, st.getMessage());
  }

  torvane::testing::Watchdog watchdog_{60s, "binder service test"};
  torvane::testing::LogCapture log_;
  Domain server_domain_{"ccdataserver", 1000, 600};
  Domain client_domain_{"ccdclient", 10050, 700};
  Domain other_domain_{"ccdother", 10051, 701};
  // Declared after the domains, so that both references go before the domains do.
  std::shared_ptr<CCDataServer> server_;
  ndk::SpAIBinder binder_;
};

TEST_F(BinderServiceTest, TwoConnectionsAreIndependent) {
  // Both come from one domain, so the id alone tells them apart.
  ClientConnection a = Connect(client_domain_);
  ClientConnection b = Connect(client_domain_);
  EXPECT_NE(0, a.id);
  EXPECT_NE(0, b.id);
  EXPECT_NE(a.id, b.id);
  // The count of 3 takes in the literal's NUL, so the answer has to start with 'o', 'k' and a zero
  // byte; "okay" would fail.
  EXPECT_EQ(std::string("ok", 3), a.Command("help").substr(0, 3));
  {
    ScopedDomain in(client_domain_);
    int32_t result = -1;
    ASSERT_TRUE(a.server->disconnect(a.id, &result).isOk());
    EXPECT_EQ(0, result);
  }
  EXPECT_EQ(std::string("ok", 3), b.Command("help").substr(0, 3));
  // "stat" lists the binder connection, descriptor 0.
  std::string stat = b.Command("stat");
  EXPECT_NE(std::string::npos, stat.find("fd[0]")) << stat;
}

// Ids that were never issued, are gone, or are another process's: -3
// "Bad connection" on prepare and setCallback; disconnect answers OK with
// 0 and changes nothing.
TEST_F(BinderServiceTest, UnknownIdsAreRefused) {
  // Stays connected through the table, so the last case offers an id that is valid for its owner
  // and wrong for the caller alone.
  ClientConnection mine = Connect(client_domain_);
  ClientConnection gone = Connect(client_domain_, false);
  {
    ScopedDomain in(client_domain_);
    int32_t result = -1;
    ASSERT_TRUE(gone.server->disconnect(gone.id, &result).isOk());
  }
  std::shared_ptr<ICCDataServer> other = ServerFrom(other_domain_);
  struct Case {
    const char* what;
    const Domain* domain;
    int64_t id;
  } cases[] = {
      {"never issued", &client_domain_, mine.id + 1000},
      {"disconnected", &client_domain_, gone.id},
      {"zero", &client_domain_, 0},
      {"another process's", &other_domain_, mine.id},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedDomain in(*c.domain);
    std::shared_ptr<ICCDataServer> s = c.domain == &other_domain_ ? other : mine.server;
    CCDataServer::MQDesc desc;
    int32_t result = 7;
    ExpectServiceError(s->prepareForReading(c.id, 100, &desc, &result), -3, "Bad connection");
    ExpectServiceError(s->prepareForWriting(c.id, 100, &desc, &result), -3, "Bad connection");
    ExpectServiceError(s->setCallback(c.id, ndk::SharedRefBase::make<Callback>()), -3, "Bad connection");
    ASSERT_TRUE(s->disconnect(c.id, &result).isOk());
    EXPECT_EQ(0, result);
  }
  EXPECT_TRUE(log_.Contains("aidl_server: bad cId"));
  // The owner's connection was not touched.
  EXPECT_EQ(std::string("ok", 3), mine.Command("help").substr(0, 3));
}

TEST_F(BinderServiceTest, QueuesArePreparedOnceAndNeedASize) {
  ClientConnection c = Connect(client_domain_, false);
  int32_t result = -1;
  Queue* first = nullptr;
  ASSERT_TRUE(c.Prepare(true, 10240, &result, &first).isOk());
  EXPECT_EQ(0, result);
  ExpectServiceError(c.Prepare(true, 10240, &result), -1, "Operation failed");
  EXPECT_TRUE(log_.Contains("aidl_server: DataWrite MQ ready, twice call."));
  // A refused size must not use up the one allowed prepare: after 0 and -1 the call with 4096
  // still succeeds.
  for (int32_t size : {0, -1}) {
    SCOPED_TRACE(size);
    ExpectServiceError(c.Prepare(false, size, &result), -1, "memory fail");
  }
  EXPECT_TRUE(log_.Contains("aidl_server: DataMQ is invalid"));
  ASSERT_TRUE(c.Prepare(false, 4096, &result).isOk());
  // The first writing queue still carries the answers.
  EXPECT_EQ(first, c.from_server.get());
  EXPECT_EQ(std::string("ok", 3), c.Command("help").substr(0, 3));
}

TEST_F(BinderServiceTest, CallbacksNeedALiveConnectionOfTheCaller) {
  ClientConnection c = Connect(client_domain_);
  ScopedDomain in(client_domain_);
  // The id is good here, so the refusal is about the null callback alone.
  ScopedAStatus null_status = c.server->setCallback(c.id, nullptr);
  EXPECT_EQ(EX_NULL_POINTER, null_status.getExceptionCode());
  auto callback = ndk::SharedRefBase::make<Callback>();
  EXPECT_TRUE(c.server->setCallback(c.id, callback).isOk());
  EXPECT_TRUE(log_.Contains("linkToDeath ok."));
  // Replaced by a second one.
  EXPECT_TRUE(c.server->setCallback(c.id, ndk::SharedRefBase::make<Callback>()).isOk());
  int32_t result = -1;
  ASSERT_TRUE(c.server->disconnect(c.id, &result).isOk());
  EXPECT_TRUE(log_.Contains("unlinkToDeath ok."));
  // This callback was accepted before, so it is the id, gone with the disconnect, that is refused
  // now.
  ExpectServiceError(c.server->setCallback(c.id, callback), -3, "Bad connection");
}

// The client process dies after setCallback: its connection goes, the
// other client's stays.
TEST_F(BinderServiceTest, DeadClientsConnectionIsRemoved) {
  auto dying = std::make_unique<Domain>("ccddying", 10052, 702);
  ClientConnection gone = Connect(*dying);
  ClientConnection kept = Connect(client_domain_);
  // Both register, so the service is linked to two deaths and has to pick the connection of the
  // one that happens.
  for (ClientConnection* c : {&gone, &kept}) {
    ScopedDomain in(*c->domain);
    ASSERT_TRUE(c->server->setCallback(c->id, ndk::SharedRefBase::make<Callback>()).isOk());
  }
  // Counted with both connections up, so the two threads of the dead one show as a drop of 2.
  int threads = CountThreads();
  dying->Kill();
  char found[64];
  snprintf(found, sizeof(found), "aidlserver: connection [%llx] died found.",
           static_cast<unsigned long long>(gone.id));
  EXPECT_TRUE(log_.WaitFor(found, Scaled(5s))) << [&] {
    std::string all;
    for (const auto& l : log_.Lines()) all += l.tag + ": " + l.message + "\n";
    return all;
  }();
  EXPECT_TRUE(log_.WaitFor("aidlserver: [1] connections alive.", Scaled(5s)));
  EXPECT_TRUE(log_.Contains("aidlserver: connection [??] died, searching..."));
  // Its two connection threads are gone.
  EXPECT_TRUE(WaitUntil([&] { return CountThreads() <= threads - 2; }, 5s))
      << CountThreads() << " " << threads;
  EXPECT_EQ(std::string("ok", 3), kept.Command("help").substr(0, 3));
}

// A connection without a reading queue idles: its reader wakes about ten
// times a second.
TEST_F(BinderServiceTest, ConnectionWithoutReadingQueueIdles) {
  auto tids = [] {
    std::vector<int> out;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task"))
      out.push_back(std::stoi(e.path().filename()));
    return out;
  };
  // A thread that blocks adds one voluntary switch, so the growth over a time counts its sleeps.
  // -1 stands for a thread that has ended.
  auto switches = [](int tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/status");
    for (std::string line; std::getline(in, line);) {
      // Matching at position 0 passes over nonvoluntary_ctxt_switches; the label is 24 characters,
      // and stol skips the blank after it.
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
    }
    return -1L;
  };
  std::vector<int> before = tids();
  ClientConnection c = Connect(client_domain_, false);
  std::vector<int> added;
  for (int tid : tids())
    if (std::find(before.begin(), before.end(), tid) == before.end()) added.push_back(tid);
  ASSERT_GE(added.size(), 2u);
  std::map<int, long> start;
  for (int tid : added) start[tid] = switches(tid);
  std::this_thread::sleep_for(1s);
  // Of the new threads the writer is the busiest (it waits 10 ms a pass),
  // the reader next; binder threads sleep.
  std::vector<long> woken;
  for (int tid : added) woken.push_back(switches(tid) - start[tid]);
  std::sort(woken.rbegin(), woken.rend());
  // Passes of 10 ms make up to 100 in the second; 20 leaves room for a loaded machine.
  EXPECT_GT(woken[0], 20);
  EXPECT_GE(woken[1], 3);
  // Ten wakes and a little slack; a reader waking at the writer's pace would go past 12.
  EXPECT_LE(woken[1], 12);
}

// A client that writes a header and its payload apart stays in step.
TEST_F(BinderServiceTest, HeaderAndPayloadWrittenApart) {
  ClientConnection c = Connect(client_domain_);
  std::vector<uint8_t> msg = Control("help");
  // 5 bytes, then 7, then the payload: the header is 12 bytes long, so the server can meet a cut
  // header and then a whole one without its payload.
  ASSERT_TRUE(c.Send(std::vector<uint8_t>(msg.begin(), msg.begin() + 5)));
  std::this_thread::sleep_for(150ms);
  ASSERT_TRUE(c.Send(std::vector<uint8_t>(msg.begin() + 5, msg.begin() + 12)));
  std::this_thread::sleep_for(250ms);
  ASSERT_TRUE(c.Send(std::vector<uint8_t>(msg.begin() + 12, msg.end())));
  auto got = c.ReadUntil([](const std::vector<WireMessage>& m) { return !m.empty(); }, 5s);
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(2, got[0].type);
  EXPECT_EQ(std::string("ok", 3), got[0].text().substr(0, 3));
  // A second answer shows that no stray byte was left to shift the next header.
  EXPECT_EQ(std::string("ok", 3), c.Command("help").substr(0, 3));
}

// The server writes data faster than a client that never reads: disconnect
// still returns within about a second.
TEST_F(BinderServiceTest, StopWithAClientThatNeverReads) {
  Installed<VbiModel> vbi("/dev/vbi");
  vbi->SetEndless(4);
  ClientConnection c = Connect(client_domain_, true, 256);
  ASSERT_TRUE(c.Send(Control("src_set /dev/vbi:x")));
  ASSERT_TRUE(WaitUntil([&] { return c.from_server->availableToWrite() < 60; }, 5s));
  std::this_thread::sleep_for(200ms);  // the writer is now waiting for room
  // Times the disconnect with the writer stuck: waiting for room would not end, since the client
  // doesn't read.
  auto t0 = std::chrono::steady_clock::now();
  {
    ScopedDomain in(client_domain_);
    int32_t result = -1;
    ASSERT_TRUE(c.server->disconnect(c.id, &result).isOk());
  }
  EXPECT_LT(std::chrono::steady_clock::now() - t0, Scaled(1s));
}

// Destroying the service stops every listed connection first.
TEST_F(BinderServiceTest, DestroyedServerStopsItsConnections) {
  // Taken before the connections: three of them add a reader and a writer each, 6 threads.
  int threads = CountThreads();
  {
    std::vector<ClientConnection> conns;
    for (int i = 0; i < 3; ++i) conns.push_back(Connect(client_domain_));
    EXPECT_EQ(std::string("ok", 3), conns[2].Command("help").substr(0, 3));
    EXPECT_GE(CountThreads(), threads + 6);
    // The proxies, binder_ and server_ hold the service, so its destructor runs at the last reset,
    // inside this block and with the queues still mapped.
    for (auto& c : conns) c.server.reset();
    binder_ = ndk::SpAIBinder();
    server_.reset();
  }
  EXPECT_TRUE(log_.Contains("ds server closed."));
  // Each connection was stopped (threads joined) and destroyed, and before
  // the server record.
  int destroyed = 0;
  bool destroyed_before_close = false;
  for (const auto& l : log_.Lines()) {
    destroyed += l.message == "~CCDataConnection";
    // Turns true if a connection's destructor was logged ahead of the closing line. The expected
    // order is "ds server closing...", then "~CCDataConnection" three times.
    destroyed_before_close |= l.message == "ds server closing..." && destroyed > 0;
  }
  EXPECT_EQ(3, destroyed);
  EXPECT_FALSE(destroyed_before_close);
  // Their six threads are gone (binder threads may have started meanwhile).
  EXPECT_TRUE(WaitUntil([&] { return CountThreads() < threads + 6; }, 5s))
      << CountThreads() << " " << threads;
}

// Twenty client processes die at once: every connection goes.
TEST_F(BinderServiceTest, ManyClientsDieAtOnce) {
  // Taken with no client: 20 connections bring 40 threads, so the bound of 15 at the end can't be
  // met with them left.
  int threads = CountThreads();
  // unique_ptr keeps each Domain where it is while the vector grows; conns hold raw pointers to
  // them.
  std::vector<std::unique_ptr<Domain>> clients;
  std::vector<ClientConnection> conns;
  for (int i = 0; i < 20; ++i) {
    clients.push_back(std::make_unique<Domain>("ccdmany" + std::to_string(i), 10100 + i, 800 + i));
    conns.push_back(Connect(*clients.back()));
    ScopedDomain in(*clients.back());
    ASSERT_TRUE(
        conns.back().server->setCallback(conns.back().id, ndk::SharedRefBase::make<Callback>()).isOk());
  }
  std::vector<std::thread> killers;
  // One thread for each kill, so the deaths can overlap in the service.
  for (auto& d : clients) killers.emplace_back([&d] { d->Kill(); });
  for (auto& t : killers) t.join();
  EXPECT_TRUE(log_.WaitFor("aidlserver: [0] connections alive.", Scaled(10s)));
  int found = 0;
  for (const auto& l : log_.Lines()) found += l.message.find("died found.") != std::string::npos;
  EXPECT_EQ(20, found);
  // Goes before clients, whose Domain objects it points at.
  conns.clear();
  clients.clear();
  // Their 40 connection threads are gone (the server domain's binder
  // threads may have grown, up to its pool of 15).
  EXPECT_TRUE(WaitUntil([&] { return CountThreads() <= threads + 15; }, 10s))
      << CountThreads() << " " << threads;
}

}  // namespace
