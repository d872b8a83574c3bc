// Feeds arbitrary client bytes, cut into arbitrary reads, to the message
// intake over the scripted transport.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ccdataserver/ds_connection.h"
#include "test_transport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ccdata::testing::ScriptedTransport t;
  ds_connection_s* conn = ds_connection_create();
  t.Attach(conn);
  conn->start = nullptr;
  __atomic_store_n(&conn->active, 1, __ATOMIC_RELEASE);
  // The first byte of each piece gives its length.
  size_t pos = 0;
  while (pos < size) {
    size_t n = 1 + data[pos] % 64;
    ++pos;
    if (n > size - pos) n = size - pos;
    t.Push(std::vector<uint8_t>(data + pos, data + pos + n));
    pos += n;
  }
  t.Close();
  for (int i = 0; i < 10000; ++i) {
    if (ds_connection_manage_data_in(conn) == DS_ERR_CLOSED) break;
  }
  ds_connection_cleanup(conn);
  ds_connection_stop(conn);
  return 0;
}
