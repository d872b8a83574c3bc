// A display adapter that does nothing: every query leaves its outputs as
// they are and every setter succeeds. Tests override what they need.
#pragma once

#include <palvo/DisplayAdapter.h>

namespace palvo::testing {

// Answers display adapter calls with fixed results and keeps no state, so a value set through it
// cannot be read back. A test derives from it and replaces single methods, while the rest stay
// silent. Unlike the gmock adapter, it neither records calls nor complains about unexpected ones.
class QuietAdapter : public DisplayAdapter {
 public:
  // An empty list stays empty, so a caller that loops over the ids has nothing to visit.
  void getDisplayIds(std::vector<uint32_t>&) override {}
  void getConnectorType(uint32_t, int32_t&) override {}
  void getSupportDisplayModes(std::vector<DisplayModeInfo>&, uint32_t) override {}
  void getDisplayMode(std::string&, uint32_t) override {}
  bool setDisplayMode(const std::string&, uint32_t) override { return true; }
  void setPerferredMode(const std::string&, uint32_t) override {}
  void getCurrentSupportDeepColor(std::string&, uint32_t) override {}
  void setColorSpace(const std::string&, uint32_t) override {}
  void clearUserDisplayConfig(uint32_t) override {}
  void setDvMode(const std::string&, uint32_t) override {}
  void setDisplayViewPort(int32_t, int32_t, int32_t, int32_t, uint32_t) override {}
  void getDisplayViewPort(Rect&, uint32_t) override {}
  void setDisplayAttribute(const std::string&, const std::string&, uint32_t) override {}
  void getDisplayAttribute(const std::string&, std::string&, uint32_t) override {}
  void setHdrConversionStrategy(uint32_t, uint32_t) override {}
  void getHdrSdrRatio(float&, uint32_t) override {}
  // Success is 0 here, but true in the setters that return bool.
  int32_t setFrameRate(float) override { return 0; }
  // False comes with an untouched handle, so the pointer still holds whatever the caller put
  // there.
  bool captureDisplayScreen(native_handle_t*&) override { return false; }
  bool getWhiteBoardHanle(native_handle_t*&) override { return false; }
  bool setWhiteBoardMode(bool, uint32_t) override { return true; }
  void getWhiteBoardMode(bool&) override {}
  void setWBDisplayFrame(uint32_t, uint32_t) override {}
  void hideVideoLayer(bool) override {}
  void enableSyncProtection(bool) override {}
  void setReverseMode(uint32_t) override {}
  bool setFixedConnectorDisplay(int32_t) override { return true; }
  void setKeystoneCorrection(const std::string&) override {}
  void setLoopbackState(bool) override {}
  void disableSidebandStream(bool) override {}
  void disableQms(bool) override {}
  bool getQmsVrrCap() override { return false; }
  void dumpDisplayAttribute(Json::Value&, uint32_t) override {}
  bool userSpaceHDCPTxAuth() override { return false; }
  // Returns 0 without filling the record, so its fields are only as defined as the caller made
  // them.
  int32_t getHdmiDiagnosisInfo(hdmi_diagnosis_info&) override { return 0; }
  // The four coordinates keep the caller's starting values.
  void getVideoPosition(uint32_t, int32_t&, int32_t&, int32_t&, int32_t&) override {}
  void setModePolicyAutoBest(bool) override {}
};

}  // namespace palvo::testing
