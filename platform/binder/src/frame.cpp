// Frame encoding, checking and socket I/O.
#include "frame.h"

#include <errno.h>
#include <sys/socket.h>

#include <cstring>

#include "binder_internal.h"

namespace torvane::binder {

namespace {

// Turns frames into bytes and back, and moves them with their descriptors over a stream socket.
// EncodeFrame builds the header and payload that WriteFrame sends; ReadFrame collects a whole
// frame, checks the header's limits and hands the payload to ParseFrame. The encoding and parsing
// switches mirror each other field by field, so a change to one needs the same change in the
// other. Descriptors travel beside the bytes, and their number has to agree in the header, in the
// parcel's objects and in what arrived.
class Writer {
 public:
  explicit Writer(std::vector<uint8_t>* out) : out_(out) {}
  // The width of T is the width on the wire, in the machine's own byte order, which is why sizes
  // are cast to uint32_t before they come here. memcpy is used because fields may land at
  // unaligned positions.
  template <typename T>
  void Put(T v) {
    size_t at = out_->size();
    out_->resize(at + sizeof v);
    std::memcpy(out_->data() + at, &v, sizeof v);
  }
  void Bytes(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    out_->insert(out_->end(), b, b + n);
  }

 private:
  std::vector<uint8_t>* out_;
};

// Bounds-checked reads; once short, every read fails.
class Reader {
 public:
  Reader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  template <typename T>
  bool Get(T* v) {
    // at_ never passes n_, so the subtraction cannot wrap, whereas adding a large size to at_
    // could.
    if (n_ - at_ < sizeof *v) return false;
    std::memcpy(v, p_ + at_, sizeof *v);
    at_ += sizeof *v;
    return true;
  }
  // Hands out a pointer into the payload rather than a copy, so it is good only as long as the
  // payload buffer is.
  bool Bytes(size_t n, const uint8_t** out) {
    if (n_ - at_ < n) return false;
    *out = p_ + at_;
    at_ += n;
    return true;
  }
  bool done() const { return at_ == n_; }

 private:
  const uint8_t* p_;
  size_t n_;
  size_t at_ = 0;
};

bool Fail(std::string* why, const std::string& what) {
  *why = what;
  return false;
}

bool ParseParcel(Reader* r, size_t fd_count, WireParcel* parcel, std::string* why) {
  uint32_t size = 0, count = 0;
  if (!r->Get(&size) || !r->Get(&count)) return Fail(why, "short parcel header");
  const uint8_t* data;
  if (!r->Bytes(size, &data)) return Fail(why, "parcel data past the frame");
  // Each object covers its own kObjectSize bytes of data, so 40 bytes can hold at most 2. Checking
  // this first keeps a false count from causing a huge allocation in the resize below.
  if (count > size / kObjectSize) return Fail(why, "more objects than the data holds");
  parcel->data.assign(data, data + size);
  parcel->objects.resize(count);
  size_t fds = 0;
  uint64_t next_free = 0;  // objects in offset order, never overlapping
  for (WireObject& o : parcel->objects) {
    uint32_t reserved;
    if (!r->Get(&o.offset) || !r->Get(&o.kind) || !r->Get(&o.owner) || !r->Get(&reserved) || !r->Get(&o.id)) {
      return Fail(why, "short object table");
    }
    // The end is computed in 64 bits so that an offset near the top of the range cannot wrap.
    // After an object at 0, next_free is 16: an object at 12 is refused, and one at 20 needs a
    // size of at least 36.
    if (o.offset < next_free || o.offset % 4 != 0 || uint64_t{o.offset} + kObjectSize > size) {
      return Fail(why, "object at offset " + std::to_string(o.offset) + " out of place");
    }
    next_free = uint64_t{o.offset} + kObjectSize;
    // The table entry and the record inside the data must agree on what the object is, or a reader
    // of the data would take it for something else.
    uint32_t record;
    std::memcpy(&record, data + o.offset, sizeof record);
    switch (o.kind) {
      case kWireBinder:
        // A null binder needs neither owner nor id, but both kinds must lie over a binder record,
        // hence the fallthrough.
        if (o.owner <= 0 || o.id == 0) return Fail(why, "binder object without owner or id");
        [[fallthrough]];
      case kWireNullBinder:
        if (record != kObjectBinder && record != kObjectHandle)
          return Fail(why, "binder object over other data");
        break;
      case kWireFd:
        if (record != kObjectFd) return Fail(why, "descriptor object over other data");
        ++fds;
        break;
      default:
        return Fail(why, "unknown object kind " + std::to_string(o.kind));
    }
  }
  if (fds != fd_count) {
    return Fail(why,
                std::to_string(fd_count) + " descriptors for " + std::to_string(fds) + " descriptor objects");
  }
  return true;
}

// The object table follows the data, and the zero word before each id is one ParseParcel reads and
// ignores.
void PutParcel(Writer* w, const WireParcel& p) {
  w->Put(static_cast<uint32_t>(p.data.size()));
  w->Put(static_cast<uint32_t>(p.objects.size()));
  w->Bytes(p.data.data(), p.data.size());
  for (const WireObject& o : p.objects) {
    w->Put(o.offset);
    w->Put(o.kind);
    w->Put(o.owner);
    w->Put(uint32_t{0});
    w->Put(o.id);
  }
}

// Reads exactly n bytes, collecting descriptors that arrive with them.
// 1, 0 on end of stream before any byte, -1 on error.
int ReadFull(int fd, void* buf, size_t n, std::vector<android::base::unique_fd>* fds, std::string* why) {
  size_t got = 0;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFrameFds)];
  while (got < n) {
    iovec iov{static_cast<uint8_t*>(buf) + got, n - got};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    // recvmsg overwrites this with the length it received, so it is set again for each call.
    msg.msg_controllen = sizeof control;
    // Close-on-exec is set as the descriptors arrive, leaving no moment in which another thread's
    // fork and exec could inherit them.
    ssize_t r = recvmsg(fd, &msg, MSG_CMSG_CLOEXEC);
    if (r < 0 && errno == EINTR) continue;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); r >= 0 && c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
      size_t k = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (size_t i = 0; i < k; ++i) {
        int received;
        std::memcpy(&received, CMSG_DATA(c) + i * sizeof(int), sizeof received);
        // Ownership is taken before the error checks below, so that a failed read still closes the
        // descriptors that came with it.
        fds->emplace_back(received);
      }
    }
    if (r < 0 && errno == ECONNRESET && got == 0) return 0;  // a killed peer's end
    if (r < 0) {
      *why = std::string("read failed: ") + strerror(errno);
      return -1;
    }
    if (msg.msg_flags & MSG_CTRUNC) {
      *why = "descriptors were lost on the way";
      return -1;
    }
    if (r == 0) {
      if (got == 0) return 0;
      *why = "connection closed inside a frame";
      return -1;
    }
    got += static_cast<size_t>(r);
  }
  return 1;
}

}  // namespace

std::vector<uint8_t> EncodeFrame(const Frame& f) {
  std::vector<uint8_t> out;
  Writer w(&out);
  w.Put(kFrameMagic);
  w.Put(f.kind);
  w.Put(uint32_t{0});  // length, set below
  uint32_t fds = 0;
  // Counted from the parcel's objects, not from f.fds; the list later given to WriteFrame must
  // have this many entries, or the receiver refuses the frame.
  for (const WireObject& o : f.parcel.objects) fds += o.kind == kWireFd;
  w.Put(fds);
  switch (f.kind) {
    case kFrameCall:
      w.Put(f.seq);
      w.Put(f.object);
      w.Put(f.code);
      w.Put(f.flags);
      PutParcel(&w, f.parcel);
      break;
    case kFrameReply:
      w.Put(f.seq);
      w.Put(f.status);
      w.Put(uint32_t{0});
      PutParcel(&w, f.parcel);
      break;
    case kFrameRelease:
      w.Put(f.object);
      w.Put(f.count);
      w.Put(uint32_t{0});
      break;
    case kFrameGrant:
      w.Put(f.seq);
      w.Put(f.object);
      w.Put(f.pid);
      w.Put(uint32_t{0});
      break;
    case kFrameGetService:
      w.Put(f.seq);
      w.Put(static_cast<uint32_t>(f.name.size()));
      w.Bytes(f.name.data(), f.name.size());
      break;
    default:
      break;
  }
  uint32_t length = static_cast<uint32_t>(out.size() - kFrameHeaderSize);
  // Byte 8 is the length field, after the 4-byte magic and kind. It counts only what follows the
  // header.
  std::memcpy(out.data() + 8, &length, sizeof length);
  return out;
}

// On failure f may be partly filled. The descriptors themselves are not touched here, only their
// count is checked.
bool ParseFrame(uint32_t kind, const uint8_t* payload, size_t size, size_t fd_count, Frame* f,
                std::string* why) {
  Reader r(payload, size);
  f->kind = kind;
  uint32_t reserved = 0;
  bool ok = false;
  bool has_parcel = kind == kFrameCall || kind == kFrameReply;
  if (!has_parcel && fd_count != 0) return Fail(why, "descriptors on a frame that carries none");
  switch (kind) {
    case kFrameCall:
      ok = r.Get(&f->seq) && r.Get(&f->object) && r.Get(&f->code) && r.Get(&f->flags);
      break;
    case kFrameReply:
      ok = r.Get(&f->seq) && r.Get(&f->status) && r.Get(&reserved);
      break;
    case kFrameRelease:
      ok = r.Get(&f->object) && r.Get(&f->count) && r.Get(&reserved);
      break;
    case kFrameGrant:
      ok = r.Get(&f->seq) && r.Get(&f->object) && r.Get(&f->pid) && r.Get(&reserved);
      break;
    case kFrameGetService: {
      uint32_t n = 0;
      const uint8_t* name;
      ok = r.Get(&f->seq) && r.Get(&n) && r.Bytes(n, &name);
      if (ok) f->name.assign(reinterpret_cast<const char*>(name), n);
      break;
    }
    default:
      return Fail(why, "unknown frame kind " + std::to_string(kind));
  }
  if (!ok) return Fail(why, "short frame of kind " + std::to_string(kind));
  if (has_parcel && !ParseParcel(&r, fd_count, &f->parcel, why)) return false;
  // A payload longer than its fields means the two sides disagree on the layout, so it is refused
  // rather than ignored.
  if (!r.done()) return Fail(why, "trailing bytes in a frame of kind " + std::to_string(kind));
  return true;
}

// Returns 1 for a frame, 0 when the stream ends between frames and -1 on error. why should be
// empty on entry, since an end of stream before the payload is described only if nothing is there
// yet.
int ReadFrame(int fd, Frame* f, std::string* why) {
  uint8_t header[kFrameHeaderSize];
  std::vector<android::base::unique_fd> fds;
  int r = ReadFull(fd, header, sizeof header, &fds, why);
  if (r <= 0) return r;
  uint32_t magic, kind, length, fd_count;
  std::memcpy(&magic, header, 4);
  std::memcpy(&kind, header + 4, 4);
  std::memcpy(&length, header + 8, 4);
  std::memcpy(&fd_count, header + 12, 4);
  // The comma drops Fail's false, which as an int would be 0 and read as a normal end of stream.
  if (magic != kFrameMagic) return Fail(why, "bad frame magic"), -1;
  if (length > kMaxFramePayload) return Fail(why, "frame of " + std::to_string(length) + " bytes"), -1;
  if (fd_count > kMaxFrameFds) return Fail(why, std::to_string(fd_count) + " descriptors in a frame"), -1;
  std::vector<uint8_t> payload(length);
  if (length > 0 && ReadFull(fd, payload.data(), length, &fds, why) != 1) {
    if (why->empty()) *why = "connection closed inside a frame";
    return -1;
  }
  // One list gathers descriptors from both the header and the payload reads, so the count can be
  // judged only now.
  if (fds.size() != fd_count) {
    return Fail(why, std::to_string(fds.size()) + " descriptors arrived, " + std::to_string(fd_count) +
                         " announced"),
           -1;
  }
  if (!ParseFrame(kind, payload.data(), payload.size(), fd_count, f, why)) return -1;
  // Handed over only once the whole frame has passed; on the earlier returns the local list closes
  // them.
  f->fds = std::move(fds);
  return 1;
}

// fds may hold at most kMaxFrameFds entries, the room in control, and stay owned by the caller.
// After a false return part of the frame may already be out, so the stream can no longer carry
// another frame. why is left alone when the peer has gone.
bool WriteFrame(int fd, const std::vector<uint8_t>& bytes, const std::vector<int>& fds, std::string* why) {
  size_t sent = 0;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFrameFds)];
  while (sent < bytes.size()) {
    iovec iov{const_cast<uint8_t*>(bytes.data()) + sent, bytes.size() - sent};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    // Descriptors go with the first bytes only; repeating them after a partial send would deliver
    // them twice.
    if (sent == 0 && !fds.empty()) {
      size_t n = fds.size() * sizeof(int);
      msg.msg_control = control;
      msg.msg_controllen = CMSG_SPACE(n);
      cmsghdr* c = CMSG_FIRSTHDR(&msg);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      c->cmsg_len = CMSG_LEN(n);
      std::memcpy(CMSG_DATA(c), fds.data(), n);
    }
    // Without MSG_NOSIGNAL, writing to a closed peer would raise SIGPIPE, which by default ends
    // the process, instead of returning EPIPE.
    ssize_t r = sendmsg(fd, &msg, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      // A peer that died gives no line of its own: its death is the news.
      if (errno == EAGAIN) {
        *why = "the peer reads nothing";
      } else if (errno != EPIPE && errno != ECONNRESET) {
        *why = std::string("write failed: ") + strerror(errno);
      }
      return false;
    }
    sent += static_cast<size_t>(r);
  }
  return true;
}

}  // namespace torvane::binder
