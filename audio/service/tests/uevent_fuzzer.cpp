// The listener's field walk and the AI label parse on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "KavriSoundEffectSetting.h"
#include "KavriSoundUEvent.h"

namespace {
int Parse(void* /*context*/, const std::string& message) {
  int label = KavriSoundEffectSetting::AiRcLabel::ueventMsgToAiLabel(message);
  KavriSoundEffectSetting::AiRcLabel::toString(label & 0xFF);
  return KavriSoundEffectSetting::AiRcLabel::toSoundMode(label & 0xFF);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size >= KavriSoundUEvent::kMaxMessage) return 0;  // dropped before the walk
  std::vector<char> buffer(data, data + size);
  buffer.resize(size + 2);
  KavriSoundUEvent::dispatchFields(buffer.data(), size, Parse, nullptr);
  return 0;
}
