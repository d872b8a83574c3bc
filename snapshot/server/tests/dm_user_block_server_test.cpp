// The dm-user block server against the fake dm-user kernel, over
// socketpairs and through the factory's opener.

#include "snapshot/dm_user_block_server.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <future>

#include "snapshot/testing/socketpair_block_server_factory.h"
#include "torvane/testing/fake_dm_user.h"
#include "torvane/testing/log_capture.h"
#include "torvane/testing/temp_root.h"
#include "torvane/testing/watchdog.h"

using namespace std::chrono_literals;
using torvane::testing::DmUserRequest;
using torvane::testing::DmUserResponse;
using torvane::testing::FakeDmUser;
using torvane::testing::LogCapture;
using torvane::testing::TempRoot;
using torvane::testing::Watchdog;

namespace torvane {
namespace snapshot {
namespace {

// Holds 256 blocks of 4096 bytes, so a full buffer goes out as one message with 1 MiB of payload.
constexpr uint32_t kBufferSize = 1 << 20;

// The byte at a device offset: the block number and the offset within it mixed.
uint8_t Pattern(uint64_t offset) { return static_cast<uint8_t>((offset >> 12) * 31 + offset * 7); }

// Answers reads block by block, as a read worker does: gathers up to the
// buffer's size, then sends. fail_at: the byte offset within the request at
// which it gives up (none by default).
class PatternDelegate : public IBlockServer::Delegate {
 public:
  bool RequestSectors(uint64_t sector, uint64_t size) override {
    uint64_t offset = sector * 512;
    uint64_t done = 0;
    while (done < size) {
      // Tested once per block by equality, so fail_at takes effect only at a multiple of 4096
      // below size; blocks gathered since the last send are then not sent.
      if (done == fail_at) return false;
      uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(4096, size - done));
      // Asks for room for a whole block but counts only n bytes as filled, so a 1024-byte read
      // sends 1024 bytes of payload.
      void* buf = server->GetResponseBuffer(4096, n);
      if (buf == nullptr) {
        if (!server->SendBufferedIo()) return false;
        // Sending empties the buffer; done has not moved, so the same block is asked for again.
        continue;
      }
      for (uint32_t i = 0; i < n; ++i) static_cast<uint8_t*>(buf)[i] = Pattern(offset + done + i);
      done += n;
    }
    return server->SendBufferedIo();
  }
  IBlockServer* server = nullptr;
  uint64_t fail_at = UINT64_MAX;
};

// One block server on a socketpair channel of the fake kernel, serving on
// its own thread until ProcessRequests gives false.
class BlockServerTest : public ::testing::Test {
 protected:
  // The server and the delegate's pointer to it are set before the thread starts. Calling this
  // again needs the earlier loop to have ended, since it replaces the server_ which that thread
  // uses.
  void Serve() {
    android::base::unique_fd fd = kernel_.Socketpair();
    ASSERT_TRUE(fd.ok());
    server_ = std::make_unique<DmUserBlockServer>("snap", fd.release(), &delegate_, kBufferSize);
    delegate_.server = server_.get();
    loop_ = std::async(std::launch::async, [this] {
      int served = 0;
      while (server_->ProcessRequests()) ++served;
      server_.reset();  // closes the channel
      return served;
    });
  }
  // Requests served before the loop ended.
  std::optional<int> LoopResult() {
    if (loop_.wait_for(torvane::testing::Scaled(20s)) != std::future_status::ready) return std::nullopt;
    // get leaves loop_ without a state, so TearDown does not wait a second time.
    return loop_.get();
  }
  void TearDown() override {
    // Removing the device comes first: it ends the read that the loop may be blocked in, without
    // which the wait below would run out.
    kernel_.Remove();
    if (loop_.valid()) {
      EXPECT_TRUE(LoopResult().has_value());
    }
  }

  Watchdog dog_{120s, "block server test"};
  LogCapture logs_;
  FakeDmUser kernel_;
  PatternDelegate delegate_;
  std::unique_ptr<DmUserBlockServer> server_;
  // Declared last and so destroyed first: the destructor of a future from std::async waits for its
  // thread, which uses the server and the delegate.
  std::future<int> loop_;
};

std::vector<uint8_t> Expected(uint64_t sector, uint64_t len) {
  std::vector<uint8_t> v(len);
  // The block number in Pattern matters here: 4096 * 7 is a multiple of 256, so without it each
  // block would look alike. Sector 8 starts with 31, sector 0 with 0.
  for (uint64_t i = 0; i < len; ++i) v[i] = Pattern(sector * 512 + i);
  return v;
}

TEST_F(BlockServerTest, AReadLeavesInOneMessagePerMebibyte) {
  Serve();
  struct Case {
    uint64_t sector, len;
    std::vector<size_t> writes;
  } cases[] = {
      {0, 4096, {40 + 4096}},
      {2048, 1 << 20, {40 + (1 << 20)}},
      {16, (1 << 20) + 4096, {40 + (1 << 20), 4096}},
      {3, 1024, {40 + 1024}},
  };
  // All cases go through one server, which shows that the header flag and the fill offset start
  // afresh for each request. In the third case 256 blocks fill the buffer and leave with the
  // 40-byte header; the last block follows without one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.len);
    auto resp = kernel_.Submit({torvane::testing::kDmUserReqRead, c.sector, c.len, 0}, 20s);
    ASSERT_TRUE(resp) << kernel_.LastError();
    EXPECT_EQ(resp->type, torvane::testing::kDmUserRespSuccess);
    EXPECT_EQ(resp->writes, c.writes);
    EXPECT_TRUE(resp->payload == Expected(c.sector, c.len));
  }
}

TEST_F(BlockServerTest, RefusedRequestsGetAnErrorHeader) {
  struct Case {
    const char* what;
    DmUserRequest request;
    uint64_t fail_at;
    const char* log;
  } cases[] = {
      {"write",
       {torvane::testing::kDmUserReqWrite, 8, 4096, 5},
       UINT64_MAX,
       "snap: Unexpected write request from dm-user"},
      {"type 2", {2, 16, 512, 0}, UINT64_MAX, "snap: Unexpected request from dm-user: 2"},
      {"type 77", {77, 0, 0, 1}, UINT64_MAX, "snap: Unexpected request from dm-user: 77"},
      {"failed read", {torvane::testing::kDmUserReqRead, 0, 8192, 0}, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    logs_.Clear();
    // Set while no loop runs, as the server thread reads it without a lock. With 0 the delegate
    // gives up before anything is sent, so the header is still there to carry the error.
    delegate_.fail_at = c.fail_at;
    Serve();
    auto resp = kernel_.Submit(c.request, 20s);
    ASSERT_TRUE(resp) << kernel_.LastError();
    // The fake checked that seq, flags, sector and len were echoed.
    EXPECT_EQ(resp->type, torvane::testing::kDmUserRespError);
    EXPECT_EQ(resp->writes, std::vector<size_t>{40});
    EXPECT_TRUE(resp->payload.empty());
    if (c.log) {
      EXPECT_TRUE(logs_.Contains(c.log));
    }
    // As the request loop is given it: a refused request ends it.
    EXPECT_EQ(LoopResult(), 0);
  }
}

TEST_F(BlockServerTest, AFailureAfterPartOfTheResponseSendsNoHeader) {
  // Block 257 is gathered but not sent when the delegate gives up at 1052672. The first 1 MiB
  // already took the success header along, so SendError writes nothing and only the closed channel
  // shows the failure.
  delegate_.fail_at = (1 << 20) + 4096;
  Serve();
  auto resp = kernel_.Submit({torvane::testing::kDmUserReqRead, 0, 2u << 20, 0}, 20s);
  EXPECT_FALSE(resp);  // 1 MiB arrived, then the channel closed
  EXPECT_EQ(LoopResult(), 0);
}

TEST_F(BlockServerTest, RemovedDeviceEndsTheLoopQuietly) {
  Serve();
  ASSERT_TRUE(kernel_.Read(0, 4096, 20s)) << kernel_.LastError();
  kernel_.Remove();
  // The one read was served; the next ProcessRequests met the end of the channel, which ReadFully
  // marks as ENOTBLK and which is not logged as an error.
  EXPECT_EQ(LoopResult(), 1);
  EXPECT_FALSE(logs_.Contains("Control-read failed"));
}

TEST(DmUserBlockServer, AControlReadErrorIsLoggedAsAnError) {
  Watchdog dog(30s, "control read error");
  LogCapture logs;
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  PatternDelegate delegate;
  // The write end of a pipe cannot be read: EBADF, not a removed device.
  DmUserBlockServer server("snap", p[1], &delegate, 4096);
  EXPECT_FALSE(server.ProcessRequests());
  EXPECT_TRUE(logs.Contains("snap: Control-read failed"));
  // Only the read end is left to the test; the server owns p[1] and closes it.
  close(p[0]);
}

TEST(DmUserBlockServer, OpenerConnectsThroughTheControlPath) {
  TempRoot root;
  Watchdog dog(60s, "opener");
  LogCapture logs;
  FakeDmUser kernel("snap");
  ASSERT_TRUE(kernel.listening()) << kernel.LastError();
  DmUserBlockServerFactory factory;
  auto opener = factory.CreateOpener("snap");
  ASSERT_TRUE(opener);
  PatternDelegate delegate;
  auto server = opener->Open(&delegate, kBufferSize);
  ASSERT_TRUE(server);
  delegate.server = server.get();
  ASSERT_TRUE(kernel.WaitForChannels(1, 10s));
  auto loop = std::async(std::launch::async, [&] { return server->ProcessRequests(); });
  auto data = kernel.Read(8, 4096, 20s);
  ASSERT_TRUE(data) << kernel.LastError();
  EXPECT_TRUE(*data == Expected(8, 4096));
  EXPECT_TRUE(loop.get());

  // The log names the path as the opener was given it, not the result of MapPath.
  EXPECT_FALSE(factory.CreateOpener("missing")->Open(&delegate, kBufferSize));
  EXPECT_TRUE(logs.Contains("Could not open dm-user path: /dev/dm-user/missing"));
}

TEST(DmUserBlockServer, SocketpairFactoryServesEachOpenerOnItsOwnChannel) {
  Watchdog dog(60s, "socketpair factory");
  FakeDmUser kernel;
  testing::SocketpairBlockServerFactory factory(&kernel);
  auto opener = factory.CreateOpener("snap");
  PatternDelegate first, second;
  auto a = opener->Open(&first, kBufferSize);
  auto b = opener->Open(&second, kBufferSize);
  ASSERT_TRUE(a && b);
  first.server = a.get();
  second.server = b.get();
  EXPECT_EQ(kernel.Channels(), 2u);
  // Round robin: one request reaches each server.
  auto loop_a = std::async(std::launch::async, [&] { return a->ProcessRequests(); });
  auto loop_b = std::async(std::launch::async, [&] { return b->ProcessRequests(); });
  for (uint64_t sector : {0u, 64u}) {
    auto data = kernel.Read(sector, 8192, 20s);
    ASSERT_TRUE(data) << kernel.LastError();
    EXPECT_TRUE(*data == Expected(sector, 8192));
  }
  // Each server was called once, so two true results mean that each answered exactly one of the
  // reads.
  EXPECT_TRUE(loop_a.get());
  EXPECT_TRUE(loop_b.get());
}

TEST(BufferSink, AcquireStaysWithinThePayloadArea) {
  Watchdog dog(10s, "buffer sink");
  BufferSink sink;
  EXPECT_EQ(sink.AcquireBuffer(1), nullptr);  // no buffer yet
  sink.Initialize(40, 8192);
  auto* header = static_cast<uint8_t*>(sink.GetHeaderPtr());
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(sink.GetPayloadBufPtr(), header + 40);
  EXPECT_EQ(header[40 + 8191], 0);  // zero-filled

  // Room for 4096 bytes is asked for but 1024 are counted, so 8192 - 1024 = 7168 remain: that size
  // fits and 7169 does not.
  EXPECT_EQ(sink.AcquireBuffer(4096, 1024), header + 40);
  EXPECT_EQ(sink.GetPayloadBytesWritten(), 1024u);
  EXPECT_EQ(sink.GetPayloadBuffer(7168), header + 40 + 1024);
  EXPECT_EQ(sink.GetPayloadBuffer(7169), nullptr);
  EXPECT_EQ(sink.AcquireBuffer(8192), nullptr);  // larger than what remains
  EXPECT_EQ(sink.GetPayloadBytesWritten(), 1024u);
  // Takes exactly the rest, up to offset 8192, after which even one byte is refused.
  EXPECT_EQ(sink.AcquireBuffer(7168), header + 40 + 1024);
  EXPECT_EQ(sink.AcquireBuffer(1), nullptr);
  sink.ResetBufferOffset();
  EXPECT_EQ(sink.AcquireBuffer(1), header + 40);

  // No header area: a plain buffer.
  sink.Initialize(0, 4096);
  EXPECT_EQ(sink.GetHeaderPtr(), nullptr);
  EXPECT_EQ(sink.GetPayloadBytesWritten(), 0u);
  EXPECT_NE(sink.AcquireBuffer(4096), nullptr);
}

}  // namespace
}  // namespace snapshot
}  // namespace torvane
