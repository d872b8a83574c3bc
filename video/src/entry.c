/* tvn_pexo_decode: paged frame to NV12 / NV21 on two plane threads. */
#include <errno.h>
#include <limits.h>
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

/* Job record shared read-only by the threads that write the picture. */
typedef struct pexo_plane_job {
  uint16_t* planes[4];
  uint32_t width, height;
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

/* Destination rows of the chroma plane: rectangle y / 2 to (y + height) / 2 - 1. */
static uint32_t chroma_rows(const pexo_plane_job* j) {
  return (uint32_t)(((uint64_t)j->rect_y + j->rect_h) / 2 - j->rect_y / 2);
}

/* Luma row r of the picture from its source row. */
static void luma_row(const pexo_plane_job* job, uint32_t r, const uint16_t* src) {
  int e = job->out_depth == 8 ? 0 : 1;
  uint8_t* row = job->dst + (((size_t)job->stride * (job->out_y + r) + job->out_x) << e);
  uint32_t c0 = job->rect_x, c1 = job->rect_x + job->rect_w;
  if (job->in_depth == 10 && job->out_depth == 8) {
    for (uint32_t c = c0; c < c1; c++) row[c] = (uint8_t)(src[c] >> 2);
  } else if (job->in_depth == 10) {
    for (uint32_t c = c0; c < c1; c++) put16(row + 2 * (size_t)c, g_conv10[src[c] & 1023]);
  } else {
    for (uint32_t c = c0; c < c1; c++) row[c] = (uint8_t)src[c];
  }
}

/* Chroma row j of the picture from its source rows of U and V. */
static void chroma_row(const pexo_plane_job* job, uint32_t j, const uint16_t* u, const uint16_t* v) {
  int e = job->out_depth == 8 ? 0 : 1;
  int nv21 = job->fourcc == PEXO_FOURCC_NV21;
  uint8_t* row =
      job->dst + ((((size_t)job->chroma_row + job->out_y / 2 + j) * job->stride + job->out_x) << e);
  uint32_t i0 = job->rect_x / 2, i1 = (job->rect_x + job->rect_w) / 2;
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
    /* Other input depths keep their low byte, as the luma rows do. */
    for (uint32_t i = i0; i < i1; i++) {
      row[2 * i] = (uint8_t)(nv21 ? v[i] : u[i]);
      row[2 * i + 1] = (uint8_t)(nv21 ? u[i] : v[i]);
    }
  }
}

void* decode_y_plane(void* arg) {
  const pexo_plane_job* job = arg;
  for (uint32_t r = 0; r < job->rect_h; r++) luma_row(job, r, job->planes[0] + (size_t)r * job->width);
  return NULL;
}

/* Rows are taken from the first source row on; an odd-height frame has
 * one chroma row fewer than a rectangle at an odd y asks for, and its last
 * row stands in for it. */
void* decode_uv_planes(void* arg) {
  const pexo_plane_job* job = arg;
  size_t cw = job->width / 2;
  uint32_t last = job->height / 2, rows = chroma_rows(job);
  if (last == 0) return NULL;
  for (uint32_t j = 0; j < rows; j++) {
    size_t s = (j < last ? j : last - 1) * cw;
    chroma_row(job, j, job->planes[1] + s, job->planes[2] + s);
  }
  return NULL;
}

/* ---- the walk's sink: each block row goes straight into the picture ---- */

/* Per walk thread: one block row of sample planes and its geometry. */
typedef struct row_planes {
  int ready;
  tlqx_frame_info full, last; /* the frame's geometry cut to one block row, and to the last row */
  uint16_t* planes[4];
} row_planes;

typedef struct picture_sink {
  tlqx_sink base;
  const pexo_plane_job* job;
} picture_sink;

static size_t row_planes_bytes(uint32_t width) {
  return sizeof(row_planes) + ((size_t)width * 4 + (size_t)(width / 2) * 2 * 2) * sizeof(uint16_t);
}

static row_planes* rows_of(void* scratch, const tlqx_frame_info* info) {
  row_planes* rp = scratch;
  if (!rp->ready) {
    uint16_t* y = (uint16_t*)(rp + 1);
    size_t cw = (size_t)info->width / 2;
    rp->planes[0] = y;
    rp->planes[1] = y + (size_t)info->width * 4;
    rp->planes[2] = rp->planes[1] + cw * 2;
    rp->planes[3] = NULL;
    rp->full = *info;
    rp->full.height = 4;
    rp->last = *info;
    rp->last.height = info->height - 4 * (info->mbh - 1);
    rp->ready = 1;
  }
  return rp;
}

static void picture_block(tlqx_sink* s, void* scratch, const tlqx_frame_info* info, const tlqx_sblk* ws,
                          int mbx, int mby, uint16_t* bb) {
  (void)s;
  row_planes* rp = rows_of(scratch, info);
  tlqx_copy_block(ws, mby == info->mbh - 1 ? &rp->last : &rp->full, rp->planes, mbx, 0, bb);
}

static void picture_row(tlqx_sink* s, void* scratch, const tlqx_frame_info* info, int mby) {
  const pexo_plane_job* job = ((picture_sink*)s)->job;
  row_planes* rp = rows_of(scratch, info);
  uint32_t width = (uint32_t)info->width, cw = width / 2;
  uint32_t y0 = 4 * (uint32_t)mby, h = (uint32_t)(mby == info->mbh - 1 ? rp->last.height : 4);
  for (uint32_t r = y0; r < y0 + h && r < job->rect_h; r++)
    luma_row(job, r, rp->planes[0] + (size_t)(r - y0) * width);
  uint32_t c0 = 2 * (uint32_t)mby, last = (uint32_t)info->height / 2, rows = chroma_rows(job);
  for (uint32_t c = c0; c < c0 + h / 2; c++) {
    const uint16_t* u = rp->planes[1] + (size_t)(c - c0) * cw;
    const uint16_t* v = rp->planes[2] + (size_t)(c - c0) * cw;
    if (c < rows) chroma_row(job, c, u, v);
    if (c + 1 == last)
      for (uint32_t j = last; j < rows; j++) chroma_row(job, j, u, v); /* see decode_uv_planes */
  }
}

static int mul_ok(uint64_t a, uint64_t b, uint64_t* out) { return !__builtin_mul_overflow(a, b, out); }

/* Byte span [start, end) of the luma or the chroma writes; 0 when the
 * arithmetic overflows. e: the row geometry's shift (rows and offsets count
 * 16-bit units unless the output depth is 8); bps: bytes written per sample
 * (2 only for 16-bit words, which only a 10-bit input gives). */
typedef struct span {
  uint64_t start, end;
} span;

static int rows_span(uint64_t top, uint64_t rows, uint64_t stride, uint64_t x, int e, uint64_t lo,
                     uint64_t hi, span* s) {
  uint64_t first, last;
  if (!mul_ok(top, stride, &first) || !mul_ok(top + rows - 1, stride, &last) || last > (1ull << 60)) return 0;
  s->start = ((first + x) << e) + lo;
  s->end = ((last + x) << e) + hi;
  return 1;
}

static int luma_span(const pexo_plane_job* j, int e, int bps, span* s) {
  return rows_span(j->out_y, j->rect_h, j->stride, j->out_x, e, (uint64_t)bps * j->rect_x,
                   (uint64_t)bps * ((uint64_t)j->rect_x + j->rect_w), s);
}

static int chroma_span(const pexo_plane_job* j, int e, int bps, span* s) {
  uint64_t i0 = j->rect_x / 2, i1 = ((uint64_t)j->rect_x + j->rect_w) / 2;
  return rows_span((uint64_t)j->chroma_row + j->out_y / 2, chroma_rows(j), j->stride, j->out_x, e,
                   2 * (uint64_t)bps * i0, 2 * (uint64_t)bps * i1, s);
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
  job.height = input->w[17];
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
  int keep_flag = (int)output->w[13];
  int e = out_depth == 8 ? 0 : 1;
  int bps = in_depth == 10 && out_depth != 8 ? 2 : 1;

  /* Counts the bytes the picture takes: one per sample unless 16-bit words are written. */
  uint64_t min = 0, area;
  if (mul_ok((uint64_t)job.rect_h + job.out_y, (uint64_t)job.rect_w + job.out_x, &area) &&
      mul_ok(area, 3, &min))
    min = bps == 2 ? min : min >> 1;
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
  if (job.width == 0 || job.height == 0 || job.width > INT_MAX || job.height > INT_MAX) {
    printf("tvn_pexo_decode: bad frame size %ux%u.\n", job.width, job.height);
    return -1;
  }
  /* The walk's own checks, before anything is allocated: its lines and results. */
  int rc = tlqx_vframe_check(header_table, (int)job.width, (int)job.height, (int)in_depth, keep_flag, ops);
  if (rc != 0) return rc;
  if ((uint64_t)job.rect_x + job.rect_w > job.width || job.rect_h > job.height) {
    printf("tvn_pexo_decode: rectangle %u,%u %ux%u lies outside the %ux%u frame.\n", job.rect_x, job.rect_y,
           job.rect_w, job.rect_h, job.width, job.height);
    return -1;
  }
  /* Every write must land inside the destination, and the luma and chroma
   * spans must not overlap. */
  span ls = {0, 0}, cs = {0, 0};
  int has_luma = job.rect_w > 0 && job.rect_h > 0;
  int has_chroma = (job.rect_x + job.rect_w) / 2 > job.rect_x / 2 && chroma_rows(&job) > 0;
  if (has_chroma && job.height / 2 == 0) {
    printf("tvn_pexo_decode: rectangle %u,%u %ux%u needs a chroma row the %u-row frame lacks.\n", job.rect_x,
           job.rect_y, job.rect_w, job.rect_h, job.height);
    return -1;
  }
  if ((has_luma && (!luma_span(&job, e, bps, &ls) || ls.end > dst_size)) ||
      (has_chroma && (!chroma_span(&job, e, bps, &cs) || cs.end > dst_size))) {
    printf("tvn_pexo_decode: the picture reaches past the dst-size:%u.\n", dst_size);
    return -1;
  }
  if (has_luma && has_chroma && ls.start < cs.end && cs.start < ls.end) {
    printf("tvn_pexo_decode: the chroma plane at row %u overlaps the luma rows.\n", job.chroma_row);
    return -1;
  }

  /* Each walk thread decodes block rows into planes of one row and writes
   * them out at once, so no frame-sized planes are needed. */
  picture_sink sink = {{picture_block, picture_row, row_planes_bytes(job.width), NULL}, &job};
  sink.base.scratch0 = calloc(1, sink.base.scratch_bytes);
  if (sink.base.scratch0 == NULL) {
    perror("malloc planes fail.\n");
    return -1;
  }
  if (in_depth == 10) pthread_once(&g_conv10_once, build_conv10);

  rc = tlqx_vframe_walk(NULL, header_table, (int)job.width, (int)job.height, 3, 1, (int)in_depth, keep_flag,
                        ops, ctx, &sink.base, 1);
  free(sink.base.scratch0);
  return rc;
}
