// The DTV server behind the stand-in of the DTV client library, for tests and
// demonstrations: it lives in the client's process and is steered from there.
#pragma once

#include <DTVKitAidlClient.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace torvane::dtvkit {

// While false, DTVKitAidlClient::connect gives null. True at start.
void SetReachable(bool reachable);

// The answer to every later request of `resource` (otherwise "").
void SetAnswer(const std::string& resource, const std::string& answer);
// Every request so far, as (resource, argument), in order.
std::vector<std::pair<std::string, std::string>> Requests();

// The library lets go of every listener it keeps, as a client library
// may when it shuts down.
void ForgetListeners();

// Queues a notification for every connected client's listener; the server's
// own thread delivers them one at a time, in order. The server owns
// parcel.mem_fd and closes it after the delivery.
void Notify(parcel_s parcel);
void NotifyServerState(int state);
// Runs `fn` on the notification thread, after what is queued before it.
void RunOnNotifyThread(std::function<void()> fn);
// Waits until everything queued is delivered; false on time-out.
bool WaitIdle(std::chrono::milliseconds timeout);

// Shared memory holding `size` bytes copied from `data` (size may exceed
// the bytes given: the rest is zero); -1 on failure.
int MakeSharedMemory(const void* data, size_t given, size_t size);

// The transport-stream queue of `bytes` bytes, with or without its
// event-flag word; replaces an earlier one.
bool CreateQueue(size_t bytes, bool event_flag_word = true);
// Later getQueue calls fill a descriptor that cannot be mapped.
void BreakQueueDescriptor(bool broken);
// Writes whole 188-byte packets, each a blocking write that wakes bit 1 and
// waits for bit 2 while the queue is full; false on time-out.
bool WritePackets(const uint8_t* data, size_t length, std::chrono::milliseconds timeout);
size_t QueueAvailableToRead();
int GetQueueCalls();

}  // namespace torvane::dtvkit
