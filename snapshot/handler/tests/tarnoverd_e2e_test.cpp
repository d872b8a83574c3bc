// The real tarnoverd under the test's init, path root and fake dm-user
// kernel: four snapshot devices (one per compression) are created, started,
// read whole and unaligned against the image model, refuse a write and go
// on serving, are deleted after their dm-user device went away, and the
// daemon stops with status 0.
#include <cutils/sockets.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <torvane/testing/child_process.h>
#include <torvane/testing/fake_dm_user.h>
#include <torvane/testing/temp_root.h>
#include <torvane/testing/watchdog.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "snapshot/testing/control_client.h"
#include "snapshot/testing/cow_writer.h"
#include "snapshot/testing/image_model.h"
#include "snapshot/testing/recording_block_server.h"

namespace torvane::snapshot {
namespace {

using namespace std::chrono_literals;
using testing::CowWriter;
using testing::CowWriterOptions;
using testing::ImageModel;
using testing::MakeBlocks;
using torvane::testing::DmUserRequest;
using torvane::testing::FakeDmUser;
using torvane::testing::Scaled;

// A multiple of 256 blocks, so the 1 MiB read loop below makes exactly six full requests with no
// short tail.
constexpr uint64_t kBlocks = 6 * 256;  // 6 MiB

// What one device is checked against: `expected` is the whole image after the COW operations,
// indexed by byte offset, and `kernel` plays the dm-user side under the same name.
struct Device {
  std::string name;
  std::string expected;
  std::unique_ptr<FakeDmUser> kernel;
};

TEST(TarnoverdEndToEnd, ServesSnapshotDevices) {
  // Declared first and so destroyed last, which keeps the time limit in force while the daemon and
  // the fakes are torn down.
  torvane::testing::Watchdog dog(Scaled(240s), "tarnoverd end-to-end");
  torvane::testing::TempRoot root;
  torvane::testing::MakeDirs(root.Map("/data"));
  torvane::testing::MakeDirs(root.Map("/dev/socket"));
  const std::string base_image = MakeBlocks(0, kBlocks, 1, false);
  const std::string src = root.Map("/data/src"), base = root.Map("/data/base");
  ASSERT_TRUE(testing::WriteFileBytes(src, base_image));
  ASSERT_TRUE(testing::WriteFileBytes(base, base_image));

  // Declared before `daemon`, so when an ASSERT returns early the child process object is
  // destroyed before the fake kernels.
  std::vector<Device> devices;
  const struct {
    const char* name;
    CowCompression compression;
  } kinds[] = {{"gz", kCowCompressGz},
               {"brotli", kCowCompressBrotli},
               {"lz4", kCowCompressLz4},
               {"zstd", kCowCompressZstd}};
  for (const auto& k : kinds) {
    CowWriterOptions o;
    o.version = 3;
    o.compression = k.compression;
    o.max_compression_factor = 2;
    o.buffer_size = 2 * 1024 * 1024;
    CowWriter w(o);
    // The sequence names the targets of the ordered operations: copies to blocks 100 to 103 and
    // XORs to 200 and 201. The replace and zero blocks are not in it.
    w.AddSequence({100, 101, 102, 103, 200, 201});
    w.AddCopy(100, 1000, 4);
    w.AddXor(200, MakeBlocks(200, 2, 2, false), 1100, 300);
    w.AddReplace(10, MakeBlocks(10, 60, 3, true));
    w.AddReplace(300, MakeBlocks(300, 5, 4, false));
    w.AddZero(400, 16);
    // The last block, 1535, is changed too, so the final whole-device read has to be right up to
    // the end.
    w.AddReplace(kBlocks - 1, MakeBlocks(kBlocks - 1, 1, 5, true));
    ImageModel model(base_image);
    // The model applies the very operations the writer holds, so the expected bytes come from no
    // daemon output.
    model.Apply(w.ops());
    const std::string cow = root.Map(std::string("/data/cow-") + k.name);
    ASSERT_TRUE(w.WriteToFile(cow));
    Device d;
    d.name = std::string("system_") + k.name;
    d.expected = model.image();
    d.kernel = std::make_unique<FakeDmUser>(d.name);
    ASSERT_TRUE(d.kernel->listening());
    devices.push_back(std::move(d));
  }

  torvane::testing::FakeInit init;
  ASSERT_GE(init.CreateSocket("tarnoverd", SOCK_STREAM), 0);
  torvane::testing::ChildProcess daemon;
  // TARNOVERD names another build of the program (the demonstration's).
  const char* program = getenv("TARNOVERD") ? getenv("TARNOVERD") : TARNOVERD_PATH;
  ASSERT_TRUE(daemon.Start(program, {"--user_snapshot"}, init.env(), init.fds()));
  // Needs the pid, so it can come only after a successful Start.
  torvane::testing::Watchdog::KillOnExpiry(daemon.pid());
  init.CloseSockets();

  testing::ControlClient client;
  ASSERT_TRUE(client.Connect(20s));
  EXPECT_EQ(client.Command("query"), "active");

  // By index, because `devices` was filled in the order of `kinds` and the COW path is built from
  // the short name.
  for (size_t i = 0; i < devices.size(); i++) {
    const Device& d = devices[i];
    const std::string cow = root.Map(std::string("/data/cow-") + kinds[i].name);
    // The reply carries the size in 512-byte sectors: 1536 blocks * 8 = 12288.
    EXPECT_EQ(client.Command("init," + d.name + "," + cow + "," + src + "," + base),
              "success," + std::to_string(kBlocks * 8));
    EXPECT_EQ(client.Command("start," + d.name), "success");
    ASSERT_TRUE(d.kernel->WaitForChannels(4, Scaled(20s))) << d.name;
  }

  for (const Device& d : devices) {
    SCOPED_TRACE(d.name);
    // The whole device in 1 MiB requests.
    for (uint64_t off = 0; off < kBlocks * 4096; off += 1 << 20) {
      // Read takes a sector, the image a byte offset: the second request, at byte 1048576, is
      // sector 2048.
      auto got = d.kernel->Read(off / 512, 1 << 20, Scaled(30s));
      ASSERT_TRUE(got) << d.kernel->LastError();
      // Compared inside ASSERT_TRUE, so a mismatch reports the offset instead of printing 1 MiB of
      // binary.
      ASSERT_TRUE(std::string(got->begin(), got->end()) == d.expected.substr(off, 1 << 20))
          << "offset " << off;
    }
    // Unaligned requests: sector 7, 1024 bytes; 6 KiB inside replace data.
    const struct {
      // Each range crosses a block boundary: sector 7 runs from block 0 into 1, sector 83 from 10
      // into 11, sector 805 over copied blocks 100 to 102, and sector 1601 from XOR block 200 into
      // 201.
      uint64_t sector, len;
    } reads[] = {{7, 1024}, {10 * 8 + 3, 6144}, {100 * 8 + 5, 6144}, {200 * 8 + 1, 4096}};
    for (const auto& r : reads) {
      auto got = d.kernel->Read(r.sector, r.len, Scaled(30s));
      ASSERT_TRUE(got) << d.kernel->LastError();
      EXPECT_TRUE(std::string(got->begin(), got->end()) == d.expected.substr(r.sector * 512, r.len))
          << "sector " << r.sector;
    }
    // A write gets an error header alone; the device goes on serving on all
    // its channels.
    for (int i = 0; i < 9; i++) {
      // Nine rounds over four channels: at least one channel has to take three of the writes.
      DmUserRequest write;
      write.type = torvane::testing::kDmUserReqWrite;
      // Sector 8 is block 1, which the 8192-byte read below covers, so a refused write that still
      // changed data would show.
      write.sector = 8;
      write.len = 4096;
      auto resp = d.kernel->Submit(write, Scaled(30s));
      ASSERT_TRUE(resp) << d.kernel->LastError();
      EXPECT_EQ(resp->type, torvane::testing::kDmUserRespError);
      // The answer is a single write of 40 bytes, with no payload behind it.
      EXPECT_EQ(resp->writes, std::vector<size_t>{40});
      auto again = d.kernel->Read(0, 8192, Scaled(30s));
      ASSERT_TRUE(again) << d.kernel->LastError();
      EXPECT_TRUE(std::string(again->begin(), again->end()) == d.expected.substr(0, 8192));
    }
    EXPECT_EQ(d.kernel->Channels(), 4u);
  }

  // A second device of a registered name is read, then refused.
  EXPECT_EQ(
      client.Command("init," + devices[0].name + "," + root.Map("/data/cow-gz") + "," + src + "," + base),
      "fail");
  {
    // The refused init must leave the running device of that name untouched.
    auto still = devices[0].kernel->Read(8, 4096, Scaled(30s));
    ASSERT_TRUE(still) << devices[0].kernel->LastError();
    EXPECT_TRUE(std::string(still->begin(), still->end()) == devices[0].expected.substr(4096, 4096));
  }
  // No merge was started, hence the plain snapshot state and zero percent.
  EXPECT_EQ(client.Command("getstatus," + devices[0].name), "snapshot");
  EXPECT_EQ(client.Command("merge_percent"), "0.000000");
  for (Device& d : devices) {
    d.kernel->Remove();
    EXPECT_EQ(client.Command("delete," + d.name), "success");
  }
  // The same query answered "snapshot" before the delete; here the failure text stands for an
  // unknown name, not for a merge that ran.
  EXPECT_EQ(client.Command("getstatus," + devices[0].name), "snapshot-merge-failed")
      << "no longer registered";
  // No reply is awaited; the exit status is the confirmation.
  client.Command("stop", /*reply=*/false);
  // A timeout yields no value, which does not equal 0 and so fails too. The client is still
  // connected here, so the daemon must exit without waiting for it to hang up.
  EXPECT_EQ(daemon.WaitExit(Scaled(30s)), 0) << daemon.Output();
  client.Close();
}

}  // namespace
}  // namespace torvane::snapshot
