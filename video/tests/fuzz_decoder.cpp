// libFuzzer target: stream header and block data through the stream walk, and
// descriptors of tvn_pexo_decode over fuzzed pages. Each input is decoded on
// one thread, on three, and with every field read checked: all three must
// give the same planes, picture, result and workspace.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "../src/internal.h"
#include "pexo/pexo_soft_decoder.h"

namespace {

constexpr int kMaxW = 256, kMaxH = 32;

struct Pages {
  const uint8_t* data;
  size_t size;
};

long Map(void* ctx, uint64_t* uaddr, const uint64_t* pfn, uint32_t count, uint32_t) {
  auto* p = static_cast<Pages*>(ctx);
  size_t npages = p->size / TLQX_PAGE_SIZE;
  for (uint32_t k = 0; k < count; k++)
    uaddr[k] = (npages && pfn[k] % 7 != 0)
                   ? reinterpret_cast<uintptr_t>(p->data + (pfn[k] % npages) * TLQX_PAGE_SIZE)
                   : 0;
  return 1;
}
void Release(void*, const uint64_t*, uint32_t, int) {}

// The ways every input is decoded: threads, checked reads.
struct Way {
  int threads, checked;
};
constexpr Way kWays[] = {{1, 0}, {3, 0}, {1, 1}};

struct Result {
  int rc;
  std::vector<uint8_t> out;  // planes or picture, then the workspace
  bool operator==(const Result& o) const { return rc == o.rc && out == o.out; }
};

template <typename F>
void AllWaysAgree(F decode) {
  Result first{};
  for (size_t i = 0; i < sizeof kWays / sizeof kWays[0]; i++) {
    tlqx_set_decode_threads(kWays[i].threads);
    tlqx_checked_reads = kWays[i].checked;
    std::memset(&sblk, 0x5A, sizeof sblk);
    Result r = decode();
    const uint8_t* ws = reinterpret_cast<const uint8_t*>(&sblk);
    r.out.insert(r.out.end(), ws, ws + sizeof sblk);
    if (i == 0)
      first = r;
    else if (!(r == first))
      __builtin_trap();
  }
  tlqx_set_decode_threads(0);
  tlqx_checked_reads = 0;
}

template <typename T>
void Append(std::vector<uint8_t>& out, const std::vector<T>& v) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(v.data());
  out.insert(out.end(), p, p + v.size() * sizeof(T));
}
void Unmap(void*, uintptr_t, long) {}

uint32_t Take32(const uint8_t*& d, size_t& n) {
  uint32_t v = 0;
  for (int i = 0; i < 4 && n; i++, n--) v |= uint32_t(*d++) << (8 * i);
  return v;
}

void Stream(const uint8_t* d, size_t n) {
  // [entries: 1 byte][entries x 4 bytes of header table][stream]
  if (n < 1) return;
  size_t entries = d[0] % 64 + 1;
  d++, n--;
  std::vector<uint32_t> table(entries);
  for (auto& e : table) e = Take32(d, n);
  std::vector<uint8_t> stream(d, d + n);  // exact size: over-reads are caught
  AllWaysAgree([&] {
    std::vector<uint16_t> y(kMaxW * kMaxH), u(y.size() / 4), v(y.size() / 4);
    uint16_t* planes[4] = {y.data(), u.data(), v.data(), nullptr};
    Result r{};
    r.rc = tlqx_decode_stream(planes, kMaxW, kMaxH, stream.data(), stream.size(), table.data(), table.size());
    Append(r.out, y);
    Append(r.out, u);
    Append(r.out, v);
    return r;
  });
}

void Entry(const uint8_t* d, size_t n) {
  // [6 words of descriptors][64 entries of table][pages]
  pexo_frame_desc in{}, out{}, rect{};
  uint32_t w = Take32(d, n), h = Take32(d, n);
  in.w[1] = Take32(d, n) % 20;
  in.w[16] = w % (kMaxW + 1);
  in.w[17] = h % (kMaxH + 1);
  out.w[0] = Take32(d, n);
  out.w[1] = Take32(d, n) % 20;
  uint32_t geo = Take32(d, n);
  out.w[14] = geo & 7;
  out.w[15] = (geo >> 3) & 7;
  out.w[16] = (geo >> 6) & 511;
  out.w[17] = (geo >> 15) & 63;
  uint32_t r = Take32(d, n);
  rect.w[14] = r & 15;
  rect.w[15] = (r >> 4) & 15;
  rect.w[16] = (r >> 8) & 511;
  rect.w[17] = (r >> 17) & 63;
  out.w[13] = (r >> 23) & 1;
  std::vector<uint32_t> table(TLQX_HEADER_TABLE_ENTRIES, 0);
  for (int i = 0; i < 64; i++) table[i] = Take32(d, n);
  std::vector<uint8_t> pages(d, d + n);
  pages.resize((pages.size() + TLQX_PAGE_SIZE - 1) / TLQX_PAGE_SIZE * TLQX_PAGE_SIZE, 0);
  size_t dst_size = (Take32(d, n) % 4) * 4096 + (geo >> 21);
  AllWaysAgree([&] {
    std::vector<uint8_t> dst(dst_size + 1);
    uintptr_t a = reinterpret_cast<uintptr_t>(dst.data()), t = reinterpret_cast<uintptr_t>(table.data());
    out.w[4] = static_cast<uint32_t>(a);
    in.w[4] = static_cast<uint32_t>(t);
#if UINTPTR_MAX > 0xFFFFFFFFu
    out.w[5] = static_cast<uint32_t>(uint64_t(a) >> 32);
    in.w[5] = static_cast<uint32_t>(uint64_t(t) >> 32);
#endif
    out.w[10] = static_cast<uint32_t>(dst_size);
    Pages ctx{pages.data(), pages.size()};
    tlqx_page_ops ops{};
    ops.map_pages = Map;
    ops.release_pages = Release;
    ops.unmap_pages = Unmap;
    Result r{};
    r.rc = tvn_pexo_decode(&in, &out, &rect, &ops, &ctx);
    // The byte past the claimed size is never written.
    if (dst[dst_size] != 0) __builtin_trap();
    r.out = dst;
    return r;
  });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The decoder reports on stdout; libFuzzer reports on stderr.
  int fd = open("/dev/null", O_WRONLY);
  if (fd >= 0) dup2(fd, 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  if (data[0] & 1)
    Stream(data + 1, size - 1);
  else
    Entry(data + 1, size - 1);
  return 0;
}
