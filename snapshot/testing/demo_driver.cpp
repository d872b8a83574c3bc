// The kernel's and a client's side of one snapshot device, for the
// demonstrations: under the path root (TORVANE_ROOT) it writes a base image
// and a COW file with the test writer, plays dm-user with the fake kernel,
// and talks to a running tarnoverd on its control socket, printing the
// conversation.
//   tarnoverd_demo_driver read   init and start the device, read it whole
//   tarnoverd_demo_driver merge  the same, then merge it into the base
// Every byte read (and, after a merge, the base) is checked against the
// image model. Exits 0 when all matched.
#include <android-base/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "snapshot/testing/control_client.h"
#include "snapshot/testing/cow_writer.h"
#include "snapshot/testing/image_model.h"
#include "torvane/make_dirs.h"
#include "torvane/paths.h"
#include "torvane/testing/fake_dm_user.h"
#include "torvane/testing/watchdog.h"

using namespace std::chrono_literals;
using namespace torvane::snapshot;
using namespace torvane::snapshot::testing;

namespace {

constexpr uint64_t kBlocks = 2048;  // 8 MiB
constexpr char kDevice[] = "system_b";

// Host paths under the root print as "$root/...".
std::string Shown(std::string text) {
  const std::string root = torvane::MapPath("/");
  for (size_t at; root.size() > 1 && (at = text.find(root)) != std::string::npos;) {
    text.replace(at, root.size(), "$root/");
  }
  return text;
}

std::string Say(ControlClient& client, const std::string& command, bool reply = true) {
  std::string answer = client.Command(command, reply);
  printf("  > %-50s < %s\n", Shown(command).c_str(), reply ? answer.c_str() : "(no reply)");
  return answer;
}

bool Check(bool ok, const char* what) {
  printf("  %s: %s\n", what, ok ? "yes" : "NO");
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const bool merge = argc == 2 && strcmp(argv[1], "merge") == 0;
  if (argc != 2 || (!merge && strcmp(argv[1], "read") != 0)) {
    fprintf(stderr, "usage: tarnoverd_demo_driver read|merge (under TORVANE_ROOT)\n");
    return 2;
  }
  setvbuf(stdout, nullptr, _IOLBF, 0);
  torvane::MakeDirs(torvane::MapPath("/data/ota"));
  const std::string base = torvane::MapPath("/data/ota/base"), cow = torvane::MapPath("/data/ota/cow");

  // The update: blocks moved down by one (copies through the scratch area),
  // xor'd blocks, zstd-compressed new data of two kinds, zeroed blocks.
  const std::string base_image = MakeBlocks(0, kBlocks, 1, false);
  CowWriterOptions o;
  o.version = 3;
  o.compression = kCowCompressZstd;
  o.max_compression_factor = 2;
  o.buffer_size = 2 * 1024 * 1024;
  CowWriter writer(o);
  std::vector<uint32_t> order;
  for (uint32_t b = 64; b >= 1; b--) order.push_back(b);
  order.push_back(100);
  order.push_back(101);
  writer.AddSequence(order);
  for (uint32_t b = 64; b >= 1; b--) writer.AddCopy(b, b - 1);
  writer.AddXor(100, MakeBlocks(100, 2, 2, false), 500, 300);
  writer.AddReplace(200, MakeBlocks(200, 600, 3, true));
  writer.AddReplace(900, MakeBlocks(900, 100, 4, false));
  writer.AddZero(1200, 64);
  ImageModel model(base_image);
  model.Apply(writer.ops());
  std::string expected = model.image();
  expected.resize(base_image.size(), '\0');
  if (!android::base::WriteStringToFile(base_image, base) || !writer.WriteToFile(cow)) {
    fprintf(stderr, "cannot write the base image and COW file under %s\n", torvane::MapPath("/").c_str());
    return 1;
  }
  printf("base image %s (%llu blocks), COW file %s (%zu operations, zstd)\n", Shown(base).c_str(),
         static_cast<unsigned long long>(kBlocks), Shown(cow).c_str(), writer.ops().size());

  torvane::testing::FakeDmUser kernel(kDevice);
  if (!kernel.listening()) {
    fprintf(stderr, "fake dm-user kernel: %s\n", kernel.LastError().c_str());
    return 1;
  }
  ControlClient client;
  if (!client.Connect(20s)) {
    fprintf(stderr, "tarnoverd does not answer on its control socket\n");
    return 1;
  }
  bool ok = true;
  ok &= Say(client, "query") == "active";
  ok &= Say(client, std::string("init,") + kDevice + "," + cow + "," + base + "," + base) ==
        "success," + std::to_string(kBlocks * 8);
  ok &= Say(client, std::string("start,") + kDevice) == "success";
  ok &= kernel.WaitForChannels(4, 20s);
  printf("  fake dm-user kernel: %zu channels open at %s\n", kernel.Channels(), Shown(kernel.path()).c_str());

  // The whole device through the fake kernel, in 1 MiB requests.
  bool same = ok;
  for (uint64_t off = 0; same && off < expected.size(); off += 1 << 20) {
    auto got = kernel.Read(off / 512, 1 << 20, 30s);
    same = got && std::string(got->begin(), got->end()) == expected.substr(off, 1 << 20);
    if (!got)
      printf("  read at %llu failed: %s\n", static_cast<unsigned long long>(off), kernel.LastError().c_str());
  }
  ok &= Check(same, "the device read whole equals the image model");

  if (merge && ok) {
    ok &= Say(client, std::string("initiate_merge,") + kDevice) == "success";
    std::string last, percent;
    const auto deadline = std::chrono::steady_clock::now() + torvane::testing::Scaled(60s);
    do {
      percent = client.Command("merge_percent");
      if (percent != last) printf("  > %-50s < %s\n", "merge_percent", percent.c_str());
      last = percent;
      if (percent != "100.000000") std::this_thread::sleep_for(5ms);
    } while (percent != "100.000000" && std::chrono::steady_clock::now() < deadline);
    ok &= percent == "100.000000";
    ok &= Say(client, std::string("getstatus,") + kDevice) == "snapshot-merge-complete";
    std::string merged;
    ok &= Check(android::base::ReadFileToString(base, &merged) && merged == expected,
                "the base device now equals the image model");
  }

  kernel.Remove();
  Say(client, std::string("delete,") + kDevice);
  Say(client, "stop", /*reply=*/false);
  return ok ? 0 : 1;
}
