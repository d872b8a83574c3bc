// Layouts and request numbers against the kernel's own macros.

#include <gtest/gtest.h>
#include <linux/ioctl.h>

#include <cstddef>

#include "ccdataserver/ds_connection.h"
#include "ccdataserver/ds_reader.h"

namespace {

// Pins request numbers and structure layouts at compile time, so a mismatch stops the build, and
// leaves one field order check to run time. The 24-byte struct exists only for its size, which the
// kernel macro encodes into the read request's number.
struct mp_request_bytes {
  unsigned char b[24];
};

static_assert(VBI_IOC_START == _IO('X', 5));
static_assert(VBI_IOC_SET_TYPE == _IOW('X', 3, int));
static_assert(USERDATA_IOC_AVAILABLE_VDECS == _IOR('S', 0x5c, int));
static_assert(USERDATA_IOC_FLUSH_USERDATA == _IOR('S', 0x56, int));
static_assert(USERDATA_IOC_READ == _IOR('S', 0x57, int));
static_assert(MEDIAPROXY_IOC_SET_FIFO_LEN == _IOW('m', 4, int));
static_assert(MEDIAPROXY_IOC_SUBSCRIBE == _IOW('m', 3, int));
static_assert(MEDIAPROXY_IOC_CONNECT == _IOW('m', 0, int));
static_assert(MEDIAPROXY_IOC_SET_VID == _IOW('m', 5, int));
static_assert(MEDIAPROXY_IOC_DISCONNECT == _IOW('m', 1, int));
// The size must equal that of ds_mediaproxy_req_s, asserted as 24 below, or number and structure
// would disagree.
static_assert(MEDIAPROXY_IOC_READ == _IOWR('m', 7, mp_request_bytes));

static_assert(sizeof(ds_msg_header_s) == 12);
static_assert(offsetof(ds_msg_header_s, type) == 4 && offsetof(ds_msg_header_s, len) == 8);
static_assert(sizeof(ds_userdata_desc_s) == 72 && offsetof(ds_userdata_desc_s, buf_addr) == 16);
static_assert(sizeof(ds_mediaproxy_req_s) == 24 && offsetof(ds_mediaproxy_req_s, buf_addr) == 16);
static_assert(DS_MSG_MAX_SIZE == 12 + 5680);
#if defined(__arm__)
// The plugin interface as the set's 32-bit ABI lays it out.
static_assert(sizeof(ds_cmd_s) == 204);
// Two 4-byte links, 64 bytes of name, 128 of usage and a 4-byte handler add up to 204.
static_assert(offsetof(ds_cmd_s, next) == 0 && offsetof(ds_cmd_s, prev) == 4);
static_assert(offsetof(ds_cmd_s, name) == 8 && offsetof(ds_cmd_s, usage) == 72 &&
              offsetof(ds_cmd_s, handler) == 200);
#endif

// Offsets vary with pointer size, so mostly order is compared; name follows two pointers, at 8 or
// 16. Plugins are built separately and reach fields by offset, so reordering would break them.
TEST(Layout, PluginRecordsKeepDeclaredOrder) {
  EXPECT_EQ(offsetof(ds_cmd_s, name), 2 * sizeof(void*));
  EXPECT_LT(offsetof(ds_connection_s, out_buf), offsetof(ds_connection_s, bytes_in));
  EXPECT_LT(offsetof(ds_connection_s, plugin_cmds), offsetof(ds_connection_s, cleanup_hook));
  EXPECT_LT(offsetof(ds_connection_s, active), offsetof(ds_connection_s, dev));
  EXPECT_LT(offsetof(ds_connection_s, write), offsetof(ds_connection_s, fd));
  EXPECT_LT(offsetof(ds_connection_s, rb), offsetof(ds_connection_s, buf_lock));
}

}  // namespace
