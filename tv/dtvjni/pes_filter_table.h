// The PES filters of the bridge, one per PID. Java threads create and
// destroy filters while the listener thread feeds them: feeds run without
// the table's lock, and a destroy (from any thread, also from the filter's
// own callback inside a feed) removes the entry at once; the filter itself
// is freed when a feed in progress ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "qv_pes_filter.h"

namespace torvane::dtvjni {

class PesFilterTable {
 public:
  // What Create returns when the PID already has a filter.
  static constexpr int kFilterExists = 0xffff;

  PesFilterTable(QvPesCallback callback, void* user_data) : callback_(callback), user_data_(user_data) {}
  PesFilterTable(const PesFilterTable&) = delete;
  PesFilterTable& operator=(const PesFilterTable&) = delete;

  // A filter for `pid` delivering to the table's callback: `pid`, or
  // kFilterExists (nothing changes then).
  int Create(int pid);
  // Removes the filter of `pid`; false when there is none.
  bool Destroy(int pid);
  // Feeds bytes of `pid`'s stream to its filter; false when it has none.
  bool Feed(int pid, const uint8_t* data, size_t length);
  bool Contains(int pid);

 private:
  struct Entry;

  const QvPesCallback callback_;
  void* const user_data_;
  std::mutex mu_;
  std::map<int, std::shared_ptr<Entry>> filters_;
};

}  // namespace torvane::dtvjni
