// A gmock display adapter.
#pragma once

#include <gmock/gmock.h>
#include <palvo/DisplayAdapter.h>

namespace palvo::testing {

// Lets a test state which display adapter calls it expects and what they answer, through gmock
// expectations and actions. A call without an action returns gmock's default for its type, false
// or 0, and leaves the arguments passed by reference as they were. Results that travel through
// references therefore need an action that writes to them. Marking the methods as overrides makes
// the build fail if a signature no longer matches the interface.
class MockAdapter : public DisplayAdapter {
 public:
  MOCK_METHOD(void, getDisplayIds, (std::vector<uint32_t> & ids), (override));
  // The output is argument 1 here, not 0, which matters to actions that pick an argument by index.
  MOCK_METHOD(void, getConnectorType, (uint32_t displayId, int32_t& connectorType), (override));
  MOCK_METHOD(void, getSupportDisplayModes, (std::vector<DisplayModeInfo> & modes, uint32_t type),
              (override));
  MOCK_METHOD(void, getDisplayMode, (std::string & mode, uint32_t type), (override));
  // Without an action this returns false, while QuietAdapter answers true, so a test that needs
  // success must say so.
  MOCK_METHOD(bool, setDisplayMode, (const std::string& mode, uint32_t type), (override));
  MOCK_METHOD(void, setPerferredMode, (const std::string& mode, uint32_t type), (override));
  MOCK_METHOD(void, getCurrentSupportDeepColor, (std::string & deepColor, uint32_t type), (override));
  MOCK_METHOD(void, setColorSpace, (const std::string& colorSpace, uint32_t type), (override));
  MOCK_METHOD(void, clearUserDisplayConfig, (uint32_t type), (override));
  MOCK_METHOD(void, setDvMode, (const std::string& mode, uint32_t type), (override));
  MOCK_METHOD(void, setDisplayViewPort,
              (int32_t left, int32_t top, int32_t right, int32_t bottom, uint32_t type), (override));
  MOCK_METHOD(void, getDisplayViewPort, (Rect & rect, uint32_t type), (override));
  MOCK_METHOD(void, setDisplayAttribute, (const std::string& name, const std::string& value, uint32_t type),
              (override));
  // The value to fill is argument 1, between the name and the type.
  MOCK_METHOD(void, getDisplayAttribute, (const std::string& name, std::string& value, uint32_t type),
              (override));
  MOCK_METHOD(void, setHdrConversionStrategy, (uint32_t passThrough, uint32_t forceMode), (override));
  MOCK_METHOD(void, getHdrSdrRatio, (float& ratio, uint32_t type), (override));
  // The default of 0 equals what QuietAdapter returns.
  MOCK_METHOD(int32_t, setFrameRate, (float frameRate), (override));
  // The handle is a reference to a pointer: an action has to set the pointer and also return true,
  // as the default is false.
  MOCK_METHOD(bool, captureDisplayScreen, (native_handle_t * &handle), (override));
  MOCK_METHOD(bool, getWhiteBoardHanle, (native_handle_t * &handle), (override));
  MOCK_METHOD(bool, setWhiteBoardMode, (bool enable, uint32_t callingPid), (override));
  MOCK_METHOD(void, getWhiteBoardMode, (bool& enabled), (override));
  MOCK_METHOD(void, setWBDisplayFrame, (uint32_t x, uint32_t y), (override));
  MOCK_METHOD(void, hideVideoLayer, (bool hide), (override));
  MOCK_METHOD(void, enableSyncProtection, (bool enable), (override));
  MOCK_METHOD(void, setReverseMode, (uint32_t mode), (override));
  MOCK_METHOD(bool, setFixedConnectorDisplay, (int32_t connectorType), (override));
  MOCK_METHOD(void, setKeystoneCorrection, (const std::string& params), (override));
  MOCK_METHOD(void, setLoopbackState, (bool start), (override));
  MOCK_METHOD(void, disableSidebandStream, (bool disable), (override));
  MOCK_METHOD(void, disableQms, (bool disable), (override));
  MOCK_METHOD(bool, getQmsVrrCap, (), (override));
  MOCK_METHOD(void, dumpDisplayAttribute, (Json::Value & result, uint32_t type), (override));
  MOCK_METHOD(bool, userSpaceHDCPTxAuth, (), (override));
  MOCK_METHOD(int32_t, getHdmiDiagnosisInfo, (hdmi_diagnosis_info & info), (override));
  // Four outputs, arguments 1 to 4, in the order left, top, right, bottom.
  MOCK_METHOD(void, getVideoPosition,
              (uint32_t displayId, int32_t& left, int32_t& top, int32_t& right, int32_t& bottom), (override));
  MOCK_METHOD(void, setModePolicyAutoBest, (bool enable), (override));
};

}  // namespace palvo::testing
