// Runs one device's merge to its end in its own process, for the crash
// tests: merge_child <cow> <base> <sync|uring>. Exits 0 when the merge is
// complete, 1 when it failed; a fault point may kill it on the way.
#include <torvane/testing/watchdog.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "handler/snapshot_handler.h"
#include "snapshot/testing/recording_block_server.h"

using namespace torvane::snapshot;

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: merge_child <cow> <base> <sync|uring>\n");
    return 2;
  }
  HandlerOptions options;
  options.use_iouring = strcmp(argv[3], "uring") == 0;
  auto opener = std::make_shared<testing::RecordingOpener>();
  auto handler =
      std::make_shared<SnapshotHandler>(argv[1], argv[2], "system_b-init", argv[2], opener, options);
  if (!handler->InitCowDevice() || !handler->InitializeWorkers()) return 1;
  std::thread t([handler] { handler->Start(); });
  handler->InitiateMerge();
  std::string status;
  torvane::testing::WaitUntil(
      [&] {
        status = handler->GetMergeStatus();
        return status != "snapshot-merge";
      },
      torvane::testing::Scaled(std::chrono::seconds(60)));
  opener->Remove();
  t.join();
  handler->UnmapBufferRegion();
  return status == "snapshot-merge-complete" ? 0 : 1;
}
