// QvPesFilter: reassembles the transport-stream packets of one PID into PES
// packets (ISO/IEC 13818-1) and hands each complete PES packet to a callback.
// Feeds may cut packets anywhere; a packet cut at the end of a feed is
// completed by the next one. Not thread-safe: one feeder at a time.
#pragma once

#include <cstddef>
#include <cstdint>

typedef void (*QvPesCallback)(void* user_data, int pid, const uint8_t* pes, int length);

struct QvPesFilterState;

class QvPesFilter {
 public:
  static constexpr int kTsPacketSize = 188;

  QvPesFilter(int pid, QvPesCallback callback, void* user_data);
  // Frees nothing: callers call release() first.
  ~QvPesFilter() {}
  QvPesFilter(const QvPesFilter&) = delete;
  QvPesFilter& operator=(const QvPesFilter&) = delete;

  // Feeds `length` bytes of the stream of `pid`; packets of other PIDs are
  // ignored. Complete PES packets reach the callback inside this call.
  void extractPesDataFromTsPacket(int pid, const uint8_t* data, size_t length);
  // Frees the PES buffer and the state; every later call does nothing.
  void release();

 private:
  void ts_packet(const uint8_t* packet);
  void ts_payload(bool unit_start, const uint8_t* payload, int length);
  void postPesData();
  // Out of sync; collected bytes of an unfinished PES are dropped.
  void lose_sync(const char* why);

  QvPesFilterState* mState;
};
