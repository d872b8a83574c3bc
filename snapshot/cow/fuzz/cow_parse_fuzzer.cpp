// Header and operation-table parsing of arbitrary files, then the merge
// order checks and data reads of what was accepted.
#include <android-base/logging.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/mman.h>
#include <unistd.h>

#include <vector>

#include "snapshot/cow/cow_reader.h"

using torvane::snapshot::CowOpCompressionSize;
using torvane::snapshot::CowReader;

namespace {

// Return values are dropped: a refused merge order or a failed read is a normal outcome, and the
// walk goes on.
void Exercise(CowReader& reader) {
  reader.VerifyMergeOps();
  std::vector<uint8_t> buffer;
  int reads = 0;
  for (auto it = reader.GetOpIter(); !it->AtEnd() && reads < 16; it->Next()) {
    const auto* op = it->Get();
    const uint32_t unit = CowOpCompressionSize(op, reader.GetHeader().block_size);
    // The file's own block size and factor give the unit, so it is bounded before it sizes the
    // buffer: 4096 << 4 is read, 4096 << 5 is skipped. Skipped operations do not use up the 16
    // reads.
    if (unit == 0 || unit > 64 * 1024) continue;
    buffer.resize(unit);
    reader.ReadData(op, buffer.data(), buffer.size());
    reads++;
  }
  for (auto it = reader.GetRevMergeOpIter(); !it->AtEnd(); it->Next()) it->Get();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = [] {
    android::base::SetMinimumLogSeverity(android::base::FATAL);
    return true;
  }();
  (void)quiet;
  const int fd = memfd_create("cow", MFD_CLOEXEC);
  if (fd < 0) return 0;
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  for (bool merge : {false, true}) {
    CowReader reader(CowReader::kUserspaceMergeOrder, merge);
    if (reader.Parse(fd)) Exercise(reader);
  }
  CowReader resumed;
  // The last input byte serves as the label, so labels 0 to 255 can match.
  resumed.Parse(fd, size ? data[size - 1] : 0);
  close(fd);
  return 0;
}
