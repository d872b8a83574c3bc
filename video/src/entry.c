/* tvn_pexo_decode: paged frame to NV12 / NV21 on two plane threads. */
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "internal.h"
#include "pexo/pexo_soft_decoder.h"

/* 10-bit sample -> 16-bit word holding it in the top ten bits. */
static uint16_t g_conv10[1024];
static pthread_once_t g_conv10_once = PTHREAD_ONCE_INIT;

static void build_conv10(void) {
  for (int v = 0; v < 1024; v++) g_conv10[v] = (uint16_t)(v << 6);
}

/* Job record shared read-only by the two plane threads. */
typedef struct pexo_plane_job {
  uint16_t* planes[4];
  uint32_t width;
  uint32_t in_depth;
  uint32_t fourcc;
  uint32_t out_depth;
  uint8_t* dst;
  uint32_t out_x, out_y, stride, chroma_row;
  uint32_t rect_x, rect_y, rect_w, rect_h;
} pexo_plane_job;

static void* desc_addr(const pexo_frame_desc* d, int word) {
  uintptr_t a = d->w[word];
#if UINTPTR_MAX > 0xFFFFFFFFu
  a |= (uintptr_t)d->w[word + 1] << 32;
#endif
  return (void*)a;
}

static inline void put16(uint8_t* p, uint16_t v) { memcpy(p, &v, sizeof v); }

void* decode_y_plane(void* arg) {
  const pexo_plane_job* job = arg;
  int e = job->out_depth == 8 ? 0 : 1;
  size_t step = (size_t)job->stride << e;
  uint8_t* row = job->dst + (((size_t)job->stride * job->out_y + job->out_x) << e);
  const uint16_t* src = job->planes[0];
  uint32_t c0 = job->rect_x, c1 = job->rect_x + job->rect_w;
  for (uint32_t r = 0; r < job->rect_h; r++, row += step, src += job->width) {
    if (job->in_depth == 10 && job->out_depth == 8) {
      for (uint32_t c = c0; c < c1; c++) row[c] = (uint8_t)(src[c] >> 2);
    } else if (job->in_depth == 10) {
      for (uint32_t c = c0; c < c1; c++) put16(row + 2 * (size_t)c, g_conv10[src[c] & 1023]);
    } else {
      for (uint32_t c = c0; c < c1; c++) row[c] = (uint8_t)src[c];
    }
  }
  return NULL;
}

void* decode_uv_planes(void* arg) {
  const pexo_plane_job* job = arg;
  int e = job->out_depth == 8 ? 0 : 1;
  int nv21 = job->fourcc == PEXO_FOURCC_NV21;
  size_t step = (size_t)job->stride << e;
  uint32_t cw = job->width / 2;
  uint8_t* row = job->dst + ((((size_t)job->chroma_row + job->out_y / 2) * job->stride + job->out_x) << e);
  const uint16_t *u = job->planes[1], *v = job->planes[2];
  uint32_t r0 = job->rect_y / 2, r1 = (job->rect_y + job->rect_h) / 2;
  uint32_t i0 = job->rect_x / 2, i1 = (job->rect_x + job->rect_w) / 2;
  for (uint32_t r = r0; r < r1; r++, row += step, u += cw, v += cw) {
    if (job->out_depth == 8) {
      int shift = job->in_depth == 10 ? 2 : 0;
      for (uint32_t i = i0; i < i1; i++) {
        uint8_t ub = (uint8_t)(u[i] >> shift), vb = (uint8_t)(v[i] >> shift);
        row[2 * i] = nv21 ? vb : ub;
        row[2 * i + 1] = nv21 ? ub : vb;
      }
    } else if (job->in_depth == 10) {
      for (uint32_t i = i0; i < i1; i++) {
        put16(row + 4 * (size_t)i, g_conv10[u[i] & 1023]);
        put16(row + 4 * (size_t)i + 2, g_conv10[v[i] & 1023]);
      }
    } else {
      /* Other input depths keep their low byte, as the luma thread does. */
      for (uint32_t i = i0; i < i1; i++) {
        row[2 * i] = (uint8_t)(nv21 ? v[i] : u[i]);
        row[2 * i + 1] = (uint8_t)(nv21 ? u[i] : v[i]);
      }
    }
  }
  return NULL;
}

static int mul_ok(uint64_t a, uint64_t b, uint64_t* out) { return !__builtin_mul_overflow(a, b, out); }

/* Byte span [start, end) written by the luma and chroma threads; 0 when the
 * arithmetic overflows. */
typedef struct span {
  uint64_t start, end;
} span;

static int luma_span(const pexo_plane_job* j, int e, span* s) {
  uint64_t base;
  if (!mul_ok(j->stride, (uint64_t)j->out_y + j->rect_h - 1, &base) || base > (1ull << 62)) return 0;
  uint64_t first = ((uint64_t)j->stride * j->out_y + j->out_x + j->rect_x) << e;
  uint64_t last = base + j->out_x + (uint64_t)j->rect_x + j->rect_w;
  if (last > (UINT64_MAX >> 1) || first > (UINT64_MAX >> 1)) return 0;
  s->start = first;
  s->end = last << e;
  return 1;
}

static int chroma_span(const pexo_plane_job* j, int e, span* s) {
  uint64_t r0 = j->rect_y / 2, r1 = ((uint64_t)j->rect_y + j->rect_h) / 2;
  uint64_t i0 = j->rect_x / 2, i1 = ((uint64_t)j->rect_x + j->rect_w) / 2;
  uint64_t top = (uint64_t)j->chroma_row + j->out_y / 2, first, last;
  if (!mul_ok(top, j->stride, &first) || !mul_ok(top + (r1 - r0) - 1, j->stride, &last) ||
      last > (1ull << 62))
    return 0;
  first += j->out_x + 2 * i0;
  last += j->out_x + 2 * i1;
  if (last > (UINT64_MAX >> 1)) return 0;
  s->start = first << e;
  s->end = last << e;
  return 1;
}

int tvn_pexo_decode(const pexo_frame_desc* input, const pexo_frame_desc* output,
                    const pexo_frame_desc* rectangle, const tlqx_page_ops* ops, void* ctx) {
  if (input == NULL || output == NULL || rectangle == NULL) {
    puts("tvn_pexo_decode: missing descriptor");
    return -1;
  }
  uint32_t in_depth = input->w[1], out_depth = output->w[1];
  if (out_depth > in_depth) {
    printf("Unsupports %ubit convert to %ubit.\n", in_depth, out_depth);
    return -1;
  }
  pexo_plane_job job;
  memset(&job, 0, sizeof job);
  job.width = input->w[16];
  uint32_t height = input->w[17];
  job.in_depth = in_depth;
  job.fourcc = output->w[0];
  job.out_depth = out_depth;
  job.dst = desc_addr(output, 4);
  job.out_x = output->w[14];
  job.out_y = output->w[15];
  job.stride = output->w[16];
  job.chroma_row = output->w[17];
  job.rect_x = rectangle->w[14];
  job.rect_y = rectangle->w[15];
  job.rect_w = rectangle->w[16];
  job.rect_h = rectangle->w[17];
  uint32_t dst_size = output->w[10];
  int e = out_depth == 8 ? 0 : 1;

  uint64_t min = 0, area;
  if (mul_ok((uint64_t)job.rect_h + job.out_y, (uint64_t)job.rect_w + job.out_x, &area) &&
      mul_ok(area, 3, &min))
    min = e ? min : min >> 1;
  else
    min = UINT64_MAX;
  if (dst_size < min) {
    printf("The dst-size:%u is less than the min-size:%llu.\n", dst_size, (unsigned long long)min);
    return -1;
  }
  const uint32_t* header_table = desc_addr(input, 4);
  if (header_table == NULL || job.dst == NULL) {
    puts("tvn_pexo_decode: missing header table or destination");
    return -1;
  }
  uint64_t blocks = ((uint64_t)job.width + 31) / 32 * (((uint64_t)height + 3) / 4);
  if (job.width == 0 || height == 0 || blocks > TLQX_MAX_BLOCKS) {
    printf("tvn_pexo_decode: bad frame size %ux%u.\n", job.width, height);
    return -1;
  }
  if ((uint64_t)job.rect_x + job.rect_w > job.width || job.rect_h > height) {
    printf("tvn_pexo_decode: rectangle %u,%u %ux%u lies outside the %ux%u frame.\n", job.rect_x, job.rect_y,
           job.rect_w, job.rect_h, job.width, height);
    return -1;
  }
  /* Every write must land inside the destination, and the two threads' spans
   * must not overlap. */
  span ls = {0, 0}, cs = {0, 0};
  int has_luma = job.rect_w > 0 && job.rect_h > 0;
  int has_chroma = (job.rect_x + job.rect_w) / 2 > job.rect_x / 2 &&
                   ((uint64_t)job.rect_y + job.rect_h) / 2 > job.rect_y / 2;
  if ((has_luma && (!luma_span(&job, e, &ls) || ls.end > dst_size)) ||
      (has_chroma && (!chroma_span(&job, e, &cs) || cs.end > dst_size))) {
    printf("tvn_pexo_decode: the picture reaches past the dst-size:%u.\n", dst_size);
    return -1;
  }
  if (has_luma && has_chroma && ls.start < cs.end && cs.start < ls.end) {
    printf("tvn_pexo_decode: the chroma plane at row %u overlaps the luma rows.\n", job.chroma_row);
    return -1;
  }

  size_t plane_bytes = (size_t)job.width * height * 2;
  for (int i = 0; i < 4; i++) {
    /* Cleared, so that samples no block reaches read as 0. */
    job.planes[i] = calloc(plane_bytes, 1);
    if (job.planes[i] == NULL) {
      perror("malloc planes fail.\n");
      for (int k = 0; k < i; k++) free(job.planes[k]);
      return -1;
    }
  }
  if (in_depth == 10) pthread_once(&g_conv10_once, build_conv10);

  int rc = torvne_fbc_decode_vframe(job.planes, header_table, (int)job.width, (int)height, 3, 1,
                                    (int)in_depth, (int)output->w[13], ops, ctx);
  if (rc == 0) {
    pthread_t y, uv;
    int ey = pthread_create(&y, NULL, decode_y_plane, &job);
    int euv = pthread_create(&uv, NULL, decode_uv_planes, &job);
    if (ey == 0) pthread_join(y, NULL);
    if (euv == 0) pthread_join(uv, NULL);
    if (ey != 0 || euv != 0) {
      printf("tvn_pexo_decode: cannot start the %s thread: %s\n", ey != 0 ? "luma" : "chroma",
             strerror(ey != 0 ? ey : euv));
      rc = -1;
    }
  }
  for (int i = 0; i < 4; i++) free(job.planes[i]);
  return rc;
}
