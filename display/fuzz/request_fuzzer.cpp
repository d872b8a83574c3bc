// Any text as a display request, and any JSON value as the display records:
// the process lives and every request leaves the in-flight stack empty.
#include <PalvoDisplayService.h>
#include <android/log.h>
#include <palvo/DisplayRecords.h>

#include <cstdlib>
#include <cstring>

#include "../tests/quiet_adapter.h"

using aidl::vendor::torvane::hardware::palvodisplay2::PalvoDisplayService;

// Bad input logs one line each; quiet here.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  __android_log_set_minimum_priority(ANDROID_LOG_FATAL);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto service = ndk::SharedRefBase::make<PalvoDisplayService>(
      std::static_pointer_cast<palvo::DisplayAdapter>(std::make_shared<palvo::testing::QuietAdapter>()));
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string reply;
  (void)service->sendMessageWaitReply(text, &reply);
  if (service->inFlight() != 0) abort();

  Json::Value value;
  if (palvo::String2JsonValue(text, value)) {
    hdmi_diagnosis_info info;
    memset(&info, 0, sizeof info);
    palvo::Json2HdmiDiagnosisInfo(value, &info);
    palvo::DisplayModeInfo mode;
    palvo::Json2DisplayMode(value, mode);
    Json::Value out;
    palvo::HdmiDiagnosisInfo2Json(&info, out);
    (void)palvo::JsonValue2String(out);
  }
  return 0;
}
