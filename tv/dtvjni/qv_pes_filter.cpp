// Turns arbitrary slices of a byte stream into PES packets. extractPesDataFromTsPacket cuts the
// bytes into 188-byte packets, ts_packet checks PID, counter and sync, and ts_payload gathers
// payloads in a growing buffer. postPesData hands that buffer to the callback, which must not keep
// the pointer because the buffer is reused. All state sits in one zeroed struct; a null mState
// means a failed allocation or a released filter, and feeds then return at once.
#define LOG_TAG "QvPesFilter"

#include "qv_pes_filter.h"

#include <log/log.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

struct QvPesFilterState {
  int32_t pid;
  int32_t current_pid;
  int32_t last_cc;  // -1 until the first packet with payload
  int32_t in_sync;
  uint8_t* pes;
  int32_t pes_length;
  int32_t pes_capacity;
  uint8_t partial[QvPesFilter::kTsPacketSize];
  int32_t partial_length;
  QvPesCallback callback;
  void* user_data;
  // The last packet repeated the one before it (a duplicate may be sent
  // once, ISO/IEC 13818-1 2.4.3.3).
  int32_t last_was_duplicate;
};

namespace {

int PacketPid(const uint8_t* packet) { return ((packet[1] & 0x1F) << 8) | packet[2]; }

}  // namespace

QvPesFilter::QvPesFilter(int pid, QvPesCallback callback, void* user_data)
    : mState(static_cast<QvPesFilterState*>(calloc(1, sizeof(QvPesFilterState)))) {
  if (mState == nullptr) {
    ALOGE("PES filter of PID %d: no memory for its state", pid);
    return;
  }
  mState->pid = pid;
  mState->current_pid = pid;
  // 0 is a valid counter value, so the zero from calloc cannot stand for "no packet yet".
  mState->last_cc = -1;
  mState->callback = callback;
  mState->user_data = user_data;
}

void QvPesFilter::release() {
  if (mState == nullptr) return;
  free(mState->pes);
  free(mState);
  mState = nullptr;
}

void QvPesFilter::extractPesDataFromTsPacket(int pid, const uint8_t* data, size_t length) {
  if (data == nullptr || length == 0 || mState == nullptr) return;
  QvPesFilterState* s = mState;
  s->current_pid = pid;
  if (s->partial_length > 0) {
    // With 100 bytes kept, a feed of 300 gives 88 here and leaves 212 for the loop below.
    size_t take = std::min(static_cast<size_t>(kTsPacketSize - s->partial_length), length);
    memcpy(s->partial + s->partial_length, data, take);
    s->partial_length += static_cast<int32_t>(take);
    data += take;
    length -= take;
    if (s->partial_length < kTsPacketSize) return;
    s->partial_length = 0;
    ts_packet(s->partial);
  }
  while (length > 0) {
    // Hunts for the sync byte one byte at a time. A short tail is saved only after a match, so
    // partial begins with 0x47.
    if (data[0] != 0x47) {
      ++data;
      --length;
      continue;
    }
    if (length < static_cast<size_t>(kTsPacketSize)) {
      memcpy(s->partial, data, length);
      s->partial_length = static_cast<int32_t>(length);
      return;
    }
    ts_packet(data);
    data += kTsPacketSize;
    length -= kTsPacketSize;
  }
}

void QvPesFilter::lose_sync(const char* why) {
  QvPesFilterState* s = mState;
  s->in_sync = 0;
  if (s->pes_length > 0) {
    ALOGE("PID %d: %d bytes of an unfinished PES dropped (%s)", s->pid, s->pes_length, why);
    s->pes_length = 0;
  }
}

void QvPesFilter::ts_packet(const uint8_t* packet) {
  QvPesFilterState* s = mState;
  // Compared with the PID of this feed; the callback reports the one given at construction.
  if (PacketPid(packet) != s->current_pid) return;
  const bool unit_start = (packet[1] & 0x40) != 0;
  const bool has_payload = (packet[3] & 0x10) != 0;
  // The counter counts packets with payload only; adaptation-only packets
  // neither advance nor break it.
  if (has_payload) {
    const int cc = packet[3] & 0x0F;
    const int previous = s->last_cc;
    // Only the first repeat is skipped. A second one falls through and, not being previous + 1,
    // counts as a discontinuity.
    if (previous >= 0 && cc == previous && !s->last_was_duplicate) {
      s->last_was_duplicate = 1;
      return;  // a duplicate: its payload is already collected
    }
    s->last_was_duplicate = 0;
    s->last_cc = cc;
    // The counter wraps at 16: after 15 comes (15 + 1) & 0x0F = 0.
    if (previous >= 0 && cc != ((previous + 1) & 0x0F)) {
      ALOGE("CC discontinuity");
      lose_sync("CC discontinuity");
    }
    // Set after the gap check, so a packet that follows a gap but starts a unit regains sync at
    // once.
    if (unit_start) s->in_sync = 1;
  }
  if ((packet[1] & 0x80) != 0 || (packet[3] & 0xC0) != 0) {
    lose_sync((packet[1] & 0x80) != 0 ? "transport error" : "scrambled");
  }
  if (!s->in_sync || !has_payload) return;
  int offset = 4;
  if ((packet[3] & 0x20) != 0) {
    const int adaptation_length = packet[4];
    // At 182 the offset is 187, which leaves one payload byte; anything longer leaves none.
    if (adaptation_length > 182) return;
    offset = 5 + adaptation_length;
  }
  ts_payload(unit_start, packet + offset, kTsPacketSize - offset);
}

void QvPesFilter::ts_payload(bool unit_start, const uint8_t* payload, int length) {
  QvPesFilterState* s = mState;
  if (unit_start) {
    // A PES with declared length 0 has no end of its own, so the next unit start delivers it.
    postPesData();
    s->pes_length = 0;
  }
  const int64_t needed = static_cast<int64_t>(s->pes_length) + length;
  if (needed > s->pes_capacity) {
    // Doubling keeps reallocations rare: full 184-byte payloads grow the buffer to 184, 368, then
    // 736 bytes.
    const int64_t grown =
        std::min<int64_t>(std::max<int64_t>(needed, 2 * static_cast<int64_t>(s->pes_capacity)), INT32_MAX);
    uint8_t* pes =
        needed <= INT32_MAX ? static_cast<uint8_t*>(realloc(s->pes, static_cast<size_t>(grown))) : nullptr;
    // A failed realloc leaves the old block valid and still owned by the state, so only the
    // collected bytes are given up.
    if (pes == nullptr) {
      ALOGE("PID %d: PES buffer cannot grow to %lld bytes, PES of %d bytes dropped", s->pid,
            static_cast<long long>(needed), s->pes_length);
      s->pes_length = 0;
      s->in_sync = 0;
      return;
    }
    s->pes = pes;
    s->pes_capacity = static_cast<int32_t>(grown);
  }
  memcpy(s->pes + s->pes_length, payload, static_cast<size_t>(length));
  s->pes_length += length;
  if (s->pes_length >= 6) {
    // The declared length excludes the first 6 bytes: 0x00 0x14 means 20, complete at 26 bytes.
    const int declared = (s->pes[4] << 8) | s->pes[5];
    if (declared != 0 && s->pes_length >= declared + 6) {
      postPesData();
      s->pes_length = 0;
      // Payload after the end is ignored until a new unit starts.
      s->in_sync = 0;
    }
  }
}

void QvPesFilter::postPesData() {
  ALOGD("[%s/%d]", "postPesData", 22);
  QvPesFilterState* s = mState;
  if (s == nullptr || s->pes_length == 0) return;
  if (s->pes_length <= 5) {
    ALOGE("PES is too short");
    return;
  }
  if (s->pes[0] != 0x00 || s->pes[1] != 0x00 || s->pes[2] != 0x01) {
    ALOGE("PES is not start with 00 00 01");
    return;
  }
  s->callback(s->user_data, s->pid, s->pes, s->pes_length);
}
