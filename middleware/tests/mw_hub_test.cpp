#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "MwMsgHub.h"
#include "torvane/testing/watchdog.h"

using namespace std::chrono_literals;
using torvane::testing::Scaled;
using torvane::testing::WaitUntil;

namespace {

struct Received {
  uint32_t id;
  std::string payload;  // copy of what the listener saw
  bool dataNull;
  uint32_t length;
  bool flag;
};

class Recorder : public IMwModuleMsgListener {
 public:
  explicit Recorder(bool consume = false, std::vector<Recorder*>* order = nullptr,
                    std::mutex* orderMu = nullptr)
      : consume_(consume), order_(order), orderMu_(orderMu) {}
  bool onMsg(uint32_t id, void* data, uint32_t length, bool flag) override {
    std::lock_guard<std::mutex> lock(mu_);
    got_.push_back({id, data ? std::string(static_cast<char*>(data), length) : std::string(), data == nullptr,
                    length, flag});
    if (order_) {
      std::lock_guard<std::mutex> l(*orderMu_);
      order_->push_back(this);
    }
    return consume_;
  }
  std::vector<Received> got() {
    std::lock_guard<std::mutex> lock(mu_);
    return got_;
  }
  size_t count() { return got().size(); }

 private:
  bool consume_;
  std::vector<Recorder*>* order_;
  std::mutex* orderMu_;
  std::mutex mu_;
  std::vector<Received> got_;
};

TEST(MwMsgHub, SendWithoutListenersIsFalseAndEveryNonConsumerIsCalledOnce) {
  torvane::testing::Watchdog dog(Scaled(10s), "send");
  MwMsgHub hub;
  EXPECT_FALSE(hub.sendMsg(1, nullptr, 0, false));
  Recorder a, b, c;
  hub.registerHandler(&a);
  hub.registerHandler(&b);
  hub.registerHandler(&c);
  hub.registerHandler(&b);  // once only
  hub.registerHandler(nullptr);
  char text[] = "abc";
  EXPECT_TRUE(hub.sendMsg(7, text, 3, true));
  for (Recorder* r : {&a, &b, &c}) {
    auto got = r->got();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].id, 7u);
    EXPECT_EQ(got[0].payload, "abc");
    EXPECT_TRUE(got[0].flag);
  }
  hub.unregisterHandler(&a);
  hub.unregisterHandler(&a);  // unknown now: ignored
  hub.unregisterHandler(nullptr);
  hub.unregisterHandler(&b);
  hub.unregisterHandler(&c);
  EXPECT_FALSE(hub.sendMsg(8, nullptr, 0, false));
}

struct OrderCase {
  bool lowConsumes;
  size_t expectedCalls;
};

TEST(MwMsgHub, LowerAddressFirstAndAConsumerStopsTheBroadcast) {
  torvane::testing::Watchdog dog(Scaled(10s), "order");
  for (const OrderCase& oc : {OrderCase{true, 1}, OrderCase{false, 2}}) {
    SCOPED_TRACE(oc.lowConsumes);
    MwMsgHub hub;
    std::vector<Recorder*> order;
    std::mutex mu;
    // Array elements: [0] has the lower address.
    Recorder pair[2] = {Recorder(oc.lowConsumes, &order, &mu), Recorder(false, &order, &mu)};
    hub.registerHandler(&pair[1]);
    hub.registerHandler(&pair[0]);
    EXPECT_TRUE(hub.sendMsg(1, nullptr, 0, false));
    ASSERT_EQ(order.size(), oc.expectedCalls);
    EXPECT_EQ(order[0], &pair[0]);
    hub.unregisterHandler(&pair[0]);
    hub.unregisterHandler(&pair[1]);
  }
}

struct PostCase {
  const char* what;
  bool threeArgs;
  bool flag;
  const char* data;  // null: no data
  uint32_t length;
  bool expectNull;
  uint32_t expectLength;
};

TEST(MwMsgHub, PostedMessagesArriveWithCopiesAndFlags) {
  torvane::testing::Watchdog dog(Scaled(10s), "post");
  const PostCase cases[] = {
      {"three arguments give flag true", true, false, "xy", 2, false, 2},
      {"four arguments keep flag false", false, false, "xy", 2, false, 2},
      {"four arguments keep flag true", false, true, "xyz", 3, false, 3},
      {"null data with length 16", false, false, nullptr, 16, true, 0},
      {"data with length 0", false, true, "xy", 0, true, 0},
  };
  MwMsgHub hub;
  Recorder r;
  hub.registerHandler(&r);
  uint32_t id = 100;
  for (const PostCase& c : cases) {
    SCOPED_TRACE(c.what);
    char buf[32] = {};
    if (c.data) memcpy(buf, c.data, strlen(c.data));
    void* data = c.data ? buf : nullptr;
    size_t before = r.count();
    ASSERT_TRUE(c.threeArgs ? hub.postMsg(id, data, c.length) : hub.postMsg(id, data, c.length, c.flag));
    memset(buf, '!', sizeof(buf));  // the hub delivers its own copy
    ASSERT_TRUE(WaitUntil([&] { return r.count() == before + 1; }, Scaled(2s)));
    Received got = r.got().back();
    EXPECT_EQ(got.id, id);
    EXPECT_EQ(got.dataNull, c.expectNull);
    EXPECT_EQ(got.length, c.expectLength);
    if (!c.expectNull) {
      EXPECT_EQ(got.payload, std::string(c.data, c.length));
    }
    EXPECT_EQ(got.flag, c.threeArgs ? true : c.flag);
    ++id;
  }
  hub.unregisterHandler(&r);
}

TEST(MwMsgHub, PostedMessagesKeepPostingOrder) {
  torvane::testing::Watchdog dog(Scaled(10s), "post order");
  MwMsgHub hub;
  Recorder r;
  hub.registerHandler(&r);
  for (uint32_t i = 0; i < 200; ++i) ASSERT_TRUE(hub.postMsg(i, &i, sizeof(i), false));
  ASSERT_TRUE(WaitUntil([&] { return r.count() == 200; }, Scaled(5s)));
  auto got = r.got();
  for (uint32_t i = 0; i < 200; ++i) {
    EXPECT_EQ(got[i].id, i);
    uint32_t v = 0;
    memcpy(&v, got[i].payload.data(), sizeof(v));
    EXPECT_EQ(v, i);
  }
  hub.unregisterHandler(&r);
}

// Blocks the reader in its first delivery until released.
class Gate : public IMwModuleMsgListener {
 public:
  bool onMsg(uint32_t, void*, uint32_t, bool) override {
    calls++;
    inside = true;
    while (!open) std::this_thread::sleep_for(1ms);
    inside = false;
    return false;
  }
  std::atomic<bool> open{false};
  std::atomic<bool> inside{false};
  std::atomic<int> calls{0};
};

TEST(MwMsgHub, DestroyingWithUndeliveredMessagesFreesThemAndReturns) {
  torvane::testing::Watchdog dog(Scaled(10s), "destroy with queue");
  Gate gate;
  auto hub = std::make_unique<MwMsgHub>();
  hub->registerHandler(&gate);
  char payload[64] = "payload";
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(hub->postMsg(i, payload, sizeof(payload), false));
  ASSERT_TRUE(WaitUntil([&] { return gate.inside.load(); }, Scaled(2s)));
  std::thread opener([&] {
    std::this_thread::sleep_for(Scaled(20ms));
    gate.open = true;
  });
  hub.reset();  // waits for the delivery in progress only; asan checks the copies are freed
  opener.join();
  EXPECT_LT(gate.calls, 50);
}

// A listener that takes a while: it may be destroyed as soon as
// unregisterHandler returns.
class Slow : public IMwModuleMsgListener {
 public:
  bool onMsg(uint32_t, void*, uint32_t, bool) override {
    inside = true;
    std::this_thread::sleep_for(Scaled(30ms));
    inside = false;
    done++;
    return false;
  }
  std::atomic<bool> inside{false};
  std::atomic<int> done{0};
};

TEST(MwMsgHub, UnregisterWaitsForADeliveryInProgress) {
  torvane::testing::Watchdog dog(Scaled(10s), "unregister waits");
  MwMsgHub hub;
  auto slow = std::make_unique<Slow>();
  hub.registerHandler(slow.get());
  ASSERT_TRUE(hub.postMsg(1, nullptr, 0));
  ASSERT_TRUE(WaitUntil([&] { return slow->inside.load(); }, Scaled(2s)));
  hub.unregisterHandler(slow.get());
  EXPECT_FALSE(slow->inside);
  EXPECT_EQ(slow->done, 1);
  slow.reset();  // no later call reaches it (asan)
  EXPECT_TRUE(hub.postMsg(2, nullptr, 0));
  EXPECT_TRUE(WaitUntil([&] { return hub.queuedCount() == 0; }, Scaled(2s)));
}

// Listeners calling back into the hub from their own delivery.
class Reentrant : public IMwModuleMsgListener {
 public:
  explicit Reentrant(MwMsgHub* hub) : hub_(hub) {}
  bool onMsg(uint32_t id, void*, uint32_t, bool) override {
    calls++;
    if (id == 1) hub_->postMsg(2, nullptr, 0);   // delivered later by the reader
    if (id == 2) hub_->unregisterHandler(this);  // its own delivery is not waited for
    return false;
  }
  MwMsgHub* hub_;
  std::atomic<int> calls{0};
};

TEST(MwMsgHub, ListenerMayPostAndUnregisterItselfFromItsCallback) {
  torvane::testing::Watchdog dog(Scaled(10s), "reentrant");
  MwMsgHub hub;
  Reentrant r(&hub);
  hub.registerHandler(&r);
  EXPECT_TRUE(hub.sendMsg(1, nullptr, 0, false));
  ASSERT_TRUE(WaitUntil([&] { return r.calls == 2; }, Scaled(2s)));
  EXPECT_FALSE(hub.sendMsg(3, nullptr, 0, false));  // it is gone
}

// Many publishers while listeners come and go; each listener is destroyed
// right after unregistering and checks it is alive when called.
class Checked : public IMwModuleMsgListener {
 public:
  static constexpr uint32_t kAlive = 0x600dcafe;
  ~Checked() override { magic = 0; }
  bool onMsg(uint32_t, void* data, uint32_t length, bool) override {
    if (magic != kAlive) bad++;
    if (data != nullptr && length == sizeof(uint32_t)) {
      uint32_t v;
      memcpy(&v, data, sizeof(v));
      if (v != 0xa5a5a5a5) bad++;
    }
    seen++;
    mine++;
    return false;
  }
  volatile uint32_t magic = kAlive;
  std::atomic<int> mine{0};
  static std::atomic<int> bad;
  static std::atomic<long> seen;
};
std::atomic<int> Checked::bad{0};
std::atomic<long> Checked::seen{0};

TEST(MwMsgHub, StressPublishersAndChurningListeners) {
  torvane::testing::Watchdog dog(Scaled(120s), "hub stress");
  MwMsgHub hub;
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int p = 0; p < 4; ++p) {
    threads.emplace_back([&, p] {
      uint32_t v = 0xa5a5a5a5;
      // Publish for as long as listeners churn, so the two always overlap
      // however the threads are scheduled (qemu-user runs them unevenly).
      for (int i = 0; !stop; ++i) {
        if ((i + p) % 2 == 0) {
          hub.sendMsg(i, &v, sizeof(v), false);
        } else {
          hub.postMsg(i, &v, sizeof(v), false);
        }
        if (i % 50 == 0) std::this_thread::sleep_for(1ms);
      }
    });
  }
  std::vector<std::thread> churners;
  for (int l = 0; l < 6; ++l) {
    churners.emplace_back([&, l] {
      std::mt19937 rng(l);
      for (int i = 0; i < 60; ++i) {
        auto* c = new Checked();
        hub.registerHandler(c);
        // The first listener of each churner stays until it has been called,
        // so deliveries to churning listeners really happen.
        if (i == 0) {
          EXPECT_TRUE(WaitUntil([&] { return c->mine > 0; }, Scaled(20s)));
        }
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 2000));
        hub.unregisterHandler(c);
        delete c;
      }
    });
  }
  for (auto& t : churners) t.join();
  stop = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(Checked::bad, 0);
  EXPECT_GT(Checked::seen, 0);
  // The queue drains with no listener left.
  EXPECT_TRUE(WaitUntil([&] { return hub.queuedCount() == 0; }, Scaled(20s)));
}

// The reader is held inside a delivery, so that the queue is empty and only
// the test's own thread waits on it.
TEST(MwMsgHub, APostEndsAWaitAndAnEmptyWaitRunsOut) {
  torvane::testing::Watchdog dog(Scaled(60s), "wait for post");
  MwMsgHub hub;
  Gate gate;
  hub.registerHandler(&gate);
  ASSERT_TRUE(hub.postMsg(0, nullptr, 0));
  ASSERT_TRUE(WaitUntil([&] { return gate.inside.load(); }, Scaled(2s)));
  EXPECT_FALSE(hub.waitForMessage(1));  // nothing posted: the wait runs out

  std::atomic<int> result{-1};
  // Far longer than the watchdog: only the post can end this wait in time.
  std::thread waiter([&] { result = hub.waitForMessage(24L * 3600 * 1000) ? 1 : 0; });
  ASSERT_TRUE(WaitUntil([&] { return hub.queueWaiters() == 1; }, Scaled(2s)));
  ASSERT_TRUE(hub.postMsg(1, nullptr, 0));
  waiter.join();
  EXPECT_EQ(result, 1);

  gate.open = true;
  ASSERT_TRUE(WaitUntil([&] { return gate.calls == 2; }, Scaled(2s)));
  hub.unregisterHandler(&gate);
}

TEST(MwMsgHub, DestroyingAnIdleHubEndsTheReadersWait) {
  // Destruction lands while the reader waits for a post, and returns.
  torvane::testing::Watchdog dog(Scaled(30s), "destroy during wait");
  for (int i = 0; i < 20; ++i) {
    auto hub = std::make_unique<MwMsgHub>();
    ASSERT_TRUE(WaitUntil([&] { return hub->queueWaiters() == 1; }, Scaled(2s)));
    hub.reset();
  }
}

}  // namespace
