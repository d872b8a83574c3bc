// What the device types share with the reader registry.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ccdataserver/ds_reader.h"

namespace ds {

struct Piece {
  const void* bytes;
  size_t size;
};

// Waits up to timeout_ms for the device or the stop descriptor: 1 when the
// device has input (or an error to read), else 0.
int WaitDevice(ds_reader_s* r, int timeout_ms);
bool Running(const ds_reader_s* r);
// Hands one unit (its pieces in order) to every attached connection: waiting
// entries join first, then each entry gets its data callbacks and one ready
// callback. log_fn, when set, names the caller in a "userdata: %zd+%d" line
// per connection.
void Deliver(ds_reader_s* r, const Piece* pieces, int count, bool block, const char* log_fn);
// Anonymous memory the drivers can address with 32 bits; null on failure.
void* MapBelow4G(size_t size);
uint32_t Address32(const void* p);

}  // namespace ds
