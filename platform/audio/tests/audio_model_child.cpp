// A program of its own driven by the audio server model's script file: it
// creates effects, sets records (through AudioEffect and libqvaudioutils),
// sends HAL texts and lives through the scripted restart, printing what it
// saw. Its argument is the number of random records.
#include <binder/IServiceManager.h>
#include <media/AudioEffect.h>
#include <media/AudioSystem.h>
#include <openssl/evp.h>
#include <qvaudioutils.h>
#include <torvane/audio/testing/audio_server.h>
#include <torvane/paths.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using android::sp;
using android::String8;
namespace server = torvane::audio::server;

// The bytes must spell the uuid of the script's "effect" line. In the script test kAllowed stands
// under this program's name and kOther under another's, so the two creations print 0 and -2.
constexpr effect_uuid_t kAllowed = {0x12345678, 0x1234, 0x11ee, 0x8000, {0x02, 0x42, 0xac, 0x12, 0x00, 0x02}};
constexpr effect_uuid_t kOther = {0x87654321, 0x4321, 0x11ee, 0x8000, {0x02, 0x42, 0xac, 0x12, 0x00, 0x03}};

// Tests pred before the clock, so a condition that already holds returns at once, and false means
// it still failed after the deadline.
bool WaitFor(const std::function<bool()>& pred, int seconds = 20) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

bool Registered(const char* name) {
  return android::defaultServiceManager()->checkService(android::String16(name)) != nullptr;
}

// Empty input gives "-" so that a printed record line keeps its number of fields.
std::string Hex(const uint8_t* p, size_t n) {
  std::string s;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    s += b;
  }
  return n == 0 ? "-" : s;
}

std::string Base64(const std::vector<uint8_t>& bytes) {
  // Four characters for each three bytes begun, plus one for the NUL that EVP_EncodeBlock writes:
  // 17 bytes need 4 * 6 + 1 = 25. The returned length leaves the NUL out, so the resize drops it.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                          static_cast<int>(bytes.size()));
  out.resize(n);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  int records = argc > 1 ? std::atoi(argv[1]) : 10;
  android::content::AttributionSourceState source;
  source.packageName = "audio_model_child";

  sp<android::AudioEffect> fx = new android::AudioEffect(source);
  std::printf("create-allowed %d\n", fx->set(nullptr, &kAllowed));
  sp<android::AudioEffect> other = new android::AudioEffect(source);
  std::printf("create-other %d\n", other->set(nullptr, &kOther));
  // Two calls in a row show a failure scripted for one call: with "fail setEnabled -38 1" the
  // first gives -38 and the second 0.
  int first = fx->setEnabled(true);
  int second = fx->setEnabled(true);
  std::printf("enable %d %d\n", first, second);

  std::mt19937 rng(1234);
  for (int i = 0; i < records; ++i) {
    uint32_t psize = 4, vsize = 1 + rng() % 16;
    // A psize of 4 needs no padding, so the value starts at 12 + 4 = 16 and a record takes 17 to
    // 32 bytes.
    std::vector<uint8_t> r(sizeof(effect_param_t) + psize + vsize);
    auto* p = reinterpret_cast<effect_param_t*>(r.data());
    p->psize = psize;
    p->vsize = vsize;
    int32_t id = i;
    std::memcpy(p->data, &id, 4);
    for (uint32_t k = 0; k < vsize; ++k) r[sizeof(effect_param_t) + psize + k] = static_cast<uint8_t>(rng());
    // The same bytes go two ways: to the effect, whose kept records are counted below, and as a
    // Base64 HAL text.
    int st = fx->setParameter(p);
    int hal = setVendorParameters(("effect_child=" + Base64(r)).c_str());
    // The parent compares this line literally with the decoder's output, so its format must change
    // on both sides together.
    std::printf("0 record effect_child 0 %u %u %s %s\n", psize, vsize, Hex(r.data() + 12, psize).c_str(),
                Hex(r.data() + 12 + psize, vsize).c_str());
    if (st != 0 || hal != 0) std::printf("set-failed %d %d\n", st, hal);
  }
  std::vector<server::EffectState> fxs = server::effects();
  std::printf("records %zu\n", fxs.empty() ? 0 : fxs[0].records.size());

  // Parameter 9 was also set by the loop when there are more than nine records; the script's
  // answer still wins, as the parent expects 2a000000 after 40 records.
  std::vector<uint8_t> get(sizeof(effect_param_t) + 8);
  auto* g = reinterpret_cast<effect_param_t*>(get.data());
  g->psize = 4;
  g->vsize = 4;
  int32_t nine = 9;
  std::memcpy(g->data, &nine, 4);
  int gst = fx->getParameter(g);
  std::printf("get %d %d %s\n", gst, g->status, Hex(get.data() + 16, g->vsize).c_str());

  android::AudioSystem::setParameters(77, String8("hal_param_child=1"));
  std::printf("reply77 %s\n", android::AudioSystem::getParameters(77, String8("tvn_effect_vx")).c_str());
  std::printf("reply0 %s\n", android::AudioSystem::getParameters(String8("child_ready")).c_str());
  std::fflush(stdout);

  if (!WaitFor([] { return server::restarts() == 1; })) return 2;
  // fx was created before the restart, so the parent expects -32, DEAD_OBJECT, here.
  std::printf("after-restart %d\n", fx->setEnabled(false));
  if (!WaitFor([] { return Registered("media.audio_flinger") && Registered("media.audio_policy"); }))
    return 3;
  std::printf("services again\n");
  // The parent waits for this text before it writes the release file; left in the buffer, it would
  // keep both sides waiting until a timeout.
  std::fflush(stdout);
  // Lives on until the parent has looked the services up from its side.
  std::string release = torvane::MapPath("/data/vendor/audioserver/release");
  if (!WaitFor([&] { return access(release.c_str(), F_OK) == 0; })) return 4;
  return 0;
}
