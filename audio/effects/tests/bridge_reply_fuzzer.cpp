// Fuzzes the audio HAL's replies to the bridge's reads: any text comes back
// through the HAL model's scripted reply and must be refused or read within
// its decoded bytes.
#include <torvane/audio/hal_model.h>
#include <tvneffect/effect_param_to_hal.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "effect_records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace torvane::effect;
  using namespace torvane::effect::testing;
  static const Parameter request =
      TvnEffectParamToHal().createParameterFromId(VendorId(Record(Int32(0), {}, 0, 4, 4)));
  torvane::audio::hal::scriptNextReply("effect_dap", std::string(reinterpret_cast<const char*>(data), size));
  Parameter answer;
  int rc = TvnEffectParamToHal().getParametersFromLegacyEffect(tvneffect::TVN_EFFECT_DAP, request, &answer);
  if (rc == 0 && RecordOf(answer.get<Parameter::specific>()).size() < 12) __builtin_trap();
  if (torvane::audio::hal::log().size() > 1000) torvane::audio::hal::reset();
  return 0;
}
