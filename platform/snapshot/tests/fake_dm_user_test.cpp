// The fake dm-user kernel itself, against hand-written responders, so that
// tests built on it can trust what it reports.

#include "torvane/testing/fake_dm_user.h"

#include <gtest/gtest.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "torvane/testing/watchdog.h"

using namespace std::chrono_literals;
using torvane::testing::DmUserHeader;
using torvane::testing::DmUserRequest;
using torvane::testing::FakeDmUser;
using torvane::testing::Watchdog;

namespace {

// Answers one request on fd with the messages that respond() builds.
void Respond(int fd, const std::function<std::vector<std::vector<uint8_t>>(const DmUserHeader&)>& respond) {
  // ASSERT_* only returns from this function, not from the test, so after a failed read no reply
  // is sent and the waiting Submit() or Read() is left to its own timeout.
  DmUserHeader h;
  ASSERT_EQ(read(fd, &h, sizeof h), static_cast<ssize_t>(sizeof h));
  for (const auto& m : respond(h)) {
    ASSERT_EQ(write(fd, m.data(), m.size()), static_cast<ssize_t>(m.size()));
  }
}

// Takes the request header by value and changes only its type, so the remaining fields go back as
// they came, which is the echo the fake kernel checks. A payload of 0 gives a bare header, 40
// bytes in the cases below.
std::vector<uint8_t> Message(DmUserHeader h, uint64_t type, size_t payload, uint8_t fill) {
  h.type = type;
  std::vector<uint8_t> m(sizeof h + payload, fill);
  memcpy(m.data(), &h, sizeof h);
  return m;
}

TEST(FakeDmUser, CollectsSplitResponsesAndChecksTheEcho) {
  Watchdog dog(60s, "fake dm-user");
  FakeDmUser kernel;
  // The test holds the server's end of the pair and answers on it; the fake counts the channel
  // until it drops it.
  android::base::unique_fd fd = kernel.Socketpair();
  ASSERT_TRUE(fd.ok());
  EXPECT_EQ(kernel.Channels(), 1u);

  struct Case {
    const char* what;
    DmUserRequest request;
    std::function<std::vector<std::vector<uint8_t>>(const DmUserHeader&)> respond;
    bool ok;
    std::vector<size_t> writes;
  } cases[] = {
      {"read in two writes",
       {0, 8, 8192, 3},
       [](const DmUserHeader& h) {
         // Only the first message has a header. The second is bare payload that completes the 8192
         // bytes asked for: 4096 + 4096.
         return std::vector<std::vector<uint8_t>>{Message(h, 0, 4096, 0xaa),
                                                  std::vector<uint8_t>(4096, 0xbb)};
       },
       true,
       {40 + 4096, 4096}},
      {"error header alone",
       {1, 0, 4096, 0},
       [](const DmUserHeader& h) { return std::vector<std::vector<uint8_t>>{Message(h, 1, 0, 0)}; },
       true,
       {40}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Submit() blocks until the answer is in, so the server's side has to run on a thread of its
    // own.
    std::thread responder([&] { Respond(fd.get(), c.respond); });
    auto resp = kernel.Submit(c.request, 10s);
    // Join before any ASSERT: returning from the test with a joinable thread would end the
    // process.
    responder.join();
    ASSERT_EQ(resp.has_value(), c.ok) << kernel.LastError();
    EXPECT_EQ(resp->writes, c.writes);
  }

  // A response that does not echo the sector is refused and its channel dropped.
  std::thread liar([&] {
    Respond(fd.get(), [](const DmUserHeader& h) {
      DmUserHeader wrong = h;
      // The request below is for sector 0, so this reply claims sector 1.
      wrong.sector += 1;
      return std::vector<std::vector<uint8_t>>{Message(wrong, 0, 512, 0)};
    });
  });
  EXPECT_FALSE(kernel.Read(0, 512, 10s).has_value());
  liar.join();
  EXPECT_NE(kernel.LastError().find("echo"), std::string::npos);
  EXPECT_EQ(kernel.Channels(), 0u);
  fd.reset();
}

TEST(FakeDmUser, SkipsChannelsWhoseServerHasGoneAndTimesOut) {
  Watchdog dog(60s, "fake dm-user");
  FakeDmUser kernel;
  android::base::unique_fd gone = kernel.Socketpair();
  android::base::unique_fd alive = kernel.Socketpair();
  // Closing the first channel's server end before the read means that only the second can answer.
  gone.reset();
  std::thread responder([&] {
    Respond(alive.get(),
            [](const DmUserHeader& h) { return std::vector<std::vector<uint8_t>>{Message(h, 0, 512, 7)}; });
  });
  auto data = kernel.Read(16, 512, 10s);
  responder.join();
  ASSERT_TRUE(data.has_value()) << kernel.LastError();
  EXPECT_EQ(*data, std::vector<uint8_t>(512, 7));

  // Nobody answers: bounded.
  EXPECT_FALSE(kernel.Read(0, 512, 100ms).has_value());
  EXPECT_NE(kernel.LastError().find("no response"), std::string::npos);
  alive.reset();
}

}  // namespace
