// A test-only host of the caption data server: starts the unix and the TCP
// server under the path root with device models in place of the drivers
// ("/dev/vbi": a rate-driven block source of numbered 52-byte records;
// "/dev/random": a stream of 32-bit counters), prints "ready port=<port>"
// and serves until SIGTERM or SIGINT. With --binder it also serves a
// CCDataServer, registered and declared under
// "vendor.torvane.hardware.ccdataserver.ICCDataServer/default".
//
//   ccdata_test_host [--unix PATH] [--port N] [--nofile N] [--binder 1]

#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <signal.h>
#include <sys/resource.h>
#include <torvane/binder_domain.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "ccdataserver/CCDataServer.h"
#include "ccdataserver/ds_socket.h"
#include "device_models.h"
#include "server_fixture.h"
#include "torvane/testing/log_capture.h"

int main(int argc, char** argv) {
  std::string unix_path = "/run/ccdataserver.sock";
  int port = 0;
  long nofile = 0;
  bool binder = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string opt = argv[i];
    if (opt == "--unix") {
      unix_path = argv[i + 1];
    } else if (opt == "--port") {
      port = atoi(argv[i + 1]);
    } else if (opt == "--binder") {
      binder = atoi(argv[i + 1]) != 0;
    } else if (opt == "--nofile") {
      nofile = atol(argv[i + 1]);
    } else {
      fprintf(stderr, "unknown option %s\n", argv[i]);
      return 2;
    }
  }
  if (nofile > 0) {
    rlimit rl = {static_cast<rlim_t>(nofile), static_cast<rlim_t>(nofile)};
    if (setrlimit(RLIMIT_NOFILE, &rl) != 0) {
      perror("setrlimit");
      return 1;
    }
  }
  // Every thread of the servers inherits the blocked set; this one takes them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  auto vbi = std::make_shared<ccdata::testing::VbiModel>();
  vbi->SetEndless(4);
  torvane::chardev::InstallModel("/dev/vbi", vbi);
  torvane::chardev::InstallModel("/dev/random", std::make_shared<ccdata::testing::CounterModel>());

  torvane::testing::LogCapture log(/*echo=*/true);
  if (socket_server_start_unix(unix_path.c_str()) != 0) return 1;
  if (socket_server_start_ip(port) != 0) return 1;
  std::shared_ptr<aidl::vendor::torvane::hardware::ccdataserver::CCDataServer> service;
  if (binder) {
    using aidl::vendor::torvane::hardware::ccdataserver::ICCDataServer;
    const std::string instance = std::string(ICCDataServer::descriptor) + "/default";
    service = ndk::SharedRefBase::make<aidl::vendor::torvane::hardware::ccdataserver::CCDataServer>();
    torvane::binder::SetDeclaredInstances({instance});
    ABinderProcess_setThreadPoolMaxThreadCount(4);
    ABinderProcess_startThreadPool();
    if (AServiceManager_addService(service->asBinder().get(), instance.c_str()) != EX_NONE) return 1;
  }
  printf("ready port=%d\n", ccdata::testing::BoundPort(log));
  fflush(stdout);
  int sig = 0;
  sigwait(&stop, &sig);
  socket_server_stop_unix();
  socket_server_stop_ip();
  service.reset();
  return 0;
}
