/*
 * Two locks split the work: mu_ guards the map, and each entry's feed_mu guards that filter's
 * reassembly state. Feed copies the entry's shared_ptr under mu_ and releases mu_ before parsing,
 * so a callback may call back into the table without a deadlock.
 */
#include "pes_filter_table.h"

namespace torvane::dtvjni {

struct PesFilterTable::Entry {
  Entry(int pid, QvPesCallback callback, void* user_data) : filter(pid, callback, user_data) {}
  ~Entry() { filter.release(); }

  std::mutex feed_mu;  // one feed at a time
  QvPesFilter filter;
};

int PesFilterTable::Create(int pid) {
  std::lock_guard<std::mutex> lock(mu_);
  if (filters_.count(pid) != 0) return kFilterExists;
  filters_.emplace(pid, std::make_shared<Entry>(pid, callback_, user_data_));
  return pid;
}

bool PesFilterTable::Destroy(int pid) {
  std::shared_ptr<Entry> removed;  // freed after the lock, or by a feed in progress
  std::lock_guard<std::mutex> lock(mu_);
  auto it = filters_.find(pid);
  if (it == filters_.end()) return false;
  removed = std::move(it->second);
  filters_.erase(it);
  return true;
}

bool PesFilterTable::Feed(int pid, const uint8_t* data, size_t length) {
  std::shared_ptr<Entry> entry;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = filters_.find(pid);
    if (it == filters_.end()) return false;
    entry = it->second;
  }
  // Declared after the local shared_ptr, so it unlocks first: feed_mu is released before the last
  // reference can free the entry that holds it.
  std::lock_guard<std::mutex> feeding(entry->feed_mu);
  entry->filter.extractPesDataFromTsPacket(pid, data, length);
  return true;
}

bool PesFilterTable::Contains(int pid) {
  std::lock_guard<std::mutex> lock(mu_);
  return filters_.count(pid) != 0;
}

}  // namespace torvane::dtvjni
