// A service process for the manager settings tests that need a fresh
// singleton: it opens the database under the path root it is given (the
// parent lays out the INI and the properties), then runs its commands in
// order. What the platform saw is printed as it happened:
//   T <text>          a HAL text or an audio-system call, in order
//   S <node> <value>  a sysfs write, in order
//   = <result>        a command's result
//   --                the end of a command
// Commands: init, initforce, reset, reload, config0, vadon, vadget,
// keys (the module key list, one "= key" line each).
#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "HelvatrixClient.h"
#include "KavriSoundDb.h"
#include "KavriSoundManagerSetting.h"
#include "torvane/audio/hal_model.h"
#include "torvane/audio/testing/audio_server.h"

namespace hal = torvane::audio::hal;
namespace server = torvane::audio::server;

namespace {

size_t gHal = 0, gCalls = 0, gSysfs = 0;

// Prints what happened since the last call: HAL texts and the recorded
// audio-system calls merged by the HAL count each call saw.
void Flush() {
  auto log = hal::log();
  auto calls = server::systemCalls();
  size_t h = gHal, c = gCalls;
  while (h < log.size() || c < calls.size()) {
    if (c < calls.size() && calls[c].halTextsBefore <= h) {
      printf("T %s\n", calls[c++].text.c_str());
    } else {
      if (!log[h].get) printf("T %s\n", log[h].text.c_str());
      ++h;
    }
  }
  gHal = log.size();
  gCalls = calls.size();
  auto writes = helvatrix::sysfsWrites();
  for (size_t i = gSysfs; i < writes.size(); ++i)
    printf("S %s %s\n", writes[i].path.c_str(), writes[i].value.c_str());
  gSysfs = writes.size();
  printf("--\n");
  fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  KavriSoundManagerSetting& m = KavriSoundManagerSetting::getInstance();
  KavriSoundDb::getInstance().init();
  gHal = hal::log().size();
  gCalls = server::systemCalls().size();
  gSysfs = helvatrix::sysfsWrites().size();
  for (int i = 1; i < argc; ++i) {
    const std::string cmd = argv[i];
    if (cmd == "init") {
      printf("= %d\n", m.init(false));
    } else if (cmd == "initforce") {
      printf("= %d\n", m.init(true));
    } else if (cmd == "reset") {
      printf("= %d\n", m.reset());
    } else if (cmd == "reload") {
      m.reloadAudio();
    } else if (cmd == "config0") {
      printf("= %d\n", m.getKavriSoundConfig(0));
    } else if (cmd == "vadon") {
      printf("= %d\n", m.setVadEnabled(true));
    } else if (cmd == "vadget") {
      printf("= %d\n", m.isVadEnabled() ? 1 : 0);
    } else if (cmd == "keys") {
      for (const char* k : m.keys()) printf("= %s\n", k);
    } else {
      fprintf(stderr, "unknown command %s\n", cmd.c_str());
      return 2;
    }
    Flush();
  }
  return 0;
}
