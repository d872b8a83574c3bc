/*
 * Builds transport-stream bytes bottom up: MakePes writes one PES, Packetize cuts it into pieces
 * and hands each to MakePacket, and Append joins the resulting 188-byte packets. The continuity
 * counter belongs to the caller, so successive Packetize calls with the same counter carry on its
 * sequence. MakePacket writes header fields as given without checking that they agree, which lets
 * a test produce inconsistent packets.
 */
#include "ts_builder.h"

#include <algorithm>
#include <cstring>

namespace torvane::dtvjni::testing {

Bytes MakePacket(const TsPacket& p) {
  Bytes packet(188, 0xFF);
  packet[0] = 0x47;
  packet[1] = static_cast<uint8_t>((p.transport_error ? 0x80 : 0) | (p.unit_start ? 0x40 : 0) |
                                   ((p.pid >> 8) & 0x1F));
  packet[2] = static_cast<uint8_t>(p.pid & 0xFF);
  // Bit 0 announces a payload and bit 1 an adaptation field, so 1 is payload only, 2 adaptation
  // only and 3 both.
  int control = (p.payload ? 1 : 0) | (p.adaptation_length >= 0 ? 2 : 0);
  packet[3] = static_cast<uint8_t>((p.scrambling << 6) | (control << 4) | (p.cc & 0x0F));
  size_t offset = 4;
  if (p.adaptation_length >= 0) {
    packet[4] = static_cast<uint8_t>(p.adaptation_length);
    if (p.adaptation_length > 0) packet[5] = 0x00;  // no flags; stuffing follows
    offset = 5 + static_cast<size_t>(p.adaptation_length);
  }
  // An adaptation length of 183 or more leaves no room for data; without this test the unsigned
  // subtraction below would wrap.
  if (offset < packet.size()) {
    size_t n = std::min(p.data.size(), packet.size() - offset);
    std::copy_n(p.data.begin(), n, packet.begin() + static_cast<long>(offset));
  }
  return packet;
}

Bytes MakePes(int es_bytes, int declared_length, uint8_t seed, uint8_t stream_id) {
  Bytes pes = {0x00, 0x00, 0x01, stream_id, 0, 0, 0x80, 0x00, 0x00};
  for (int i = 0; i < es_bytes; ++i) pes.push_back(static_cast<uint8_t>(seed + i));
  // The length excludes the six bytes up to and including the length field: 10 stream bytes make a
  // PES of 19 bytes and a length of 13. A declared 0 is written as 0.
  int length = declared_length >= 0 ? declared_length : static_cast<int>(pes.size()) - 6;
  pes[4] = static_cast<uint8_t>(length >> 8);
  pes[5] = static_cast<uint8_t>(length);
  return pes;
}

Bytes Packetize(int pid, const Bytes& pes, int* cc) {
  Bytes out;
  size_t pos = 0;
  bool first = true;
  // `first` makes an empty PES still yield one packet, all stuffing.
  while (pos < pes.size() || first) {
    TsPacket p;
    p.pid = pid;
    p.cc = *cc;
    *cc = (*cc + 1) & 0x0F;
    p.unit_start = first;
    size_t left = pes.size() - pos;
    // The length byte itself takes one of the 184 bytes: 10 bytes left give 173, and 4 + 1 + 173 +
    // 10 = 188. With 183 left the field is just its zero length byte.
    if (left < 184) p.adaptation_length = static_cast<int>(183 - left);
    size_t n = std::min<size_t>(left, 184);
    p.data.assign(pes.begin() + static_cast<long>(pos), pes.begin() + static_cast<long>(pos + n));
    Append(&out, MakePacket(p));
    pos += n;
    first = false;
  }
  return out;
}

void Append(Bytes* a, const Bytes& b) { a->insert(a->end(), b.begin(), b.end()); }

}  // namespace torvane::dtvjni::testing
