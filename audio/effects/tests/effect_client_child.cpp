// The client side of an effect instance in a process of its own, holding
// only the queue descriptors it inherited: streams blocks through the
// instance and checks that they come back unchanged.
//
//   effect_client_child <version> <blocks> <status queue> <input queue> <output queue>
// each queue as "<fd>:<quantum>:<flags>:<offset>/<extent>,..." (all regions
// in that fd). Exit 0 when every block came back; 2 bad arguments or
// queues, 3 write, 4 status, 5 output differs.
#include <torvane/audio/effect_client.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using IEffect = ::aidl::android::hardware::audio::effect::IEffect;

template <typename Desc>
bool Parse(const std::string& text, Desc* desc) {
  int fd = -1;
  int quantum = 0, flags = 0;
  char rest[1024] = {};
  if (std::sscanf(text.c_str(), "%d:%d:%d:%1023s", &fd, &quantum, &flags, rest) != 4) return false;
  desc->quantum = quantum;
  desc->flags = flags;
  desc->handle.fds.emplace_back(fd);
  std::istringstream regions(rest);
  std::string region;
  while (std::getline(regions, region, ',')) {
    long long offset = 0, extent = 0;
    if (std::sscanf(region.c_str(), "%lld/%lld", &offset, &extent) != 2) return false;
    desc->grantors.push_back({0, static_cast<int32_t>(offset), static_cast<int64_t>(extent)});
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) return 2;
  int version = std::atoi(argv[1]);
  int blocks = std::atoi(argv[2]);
  IEffect::OpenEffectReturn ret;
  if (!Parse(argv[3], &ret.statusMQ) || !Parse(argv[4], &ret.inputDataMQ) ||
      !Parse(argv[5], &ret.outputDataMQ)) {
    return 2;
  }
  torvane::audio::EffectClient client(ret, version);
  if (!client.valid()) return 2;
  size_t n = client.inputCapacity();
  std::vector<float> in(n), out(n);
  std::mt19937 rng(7);
  for (int b = 0; b < blocks; ++b) {
    for (float& f : in) {
      uint32_t bits = rng();
      std::memcpy(&f, &bits, sizeof f);
    }
    if (!client.write(in.data(), n)) return 3;
    auto status = client.readStatus(20'000'000'000);  // 20 s: the parent's watchdog bounds the run
    if (!status || status->status != 0 || status->fmqConsumed != static_cast<int32_t>(n) ||
        status->fmqProduced != static_cast<int32_t>(n)) {
      return 4;
    }
    if (!client.read(out.data(), n) || std::memcmp(in.data(), out.data(), n * sizeof(float)) != 0) return 5;
  }
  return 0;
}
