// palvo::DisplayAdapter: the display composer's display back end, as the
// display service calls it. The composer owns the implementation and hands
// it to the service as a shared pointer; the service reaches it only
// through this virtual table, so the order of the virtual functions is the
// interface. The reserved slots hold composer operations the service never
// calls.
#pragma once

#include <cutils/native_handle.h>
#include <json/json.h>
#include <palvo/DisplayRecords.h>

#include <cstdint>
#include <string>
#include <vector>

namespace palvo {

class DisplayAdapter {
 public:
  // Slots 0 and 1.
  virtual ~DisplayAdapter() = default;
  // Slot 2.
  virtual void reservedSlot2() {}

  // Slots 3 to 19. `type` is the display type of the request.
  virtual void getDisplayIds(std::vector<uint32_t>& ids) = 0;
  virtual void getConnectorType(uint32_t displayId, int32_t& connectorType) = 0;
  virtual void getSupportDisplayModes(std::vector<DisplayModeInfo>& modes, uint32_t type) = 0;
  virtual void getDisplayMode(std::string& mode, uint32_t type) = 0;
  virtual bool setDisplayMode(const std::string& mode, uint32_t type) = 0;
  virtual void setPerferredMode(const std::string& mode, uint32_t type) = 0;
  virtual void getCurrentSupportDeepColor(std::string& deepColor, uint32_t type) = 0;
  virtual void setColorSpace(const std::string& colorSpace, uint32_t type) = 0;
  virtual void clearUserDisplayConfig(uint32_t type) = 0;
  virtual void setDvMode(const std::string& mode, uint32_t type) = 0;
  virtual void setDisplayViewPort(int32_t left, int32_t top, int32_t right, int32_t bottom,
                                  uint32_t type) = 0;
  virtual void getDisplayViewPort(Rect& rect, uint32_t type) = 0;
  virtual void setDisplayAttribute(const std::string& name, const std::string& value, uint32_t type) = 0;
  virtual void getDisplayAttribute(const std::string& name, std::string& value, uint32_t type) = 0;
  virtual void setHdrConversionStrategy(uint32_t passThrough, uint32_t forceMode) = 0;
  virtual void getHdrSdrRatio(float& ratio, uint32_t type) = 0;
  virtual int32_t setFrameRate(float frameRate) = 0;

  // Slots 20 to 22.
  virtual void reservedSlot20() {}
  virtual void reservedSlot21() {}
  virtual void reservedSlot22() {}

  // Slots 23 to 41. The buffer calls give a handle the composer allocated.
  virtual bool captureDisplayScreen(native_handle_t*& handle) = 0;
  virtual bool getWhiteBoardHanle(native_handle_t*& handle) = 0;
  virtual bool setWhiteBoardMode(bool enable, uint32_t callingPid) = 0;
  virtual void getWhiteBoardMode(bool& enabled) = 0;
  virtual void setWBDisplayFrame(uint32_t x, uint32_t y) = 0;
  virtual void hideVideoLayer(bool hide) = 0;
  virtual void enableSyncProtection(bool enable) = 0;
  virtual void setReverseMode(uint32_t mode) = 0;
  virtual bool setFixedConnectorDisplay(int32_t connectorType) = 0;
  virtual void setKeystoneCorrection(const std::string& params) = 0;
  virtual void setLoopbackState(bool start) = 0;
  virtual void disableSidebandStream(bool disable) = 0;
  virtual void disableQms(bool disable) = 0;
  virtual bool getQmsVrrCap() = 0;
  // Writes its keys into `result`, an object or null.
  virtual void dumpDisplayAttribute(Json::Value& result, uint32_t type) = 0;
  virtual bool userSpaceHDCPTxAuth() = 0;
  // 0 on success.
  virtual int32_t getHdmiDiagnosisInfo(hdmi_diagnosis_info& info) = 0;
  virtual void getVideoPosition(uint32_t displayId, int32_t& left, int32_t& top, int32_t& right,
                                int32_t& bottom) = 0;
  virtual void setModePolicyAutoBest(bool enable) = 0;
};

}  // namespace palvo
