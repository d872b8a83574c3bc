// Transport-stream fixtures written from ISO/IEC 13818-1: single packets with
// every header field under the test's control, PES packets, and a muxer-like
// packetiser that pads the last packet of a PES with adaptation stuffing.
#pragma once

#include <cstdint>
#include <vector>

namespace torvane::dtvjni::testing {

using Bytes = std::vector<uint8_t>;

struct TsPacket {
  int pid = 0x100;
  int cc = 0;
  bool unit_start = false;
  bool transport_error = false;
  int scrambling = 0;
  // Adaptation field length, or -1 for none.
  int adaptation_length = -1;
  bool payload = true;
  // Payload bytes; the rest of the packet is filled with 0xFF.
  Bytes data;
};

// One 188-byte packet.
Bytes MakePacket(const TsPacket& p);

// A PES packet of stream `stream_id` with a 3-byte optional header and
// `es_bytes` elementary-stream bytes (a counting pattern from `seed`).
// `declared_length` -1 writes the true PES_packet_length, otherwise that value.
Bytes MakePes(int es_bytes, int declared_length = -1, uint8_t seed = 0, uint8_t stream_id = 0xC0);

// Splits `pes` into packets of `pid`, counters from *cc on; the last packet
// is padded with adaptation-field stuffing so the payload ends with the PES.
Bytes Packetize(int pid, const Bytes& pes, int* cc);

// Appends b to a.
void Append(Bytes* a, const Bytes& b);

}  // namespace torvane::dtvjni::testing
