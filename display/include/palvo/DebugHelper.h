// The display composer's debug settings. A developer enables debugging with
// the property "vendor.hwc.debug" and writes a command line into
// "vendor.hwc.debug.command"; resolveCmd applies it once (and empties the
// property), dump shows the settings or a help text.
//
// One instance per process: android::Singleton<DebugHelper>::getInstance().
// Only its creation is locked. The composer calls resolveCmd from one
// thread; other threads may read the flags meanwhile, which are relaxed
// atomic bytes for that reason. The lists and the plane map are the
// resolving thread's alone.
#pragma once

#include <utils/Singleton.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// A bool byte that another thread may read while it is set.
class DebugFlag {
 public:
  DebugFlag(bool value = false) : value_(value) {}
  operator bool() const { return value_.load(std::memory_order_relaxed); }
  DebugFlag& operator=(bool value) {
    value_.store(value, std::memory_order_relaxed);
    return *this;
  }

 private:
  std::atomic<bool> value_;
};
static_assert(sizeof(DebugFlag) == sizeof(bool) && std::atomic<bool>::is_always_lock_free);

class DebugHelper : public android::Singleton<DebugHelper> {
 public:
  // Plane debug flag bits.
  static constexpr int32_t kPlaneHidden = 1;
  static constexpr int32_t kPlanePattern = 2;

  // Reads the two properties and applies the command line.
  void resolveCmd();
  // "vendor.hwc.debug" now (default false).
  bool isEnabled();
  // Appends the settings, or the help text, when debugging is enabled.
  void dump(std::string& out);
  // Every setting back to its initial value, except enabled, show help and
  // log verbose.
  void clearPersistCmd();
  void clearOnePassCmd();
  void addHideLayer(int32_t layer);
  void removeHideLayer(int32_t layer);
  void addPlaneDebugFlag(int32_t plane, int32_t flag);
  void removePlaneDebugFlag(int32_t plane, int32_t flag);
  void removeDebugLayer(int32_t layer);

  // The settings, in their fixed order.
  DebugFlag enabled;
  DebugFlag showHelp;
  DebugFlag nohwc;
  DebugFlag detail;
  DebugFlag vsyncDetail;
  DebugFlag norefresh;
  DebugFlag compositionDetail;
  DebugFlag fps;
  DebugFlag logVerbose;
  DebugFlag monitorComposition;
  int32_t deviceLayersThreshold = 4;
  float scaleLimit = 0;
  std::vector<int32_t> savedLayers;
  std::vector<int32_t> hiddenLayers;  // no duplicates
  DebugFlag layersChanged;
  std::map<int32_t, int32_t> planeDebugFlags;  // plane id to kPlane* bits
  DebugFlag planesChanged;
  DebugFlag infence;
  DebugFlag outfence;
  DebugFlag drmBlock;
  DebugFlag noAisrAipq;
  DebugFlag noDi;
  DebugFlag grallocCallback;
  DebugFlag dmabufferTrack;
  DebugFlag forceVideoComposer;

 private:
  friend class android::Singleton<DebugHelper>;
  DebugHelper() = default;
};
