// Passes effect parameters between their AIDL form and a legacy effect reached through mEffect. A
// set turns the parameter into a work record and sends it with EFFECT_CMD_SET_PARAM; a get sends a
// request record, lets the effect fill a second record and converts that one back. Both build the
// request with ConvertToWorkRecord and hand its status on when it fails. Each call owns its
// buffers, so mEffect must be set before either direction works.
#define LOG_TAG "TvnEffectParam"

#include <log/log.h>
#include <media/effect_param_conversion.h>
#include <tvneffect/effect_param_to_hal.h>
#include <tvneffect/legacy_effect.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "work_records.h"

namespace torvane::effect {

namespace {

using ::android::effect::EffectParamReader;
using Parameter = TvnEffectParamConverter::Parameter;

// Copies bytes because data plus offset need not be aligned for an int32_t. The caller must make
// sure four bytes exist at offset.
int32_t Int32At(const effect_param_t* param, uint32_t offset) {
  int32_t v = 0;
  std::memcpy(&v, param->data + offset, sizeof(v));
  return v;
}

}  // namespace

int TvnEffectParamConverter::setParametersToLegacyEffect(const Parameter& param) {
  if (!mEffect) {
    ALOGE("Invalid legacy effect handle");
    return -22;
  }
  int status = 0;
  Malloced<void> buffer = ConvertToWorkRecord(param, kSetBufferSize, kSetValueRoom, LOG_TAG,
                                              "Failed to allocate effect parameter",
                                              "Failed to convert AIDL parameter to legacy format", &status);
  if (!buffer) return status;
  auto* record = static_cast<effect_param_t*>(buffer.get());
  // Two results come back: ret tells whether the command itself went through, replyStatus carries
  // the effect's own verdict, which is returned once ret is zero.
  int32_t replyStatus = 0;
  uint32_t replySize = sizeof(replyStatus);
  int ret = mEffect->command(EFFECT_CMD_SET_PARAM, tvneffect::EffectParamSize(record->psize, record->vsize),
                             record, &replySize, &replyStatus);
  if (ret != 0) {
    ALOGE("%s() command: EFFECT_CMD_SET_PARAM fail!, ret:%d", "setParametersToLegacyEffect", ret);
    return ret;
  }
  dumpEffectParam(record, "SetParam Request");
  return replyStatus;
}

int TvnEffectParamConverter::getParametersFromLegacyEffect(const Parameter& request, Parameter* out) {
  if (!mEffect || out == nullptr) {
    ALOGE("Invalid legacy effect handle");
    return -22;
  }
  int status = 0;
  Malloced<void> inputBuffer = ConvertToWorkRecord(request, kGetBufferSize, kGetValueRoom, LOG_TAG,
                                                   "Failed to allocate input parameter",
                                                   "Failed to convert input AIDL parameter", &status);
  if (!inputBuffer) return status;
  auto* input = static_cast<effect_param_t*>(inputBuffer.get());
  Malloced<void> replyBuffer(std::malloc(kGetBufferSize));
  if (!replyBuffer) {
    ALOGE("Failed to allocate output parameter");
    return -12;
  }
  effect_param_t* reply = Prepare(replyBuffer.get(), kGetBufferSize, kGetValueRoom);
  // The room announced for the reply: psize 8 and vsize 4 give 24 + 8 + 4 = 36. A sum above
  // kGetBufferSize would promise more than was allocated, so it is refused before the command.
  uint32_t replySize = 24 + tvneffect::pad4(input->psize) + input->vsize;
  if (replySize > kGetBufferSize) {
    ALOGE("%s: reply of %u bytes exceeds %zu", "getParametersFromLegacyEffect", replySize, kGetBufferSize);
    return -22;
  }
  dumpEffectParam(input, "GetParam Input");
  // The command size ends after the psize key bytes, because a get request carries no value.
  int ret = mEffect->command(EFFECT_CMD_GET_PARAM, tvneffect::kEffectParamHeaderSize + input->psize, input,
                             &replySize, reply);
  if (ret != 0) {
    ALOGE("EFFECT_CMD_GET_PARAM failed, ret: %d", ret);
    return -22;
  }
  // The reply is read only within the bytes the effect says it wrote, and
  // within the reply record.
  EffectParamReader reader(*reply, replySize <= kGetBufferSize ? replySize : 0);
  // The effect receives replySize by pointer and may have changed it since the check above, so it
  // is tested again.
  if (replySize > kGetBufferSize || !reader.valid()) {
    ALOGE("Failed to convert output parameter to AIDL");
    return -22;
  }
  dumpEffectParam(reply, "GetParam Output");
  // Converting into a local keeps *out untouched on every failure.
  Parameter converted;
  if (::android::effect::legacy2aidl_EffectParameterReader_Parameter(reader, &converted) != ::android::OK) {
    ALOGE("Failed to convert output parameter to AIDL");
    return -22;
  }
  *out = std::move(converted);
  return 0;
}

Parameter TvnEffectParamConverter::createParameterFromId(const Parameter::Id& id) {
  return ParameterFromVendorId(id, LOG_TAG);
}

void TvnEffectParamConverter::dumpEffectParam(const effect_param_t* param, const char* label) {
  ALOGD("%s: %s", "dumpEffectParam", label);
  if (param == nullptr) return;
  ALOGD("%s: status:%d, psize:%d (padded:%d), vsize:%d, total:%d", label, param->status,
        static_cast<int>(param->psize), static_cast<int>(tvneffect::pad4(param->psize)),
        static_cast<int>(param->vsize),
        static_cast<int>(tvneffect::EffectParamSize(param->psize, param->vsize)));
  ALOGD("%s: Param_p0:%d", label, Int32At(param, 0));
  if (param->psize >= 8) ALOGD("%s: Param_p1:%d", label, Int32At(param, 4));
  // The value follows the padded key: with psize 8 it is read at offset 8.
  if (param->vsize >= 4) ALOGD("%s: Param_v0:%d", label, Int32At(param, tvneffect::pad4(param->psize)));
}

}  // namespace torvane::effect
