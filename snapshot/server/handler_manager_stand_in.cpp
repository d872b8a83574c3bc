// The handler manager of a tarnoverd built without the handler library:
// it serves no snapshot devices. Every request to add one is refused;
// everything else answers as for an empty table. The handler library
// replaces this file with the real manager.

#include <android-base/logging.h>

#include "snapshot/handler_manager.h"

namespace android {
namespace snapshot {
namespace {

class NoHandlerManager : public ISnapshotHandlerManager {
 public:
  std::shared_ptr<HandlerThread> AddHandler(const std::string& device_name, const std::string&,
                                            const std::string&, const std::string&,
                                            std::shared_ptr<IBlockServerOpener>, HandlerOptions) override {
    LOG(ERROR) << "Snapshot handlers are not built into this daemon: cannot add " << device_name;
    return nullptr;
  }
  bool StartHandler(const std::string& device_name) override {
    LOG(ERROR) << "Could not find handler: " << device_name;
    return false;
  }
  bool DeleteHandler(const std::string&) override { return true; }
  bool InitiateMerge(const std::string& device_name) override {
    LOG(ERROR) << "Could not find handler: " << device_name;
    return false;
  }
  std::string GetMergeStatus(const std::string& device_name) override {
    LOG(ERROR) << "Could not find handler: " << device_name;
    return {};
  }
  void JoinAllThreads() override {}
  void TerminateMergeThreads() override {}
  double GetMergePercentage() override { return 0.0; }
  bool GetVerificationStatus() override { return true; }
  void DisableVerification() override {}
  void PauseMerge() override {}
  void ResumeMerge() override {}
};

}  // namespace

uint64_t GetNumSectors(SnapshotHandler&) { return 0; }

std::unique_ptr<ISnapshotHandlerManager> CreateSnapshotHandlerManager() {
  return std::make_unique<NoHandlerManager>();
}

}  // namespace snapshot
}  // namespace android
