// A stand-in display composer for the tests between processes: it
// publishes the display service over an adapter that hands out real
// graphics buffers and reports, through getDisplayAttribute, what was done
// to them.
#include <PalvoDisplayService.h>
#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <palvo/ComposerHelpers.h>
#include <torvane/graphics_testing.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

#include "quiet_adapter.h"

namespace {

using aidl::vendor::torvane::hardware::palvodisplay2::IPalvoDisplay;
using aidl::vendor::torvane::hardware::palvodisplay2::PalvoDisplayService;

constexpr int kWidth = 32;
constexpr int kHeight = 8;

native_handle_t* Filled(uint8_t byte) {
  native_handle* h = gralloc_alloc_dma_buf(kWidth, kHeight, 1, false, false, 0, false);
  void* at = nullptr;
  if (h == nullptr || gralloc_lock_dma_buf(h, &at) != 0) return nullptr;
  memset(at, byte, kWidth * kHeight * 4);
  gralloc_unlock_dma_buf(h);
  return h;
}

class HostAdapter : public palvo::testing::QuietAdapter {
 public:
  // The board is made first and never freed, so no capture can take its
  // address (the record matches frees by handle address).
  HostAdapter() : board_(Filled(0xa5)) {}

  void getDisplayMode(std::string& mode, uint32_t) override { mode = "host-mode"; }
  // What the tests ask about: "freed-captures", "board-freed", "last-pid".
  void getDisplayAttribute(const std::string& name, std::string& value, uint32_t) override {
    std::lock_guard<std::mutex> lock(mu_);
    int captures = 0, board = 0;
    for (const auto& c : torvane::graphics::RecordedCalls()) {
      if (c.call != torvane::graphics::Call::kFree) continue;
      captures += captures_.count(c.handle) != 0;
      board += c.handle == board_;
    }
    if (name == "freed-captures") value = std::to_string(captures);
    if (name == "board-freed") value = std::to_string(board);
    if (name == "last-pid") value = std::to_string(lastPid_);
  }
  bool captureDisplayScreen(native_handle_t*& handle) override {
    std::lock_guard<std::mutex> lock(mu_);
    handle = Filled(0x5a);
    captures_.insert(handle);
    return handle != nullptr;
  }
  bool getWhiteBoardHanle(native_handle_t*& handle) override {
    handle = board_;
    return handle != nullptr;
  }
  bool setWhiteBoardMode(bool, uint32_t pid) override {
    std::lock_guard<std::mutex> lock(mu_);
    lastPid_ = pid;
    return true;
  }

 private:
  std::mutex mu_;
  std::set<const native_handle_t*> captures_;
  native_handle_t* const board_;
  uint32_t lastPid_ = 0;
};

}  // namespace

int main() {
  std::shared_ptr<palvo::DisplayAdapter> adapter = std::make_shared<HostAdapter>();
  auto service = ndk::SharedRefBase::make<PalvoDisplayService>(adapter);
  std::string instance = std::string(IPalvoDisplay::descriptor) + "/default";
  if (AServiceManager_addService(service->asBinder().get(), instance.c_str()) != EX_NONE) return 1;
  printf("ready\n");
  fflush(stdout);
  ABinderProcess_joinThreadPool();
  return 0;
}
