// The DTV client library (libmorvelink) as the DTV JNI bridge uses it: a
// client of the DTV server that forwards text requests, passes the server's
// notifications to one listener on threads of its own, and describes the
// server's transport-stream byte queue.
//
// Our reading of the library's interface, written from what the bridge
// needs; the maker's header is the reference to check it against.
#pragma once

#include <aidl/android/hardware/common/fmq/MQDescriptor.h>
#include <aidl/android/hardware/common/fmq/SynchronizedReadWrite.h>
#include <utils/RefBase.h>
#include <utils/StrongPointer.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// How a client reaches the DTV server.
typedef enum {
  DTVKIT_CONNECT_DEFAULT = 0,
} connect_type_t;

// One notification of the DTV server.
struct parcel_s {
  int32_t msgType = 0;                  // 0 a DVB event, 1 a subtitle message
  std::vector<int32_t> bodyInt;         // the integer list
  std::vector<std::string> bodyString;  // the string list
  int mem_fd = -1;                      // shared memory of a subtitle region, owned by the library
  int64_t mem_size = 0;                 // its size in bytes
};

class DTVKitListener : public virtual android::RefBase {
 public:
  virtual void notify(const parcel_s& parcel) = 0;
  virtual void notifyServerState(int state) = 0;
  virtual ~DTVKitListener() {}
};

class DTVKitAidlClient : public android::RefBase {
 public:
  using QueueDescriptor = aidl::android::hardware::common::fmq::MQDescriptor<
      int8_t, aidl::android::hardware::common::fmq::SynchronizedReadWrite>;

  // A client connected to the DTV server, or null when it cannot be reached.
  static android::sp<DTVKitAidlClient> connect(connect_type_t type);

  // The listener of this client's notifications; the library keeps the
  // shared pointer for as long as it may call the listener.
  void setListener(const std::shared_ptr<DTVKitListener>& listener);
  // The server's answer to a text command with its argument text.
  std::string request(const std::string& resource, const std::string& json);
  // Fills the descriptor of the server's transport-stream queue (bytes; one
  // 188-byte packet per write, event bit 1 after writing, bit 2 after
  // reading). 0, or -1 when the server has none.
  int getQueue(QueueDescriptor* desc);

  ~DTVKitAidlClient() override;
};
