// Frames between processes: what one binder endpoint sends another over a
// unix stream socket. Little-endian, every field checked on arrival: bytes
// from another process are outside input.
//
//   header   u32 magic, u32 kind, u32 payload length, u32 descriptor count
//   payload  by kind:
//     call         u64 seq (0 one-way), u64 object, u32 code, u32 flags, parcel
//     reply        u64 seq, i32 status, u32 0, parcel
//     release      u64 object, u32 count, u32 0
//     grant        u64 seq, u64 object, i32 pid, u32 0
//     get-service  u64 seq, u32 length, name bytes
//   parcel   u32 data size, u32 object count, data, then per object
//            u32 offset, u32 kind, i32 owner pid, u32 0, u64 object id
//
// Binder objects travel as (owning process, object id); descriptors ride
// with the frame (SCM_RIGHTS), one per descriptor object, in offset order.
#pragma once

#include <android-base/unique_fd.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace torvane::binder {

constexpr uint32_t kFrameMagic = 0x31465654;  // "TVF1"
constexpr size_t kFrameHeaderSize = 16;
// Past this a frame is refused, as the kernel refuses a transaction larger
// than its buffer.
constexpr uint32_t kMaxFramePayload = 1u << 20;
constexpr uint32_t kMaxFrameFds = 250;  // below the kernel's SCM_MAX_FD

enum FrameKind : uint32_t {
  kFrameCall = 1,
  kFrameReply = 2,
  kFrameRelease = 3,
  kFrameGrant = 4,
  kFrameGetService = 5,
};

enum WireObjectKind : uint32_t {
  kWireBinder = 1,
  kWireNullBinder = 2,
  kWireFd = 3,
};

struct WireObject {
  uint32_t offset = 0;
  uint32_t kind = 0;
  pid_t owner = 0;
  uint64_t id = 0;
};
constexpr size_t kWireObjectSize = 24;

struct WireParcel {
  std::vector<uint8_t> data;
  std::vector<WireObject> objects;
};

struct Frame {
  uint32_t kind = 0;
  uint64_t seq = 0;
  uint64_t object = 0;  // call target, released or granted object
  uint32_t code = 0;
  uint32_t flags = 0;
  int32_t status = 0;
  uint32_t count = 0;  // release
  pid_t pid = 0;       // grant: the process given a reference
  std::string name;    // get-service
  WireParcel parcel;   // call, reply
  std::vector<android::base::unique_fd> fds;
};

// Header and payload of `frame` (its fds travel beside them).
std::vector<uint8_t> EncodeFrame(const Frame& frame);

// Checks a payload of `kind` with `fd_count` descriptors and decodes it
// into `frame` (fds not touched). On failure `why` says what is wrong.
bool ParseFrame(uint32_t kind, const uint8_t* payload, size_t size, size_t fd_count, Frame* frame,
                std::string* why);

// Reads one frame: 1 on success, 0 on an orderly end before a frame, -1 on a
// failed read or a malformed frame (`why` says which).
int ReadFrame(int fd, Frame* frame, std::string* why);

// Writes a whole encoded frame with its descriptors; false with `why`
// (empty when the peer is simply gone).
bool WriteFrame(int fd, const std::vector<uint8_t>& bytes, const std::vector<int>& fds, std::string* why);

}  // namespace torvane::binder
