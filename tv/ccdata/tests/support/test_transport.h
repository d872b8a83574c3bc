// Transports for connection tests: a scripted one (queued reads, captured
// writes, failures) and one over a socketpair with real threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ccdataserver/ds_connection.h"

namespace ccdata::testing {

// A message as the wire carries it, decoded byte by byte (little-endian).
struct WireMessage {
  uint32_t magic;
  int32_t type;
  std::vector<uint8_t> payload;
  std::string text() const { return std::string(payload.begin(), payload.end()); }
};
std::vector<uint8_t> Header(int32_t type, int32_t len, uint32_t magic = 0x64617372);
std::vector<uint8_t> Control(const std::string& text, bool with_nul = true);
// Whole messages in bytes; *rest (when given) receives the bytes of an
// incomplete last message.
std::vector<WireMessage> Parse(const std::vector<uint8_t>& bytes, std::vector<uint8_t>* rest = nullptr);

// Scripted transport: reads take queued chunks (a chunk may be cut by the
// caller's count), an empty queue waits up to 10 ms and gives 0, Close()
// makes reads give -1. Writes are captured, or fail after FailWrites().
class ScriptedTransport {
 public:
  // Fills the connection's operations; the connection keeps a pointer to this.
  void Attach(ds_connection_s* conn);
  void Push(const std::vector<uint8_t>& bytes);
  void Close();
  void FailWrites(bool fail);
  void FailStart(int err) { start_error_ = err; }
  std::vector<uint8_t> Written() const;
  std::vector<WireMessage> Messages() const { return Parse(Written()); }
  bool queue_empty() const;
  int deinits() const { return deinits_; }

 private:
  static ScriptedTransport* Of(ds_connection_s* conn);
  static int Read(ds_connection_s* conn, void* buf, int count);
  static int Write(ds_connection_s* conn, const void* buf, int count);
  static int Start(ds_connection_s* conn);
  static void Deinit(ds_connection_s* conn);

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::vector<uint8_t>> reads_;
  bool closed_ = false;
  bool fail_writes_ = false;
  int start_error_ = 0;
  int deinits_ = 0;
  std::vector<uint8_t> written_;
};

// A connection over one end of a unix socketpair, with a reader and a writer
// thread running the core's intake and output; the test holds the other end.
struct SocketpairConnection {
  // Creates the pair and the connection and starts it in server (may be
  // null). False when something failed.
  bool Start(ds_server_s* server);
  ds_connection_s* conn = nullptr;
  int peer = -1;
  ~SocketpairConnection();
  // Reads whole messages from the peer end until pred holds or timeout.
  std::vector<WireMessage> ReadUntil(const std::function<bool(const std::vector<WireMessage>&)>& pred,
                                     std::chrono::milliseconds timeout);
  bool Send(const std::vector<uint8_t>& bytes);
  // Sends a control message and returns its response text ("" on time-out).
  std::string Command(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(5));

  std::vector<uint8_t> pending;
};

// A server record for tests: list lock and empty list, no operations.
void InitServer(ds_server_s* server);

}  // namespace ccdata::testing
