// A service process for the database tests: the database lives once per
// process, so each boot is a run of this program. Arguments are commands run
// in order; each prints one result line beginning "= ":
//   boot                   registers the test modules and runs init
//   geti|getd MOD KEY      a typed read
//   puti|putd MOD KEY V    a typed write
//   reset MOD              rewrites the module's defaults
//   driverbase             isDriverBaseProject
//   inipath                the chosen INI path
//   wait PATH              waits (bounded) until the file exists
//   threads                16 threads of puts and gets on module A
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "KavriSoundCommon.h"
#include "KavriSoundDb.h"
#include "db_test_module.h"
#include "torvane/paths.h"

namespace {

std::unique_ptr<TestModule> gA, gB;

TestModule* Module(const std::string& id) {
  if (id == "A") return gA.get();
  if (id == "B") return gB.get();
  fprintf(stderr, "no module %s\n", id.c_str());
  exit(2);
}

// Every value a thread may write to an int key: t * 1000 + i.
constexpr int kThreads = 16;
constexpr int kRounds = 20;
const char* const kIntKeys[] = {"ka_i_one", "ka_i_two", "ka_i_absent"};

bool Written(int v, int defaultValue) {
  return v == defaultValue || (v >= 0 && v / 1000 < kThreads && v % 1000 < kRounds);
}

std::string Threads() {
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &bad] {
      for (int i = 0; i < kRounds; ++i) {
        const char* key = kIntKeys[(t + i) % 3];
        if (gA->putToDb(key, t * 1000 + i) != 0) ++bad;
        const char* other = kIntKeys[(t + i + 1) % 3];
        if (!Written(gA->getIntFromDb(other), gA->getIntFromIni(other))) ++bad;
        // Doubles carry the same numbers, so a torn or shifted value shows.
        if (gA->putToDb("ka_d_three", static_cast<double>(t * 1000 + i)) != 0) ++bad;
        double got = gA->getDoubleFromDb("ka_d_three");
        if (got != gA->getDoubleFromIni("ka_d_three") &&
            !(got == static_cast<int>(got) && Written(static_cast<int>(got), -1)))
          ++bad;
      }
    });
  }
  for (auto& th : threads) th.join();
  return bad == 0 ? "threads ok" : "threads bad " + std::to_string(bad.load());
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  for (int i = 1; i < argc; ++i) {
    std::string cmd = argv[i];
    auto arg = [&](int n) -> std::string {
      if (i + n >= argc) {
        fprintf(stderr, "%s needs %d arguments\n", cmd.c_str(), n);
        exit(2);
      }
      return argv[i + n];
    };
    if (cmd == "boot") {
      gA = std::make_unique<TestModule>("QV_AUDIO_TEST_A", kModuleAKeys);
      gB = std::make_unique<TestModule>("QV_AUDIO_TEST_B", kModuleBKeys);
      int rc = KavriSoundDb::getInstance().init();
      printf("= init %d first %d\n", rc, KavriSoundDb::getInstance().isFirstBoot() ? 1 : 0);
    } else if (cmd == "geti") {
      printf("= %d\n", Module(arg(1))->getIntFromDb(arg(2).c_str()));
      i += 2;
    } else if (cmd == "getd") {
      printf("= %.17g\n", Module(arg(1))->getDoubleFromDb(arg(2).c_str()));
      i += 2;
    } else if (cmd == "puti") {
      printf("= %d\n", Module(arg(1))->putToDb(arg(2).c_str(), atoi(arg(3).c_str())));
      i += 3;
    } else if (cmd == "putd") {
      printf("= %d\n", Module(arg(1))->putToDb(arg(2).c_str(), strtod(arg(3).c_str(), nullptr)));
      i += 3;
    } else if (cmd == "reset") {
      Module(arg(1))->resetDefaultValue();
      printf("= reset\n");
      i += 1;
    } else if (cmd == "driverbase") {
      printf("= %d\n", isDriverBaseProject() ? 1 : 0);
    } else if (cmd == "inipath") {
      printf("= %s\n", KavriSoundDb::getIniPath());
    } else if (cmd == "wait") {
      std::string path = torvane::MapPath(arg(1));
      printf("= waiting\n");
      auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (access(path.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      i += 1;
    } else if (cmd == "threads") {
      printf("= %s\n", Threads().c_str());
    } else {
      fprintf(stderr, "unknown command %s\n", cmd.c_str());
      return 2;
    }
  }
  return 0;
}
