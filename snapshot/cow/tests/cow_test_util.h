// Shared helpers of the COW tests: temporary COW files and byte patches.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "snapshot/cow/cow_reader.h"
#include "snapshot/testing/cow_writer.h"

namespace torvane::snapshot::testing {

// A temporary file holding a COW image, open read-write.
class CowFile {
 public:
  // An unset or empty TMPDIR falls back to /tmp. mkstemp writes the final name into path_, which
  // Reopen and the destructor use later. If it fails, fd_ is -1 and Rewrite aborts.
  explicit CowFile(const std::string& bytes) {
    const char* tmp = getenv("TMPDIR");
    path_ = std::string(tmp && *tmp ? tmp : "/tmp") + "/cow_test.XXXXXX";
    fd_ = mkstemp(path_.data());
    Rewrite(bytes);
  }
  ~CowFile() {
    if (fd_ >= 0) close(fd_);
    unlink(path_.c_str());
  }
  CowFile(const CowFile&) = delete;
  CowFile& operator=(const CowFile&) = delete;

  // Truncating first keeps the tail of a longer old image from surviving. The loop carries on
  // after short writes.
  void Rewrite(const std::string& bytes) {
    if (ftruncate(fd_, 0) != 0) abort();
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
      if (n <= 0) abort();
      done += static_cast<size_t>(n);
    }
  }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  // Opens the file anew, so the result has its own file position and closes itself.
  android::base::unique_fd Reopen() const {
    return android::base::unique_fd(open(path_.c_str(), O_RDWR | O_CLOEXEC));
  }

 private:
  std::string path_;
  int fd_ = -1;
};

// The type of value sets how many bytes change. The caller must keep offset + sizeof(T) within the
// string.
template <typename T>
void Patch(std::string* bytes, uint64_t offset, const T& value) {
  memcpy(bytes->data() + offset, &value, sizeof(T));
}

template <typename T>
T PeekAt(const std::string& bytes, uint64_t offset) {
  T value;
  memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

}  // namespace torvane::snapshot::testing
