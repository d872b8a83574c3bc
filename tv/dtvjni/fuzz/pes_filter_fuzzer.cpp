// Any bytes, cut into any feeds, through the PES filter of one PID. The first
// three input bytes choose the PID and the chunk sizes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "pes_filter_table.h"

namespace {

void Deliver(void*, int, const uint8_t* pes, int length) {
  // Every delivered PES starts with its start code and reaches past the
  // length field; read it all, so the sanitizers see any overrun.
  if (length <= 5 || pes[0] != 0 || pes[1] != 0 || pes[2] != 1) abort();
  volatile uint8_t sum = 0;
  for (int i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + pes[i]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const int pid = ((data[0] & 0x1F) << 8) | data[1];
  const uint8_t chunking = data[2];
  data += 3;
  size -= 3;
  torvane::dtvjni::PesFilterTable table(&Deliver, nullptr);
  table.Create(pid);
  size_t step = 0;
  while (size > 0) {
    // Chunks of 1..376 bytes, varying with the position.
    size_t n = 1 + (static_cast<size_t>(chunking) * 7 + step * 31) % 376;
    if (n > size) n = size;
    table.Feed(pid, data, n);
    data += n;
    size -= n;
    ++step;
  }
  return 0;
}
