// The four device types and their registration in the "ds_readers" table.

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ds_internal.h"
#include "ds_reader_internal.h"
#include "torvane/chardev.h"

namespace {

bool StartsWith(const char* text, const char* word) { return strncmp(text, word, strlen(word)) == 0; }

int Ioctl(ds_reader_s* r, unsigned long request, void* arg) {
  return torvane::chardev::Ioctl(r->dev_fd, request, arg);
}

// --- VBI slicer: fixed 52-byte records ---

void* ds_vbi_read_task(void* arg) {
  auto* r = static_cast<ds_reader_s*>(arg);
  DS_LOGI("vbi read task started");
  if (Ioctl(r, VBI_IOC_START, nullptr) < 0) DS_LOGE("VBI_IOC_START error(%d:%s)", errno, strerror(errno));
  uint8_t buf[DS_VBI_READ_SIZE];
  while (ds::Running(r)) {
    if (ds::WaitDevice(r, 16) == 0) continue;
    ssize_t n = torvane::chardev::Read(r->dev_fd, buf, sizeof(buf));
    // Covers a failed read (-1) as well as one too short to hold a record.
    if (n < DS_VBI_RECORD_SIZE) continue;
    // Only whole records are delivered: a read of 130 bytes gives units at offsets 0 and 52, and
    // the last 26 bytes are dropped. Running is tested per record so that a stop need not wait for
    // the rest of the buffer.
    for (ssize_t off = 0; off + DS_VBI_RECORD_SIZE <= n && ds::Running(r); off += DS_VBI_RECORD_SIZE) {
      ds::Piece piece = {buf + off, DS_VBI_RECORD_SIZE};
      ds::Deliver(r, &piece, 1, true, nullptr);
    }
  }
  DS_LOGI("vbi read task exit");
  return nullptr;
}

// The scan skips the keyword and reads the number after it, so "src_para_vbi_type 3" sends 3 to
// the driver. Any other text returns 0 and leaves the driver alone, including the empty string
// that ds_reader_start passes for null params.
int ds_vbi_set(ds_reader_s* r, const char* params) {
  int type = 0;
  if (!StartsWith(params, "src_para_vbi_type") || sscanf(params, "%*s %d", &type) != 1) return 0;
  if (Ioctl(r, VBI_IOC_SET_TYPE, &type) < 0) {
    DS_LOGE("VBI_IOC_SET_TYPE %d, error(%d:%s)", type, errno, strerror(errno));
    return -1;
  }
  DS_LOGI("VBI_IOC_SET_TYPE %d", type);
  return 0;
}

// --- Test source: a byte stream ---

void* ds_random_read_task(void* arg) {
  auto* r = static_cast<ds_reader_s*>(arg);
  // Loaded once: the buffer is allocated with this size, so the reads below must use the same copy
  // and not the global, which may change.
  int32_t bs = ds::Load(ds_random_block_size);
  auto* buf = static_cast<uint8_t*>(bs > 0 ? malloc(bs) : nullptr);
  DS_LOGI("random read [bs:%d] task started", bs);
  if (buf == nullptr) {
    DS_LOGE("memory fail");
    return nullptr;
  }
  while (ds::Running(r)) {
    if (ds::WaitDevice(r, 1000) == 1) {
      ssize_t n = torvane::chardev::Read(r->dev_fd, buf, bs);
      if (n > 0) {
        ds::Piece piece = {buf, static_cast<size_t>(n)};
        ds::Deliver(r, &piece, 1, false, nullptr);
      }
    }
    // Paces the stream: at the default 512 bytes, some ten reads a second give at most about 5 KB
    // per second. The stop descriptor does not interrupt this sleep, so ds_reader_stop may wait
    // about 100 ms for it.
    usleep(100 * 1000);
  }
  free(buf);
  DS_LOGI("random read task exit");
  return nullptr;
}

// The reader argument is unused because the size is a global, not a field of the reader. It stays
// in force for later readers after this one is gone.
int ds_random_set(ds_reader_s*, const char* params) {
  int bs = 0;
  if (!StartsWith(params, "src_para_random_bs") || sscanf(params, "%*s %d", &bs) != 1) return 0;
  if (bs <= 0) {
    DS_LOGE("random bs set fail %d", bs);
    return -1;
  }
  ds::Store(ds_random_block_size, bs);
  return 0;
}

// --- Decoder user data: descriptor plus payload per record ---

int SetVid(ds_reader_s* r, const char* params) {
  if (!StartsWith(params, "src_para_userdata_vid")) return 0;
  int vid = 0;
  // A keyword without a readable number is an error here, whereas the VBI and random set functions
  // return 0 for it.
  if (sscanf(params, "%*s %d", &vid) != 1) {
    DS_LOGE("userdata vid set fail");
    return -1;
  }
  DS_LOGI("userdata vid set:%d", vid);
  // A plain store is enough, since ds_reader_start calls set before it creates the thread that
  // reads vid.
  r->vid = vid;
  return 0;
}

int ds_userdata_set(ds_reader_s* r, const char* params) { return SetVid(r, params); }

void* ds_userdata_read_task(void* arg) {
  auto* r = static_cast<ds_reader_s*>(arg);
  DS_LOGI("userdata read task started");
  // The driver receives this buffer through the 32-bit buf_addr field, so its address has to fit
  // there; malloc would give no such promise.
  auto* buf = static_cast<uint8_t*>(ds::MapBelow4G(DS_USERDATA_BUF_SIZE));
  if (buf == nullptr) {
    DS_LOGE("memory fail");
    return nullptr;
  }
  // Makes the flush request go out on the first pass that gets as far as reading, and not again
  // for the life of the task.
  bool flush_pending = true;
  while (ds::Running(r)) {
    if (ds::WaitDevice(r, 100) == 0) continue;
    int32_t vdecs = 0;
    if (Ioctl(r, USERDATA_IOC_AVAILABLE_VDECS, &vdecs) < 0) {
      DS_LOGE("ioctl AVAILABLE_VDECS fail, err(%d/%s)", errno, strerror(errno));
    }
    // vid is 0 unless params set it, as the reader record starts zeroed.
    if (vdecs != r->vid) continue;
    if (flush_pending && Ioctl(r, USERDATA_IOC_FLUSH_USERDATA, &vdecs) < 0) {
      DS_LOGI("ioctl FLUSH_USERDATA %d, err(%d/%s)", vdecs, errno, strerror(errno));
    }
    ds_userdata_desc_s desc;
    do {
      // Cleared before each read because the loop test looks at driver[6], which the static
      // assertions place at byte 44. If a read fails without filling the descriptor, the value is
      // 0 and the loop ends.
      memset(&desc, 0, sizeof(desc));
      desc.vid = static_cast<uint32_t>(r->vid);
      desc.buf_size = DS_USERDATA_BUF_SIZE;
      desc.buf_addr = ds::Address32(buf);
      if (Ioctl(r, USERDATA_IOC_READ, &desc) < 0) {
        DS_LOGE("ioctl READ fail, err(%d/%s)", errno, strerror(errno));
      } else if (desc.payload_len != 0) {
        // Keeps the delivery within the mapped buffer if the driver reports a longer payload.
        uint32_t len = desc.payload_len > DS_USERDATA_BUF_SIZE ? DS_USERDATA_BUF_SIZE : desc.payload_len;
        // The descriptor goes first and the payload follows, so a 100-byte payload reaches each
        // connection as one block of 72 + 100 = 172 bytes.
        ds::Piece pieces[2] = {{&desc, sizeof(desc)}, {buf, len}};
        ds::Deliver(r, pieces, 2, true, __func__);
      }
      // A busy driver keeps reporting pending records; a stop still ends the loop.
    } while (desc.driver[6] > 1 && ds::Running(r));
    flush_pending = false;
  }
  munmap(buf, DS_USERDATA_BUF_SIZE);
  DS_LOGI("userdata read task exit");
  return nullptr;
}

// --- Media proxy: user-data messages among others ---

int ds_userdata_mediaproxy_set(ds_reader_s* r, const char* params) { return SetVid(r, params); }

void* ds_userdata_mediaproxy_read_task(void* arg) {
  auto* r = static_cast<ds_reader_s*>(arg);
  DS_LOGI("mp userdata read task started");
  // These requests take their argument by pointer, so one variable is reloaded for each. A failure
  // is only logged and the task goes on to its read loop.
  int32_t value = DS_MEDIAPROXY_FIFO_LEN;
  if (Ioctl(r, MEDIAPROXY_IOC_SET_FIFO_LEN, &value) < 0) DS_LOGE("Failed to set fifo len %d", value);
  value = DS_MEDIAPROXY_MSG_USERDATA;
  if (Ioctl(r, MEDIAPROXY_IOC_SUBSCRIBE, &value) < 0) DS_LOGE("Failed to subscribe msg type %x", value);
  value = DS_MEDIAPROXY_ROLE;
  if (Ioctl(r, MEDIAPROXY_IOC_CONNECT, &value) < 0) DS_LOGE("Failed to connect mediaproxy");
  value = r->vid;
  DS_LOGI("set vdec id:%d", value);
  if (Ioctl(r, MEDIAPROXY_IOC_SET_VID, &value) < 0) DS_LOGE("Failed to set vid %d", value);

  auto* buf = static_cast<uint8_t*>(ds::MapBelow4G(DS_MEDIAPROXY_BUF_SIZE));
  if (buf == nullptr) {
    DS_LOGE("no memory for reader, size:%x", DS_MEDIAPROXY_BUF_SIZE);
    DS_LOGI("mp userdata read task exit");
    return nullptr;
  }
  constexpr uint32_t kRoom = DS_MEDIAPROXY_BUF_SIZE - DS_MEDIAPROXY_PAYLOAD_OFFSET;  // 5608
  while (ds::Running(r)) {
    if (ds::WaitDevice(r, 100) == 0) continue;
    ds_mediaproxy_req_s req = {DS_MEDIAPROXY_MSG_USERDATA, 0, DS_MEDIAPROXY_BUF_SIZE, 0,
                               ds::Address32(buf),         0};
    if (Ioctl(r, MEDIAPROXY_IOC_READ, &req) < 0) {
      DS_LOGE("mp ioctl READ fail, err(%d/%s)", errno, strerror(errno));
      continue;
    }
    // Copied out rather than read through a cast pointer, which keeps clear of aliasing rules.
    // Messages with a non-zero words[2] or a zero length in words[4] are skipped.
    uint32_t words[5];
    memcpy(words, buf, sizeof(words));
    if (words[2] != 0 || words[4] == 0) continue;
    ds_userdata_desc_s desc;
    memset(&desc, 0, sizeof(desc));
    desc.word = words[0];
    desc.vid = words[1];
    // With 5608 bytes of room behind the payload offset, a reported length of 6000 is delivered as
    // 5608.
    uint32_t len = words[4] > kRoom ? kRoom : words[4];
    desc.payload_len = words[4];
    // Bytes 24 to 71 have the same position in the message and in the descriptor; 24 + 48 reaches
    // exactly the descriptor's 72 bytes.
    memcpy(reinterpret_cast<uint8_t*>(&desc) + 24, buf + 24, 48);
    ds::Piece pieces[2] = {{&desc, sizeof(desc)}, {buf + DS_MEDIAPROXY_PAYLOAD_OFFSET, len}};
    ds::Deliver(r, pieces, 2, true, __func__);
  }
  munmap(buf, DS_MEDIAPROXY_BUF_SIZE);
  DS_LOGI("mp userdata read task exit");
  return nullptr;
}

// Called by ds_reader_stop on the stopping thread, after the read task was joined and before the
// device is closed. It passes the same role that the read task connected with.
void ds_userdata_mediaproxy_close(ds_reader_s* r) {
  int32_t role = DS_MEDIAPROXY_ROLE;
  if (Ioctl(r, MEDIAPROXY_IOC_DISCONNECT, &role) < 0) DS_LOGE("Failed to disconnect mediaproxy");
}

// The members are the read task, set and close. A null close means ds_reader_stop has nothing to
// ask of the type before closing the device.
const ds_reader_ops_s kVbiOps = {ds_vbi_read_task, ds_vbi_set, nullptr};
const ds_reader_ops_s kRandomOps = {ds_random_read_task, ds_random_set, nullptr};
const ds_reader_ops_s kUserdataOps = {ds_userdata_read_task, ds_userdata_set, nullptr};
const ds_reader_ops_s kMediaproxyOps = {ds_userdata_mediaproxy_read_task, ds_userdata_mediaproxy_set,
                                        ds_userdata_mediaproxy_close};

}  // namespace

extern "C" {

// Shared by all threads, so it is reached through ds::Load and ds::Store.
int32_t ds_random_block_size = 512;

// The whole path must match. ds_reader_start refuses a path that no check accepts before opening
// anything, so these comparisons decide which devices can be opened.
const ds_reader_ops_s* ds_vbi_reader_check(const char* path) {
  return strcmp(path, "/dev/vbi") == 0 ? &kVbiOps : nullptr;
}
const ds_reader_ops_s* ds_random_reader_check(const char* path) {
  return strcmp(path, "/dev/random") == 0 ? &kRandomOps : nullptr;
}
const ds_reader_ops_s* ds_userdata_reader_check(const char* path) {
  return strcmp(path, "/dev/qvstream_userdata") == 0 ? &kUserdataOps : nullptr;
}
const ds_reader_ops_s* ds_userdata_mediaproxy_reader_check(const char* path) {
  return strcmp(path, "/dev/mediaproxy") == 0 ? &kMediaproxyOps : nullptr;
}

}  // extern "C"

// One array keeps the four in table order within the section.
__attribute__((used, retain, section("ds_readers"))) static const ds_reader_check_fn kBuiltinTypes[] = {
    ds_vbi_reader_check,
    ds_random_reader_check,
    ds_userdata_reader_check,
    ds_userdata_mediaproxy_reader_check,
};
