// A display client for the tests between processes. Run as root it first
// drops to an ordinary application's uid; then it asks for the white-board
// mode naming itself and naming another process, and prints each reply's
// "value" ("own N", "forged N") after its uid ("uid N").
#include <aidl/vendor/torvane/hardware/palvodisplay2/IPalvoDisplay.h>
#include <android/binder_manager.h>
#include <json/json.h>
#include <unistd.h>

#include <cstdio>
#include <string>

using aidl::vendor::torvane::hardware::palvodisplay2::IPalvoDisplay;

namespace {

constexpr uid_t kAppUid = 10050;

int Value(IPalvoDisplay& display, pid_t pid) {
  std::string reply;
  std::string request =
      R"({"cmd":"setWhiteBoardMode","value":"true","callingPid":)" + std::to_string(pid) + "}";
  if (!display.sendMessageWaitReply(request, &reply).isOk()) return 1;
  Json::Value v;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  if (!reader->parse(reply.data(), reply.data() + reply.size(), &v, nullptr) || !v.isObject() ||
      !v["ret"].isObject() || !v["ret"]["value"].isInt()) {
    return 2;
  }
  return v["ret"]["value"].asInt();
}

}  // namespace

int main() {
  if (getuid() == 0 && (setgid(kAppUid) != 0 || setuid(kAppUid) != 0)) {
    perror("setuid");
    return 3;
  }
  std::string instance = std::string(IPalvoDisplay::descriptor) + "/default";
  auto display = IPalvoDisplay::fromBinder(ndk::SpAIBinder(AServiceManager_checkService(instance.c_str())));
  if (display == nullptr) {
    fprintf(stderr, "no display service\n");
    return 4;
  }
  printf("uid %d\n", static_cast<int>(getuid()));
  printf("own %d\n", Value(*display, getpid()));
  printf("forged %d\n", Value(*display, getpid() + 1));
  return 0;
}
