/* Block readers (raw and min-tree coded), the block buffer and copy_block. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bitreader.h"
#include "internal.h"
#include "pexo/pexo_soft_decoder.h"

tlqx_sblk sblk;

uint16_t*** alloc_3d_array(int d1, int d2, int d3) {
  if (d1 <= 0 || d2 <= 0 || d3 <= 0 || d1 > 1024 || d2 > 4096 || d3 > 4096) {
    printf("%s malloc failed\n", "alloc_3d_array");
    return NULL;
  }
  size_t planes = (size_t)d1 * sizeof(uint16_t**);
  size_t rows = (size_t)d1 * (size_t)d2 * sizeof(uint16_t*);
  size_t samples = (size_t)d1 * (size_t)d2 * (size_t)d3 * sizeof(uint16_t);
  uint8_t* mem = malloc(planes + rows + samples);
  if (mem == NULL) {
    printf("%s malloc failed\n", "alloc_3d_array");
    return NULL;
  }
  uint16_t*** p = (uint16_t***)mem;
  uint16_t** row = (uint16_t**)(mem + planes);
  uint16_t* s = (uint16_t*)(mem + planes + rows);
  for (int i = 0; i < d1; i++) {
    p[i] = row + (size_t)i * d2;
    for (int j = 0; j < d2; j++) p[i][j] = s + ((size_t)i * d2 + j) * d3;
  }
  return p;
}

void free_3d_array(void* p) { free(p); }

static inline int clamp_depth(int32_t d) {
  if (d < 0) return 0;
  return d > TLQX_MAX_DEPTH ? TLQX_MAX_DEPTH : d;
}

static inline uint32_t depth_mask(int d) { return d >= 16 ? 0xFFFFu : ((1u << d) - 1u); }

/* Chroma sample (row r 0..1, column c 0..15) -> folded buffer offset inside its area. */
static inline int fold_offset(int r, int c) {
  if (c < 4) return r * 32 + c;
  if (c < 8) return (r + 2) * 32 + (7 - c);
  if (c < 12) return r * 32 + (c - 4);
  return (r + 2) * 32 + (19 - c);
}

int read_uncompressed_block_v1(const tlqx_frame_info* info, int64_t start_bit, const uint8_t* body,
                               int64_t body_size, uint16_t* bb) {
  bitreader b;
  br_init(&b, body, body_size, start_bit);
  uint16_t luma[4][32];
  uint16_t chroma[2][2][16]; /* [U/V][row][column] */
  int eight = info->depth[0] == 8 && info->depth[1] == 8 && info->depth[2] == 8;
  for (int g = 0; g < 4; g++) {
    if (eight) {
      for (int half = 0; half < 2; half++)
        for (int r = 0; r < 4; r++)
          for (int c = 0; c < 4; c++) luma[r][8 * g + 4 * half + c] = (uint16_t)br_read(&b, 8);
      for (int r = 0; r < 2; r++)
        for (int c = 0; c < 4; c++) {
          chroma[0][r][4 * g + c] = (uint16_t)br_read(&b, 8);
          chroma[1][r][4 * g + c] = (uint16_t)br_read(&b, 8);
        }
    } else {
      for (int r = 0; r < 4; r++) luma[r][8 * g + 3] = (uint16_t)br_read(&b, 10);
      for (int r = 0; r < 4; r++) luma[r][8 * g + 7] = (uint16_t)br_read(&b, 10);
      for (int r = 0; r < 2; r++) {
        chroma[0][r][4 * g] = (uint16_t)br_read(&b, 10);
        chroma[1][r][4 * g] = (uint16_t)br_read(&b, 10);
      }
      br_skip(&b, 8);
      for (int half = 0; half < 2; half++) {
        for (int r = 0; r < 4; r++)
          for (int c = 0; c < 3; c++) luma[r][8 * g + 4 * half + c] = (uint16_t)br_read(&b, 10);
        br_skip(&b, 8);
      }
      for (int r = 0; r < 2; r++)
        for (int c = 1; c < 4; c++) {
          chroma[0][r][4 * g + c] = (uint16_t)br_read(&b, 10);
          chroma[1][r][4 * g + c] = (uint16_t)br_read(&b, 10);
        }
      br_skip(&b, 8);
    }
  }
  for (int r = 0; r < 4; r++) memcpy(bb + r * 32, luma[r], sizeof luma[r]);
  for (int comp = 0; comp < 2; comp++)
    for (int r = 0; r < 2; r++)
      for (int c = 0; c < 16; c++) bb[(1 + comp) * 512 + fold_offset(r, c)] = chroma[comp][r][c];
  return (int)b.pos;
}

/* Reads the four children of node n (node values 4n+1 .. 4n+4). */
static inline __attribute__((always_inline)) void read_node(bitreader* b, int m, int zcd, int n,
                                                            uint16_t* node) {
  uint16_t* child = node + 4 * n + 1;
  if (m < 1) {
    memset(child, 0, 4 * sizeof *child);
    return;
  }
  if (m == 1) {
    for (int k = 0; k < 4; k++) child[k] = (uint16_t)br_read(b, 1);
    return;
  }
  if (zcd >= 4) {
    puts("Error:  zcd is invalid !!!! ");
    for (int k = 0; k < 4; k++) child[k] = (uint16_t)br_read(b, m);
    return;
  }
  for (int k = 0; k < 4; k++) child[k] = k == zcd ? 0 : (uint16_t)br_read(b, m);
}

int read_mintree_node_dat(const int16_t* nbits, const uint16_t* zcd, int node_index, const uint8_t* body,
                          int64_t body_size, int64_t position, uint16_t* node_values) {
  if (node_index < 0 || node_index > 4) return -1;
  bitreader b;
  br_init(&b, body, body_size, position);
  read_node(&b, nbits[node_index], zcd[node_index], node_index, node_values);
  return (int)b.pos;
}

/* Raster position (row * 4 + column) of leaf j of level-1 node k, per mode 0..3. */
static const uint8_t kLeafPos[4][16] = {
    /* quadtree: node k quadrant TL TR BL BR, leaves TL TR BL BR inside it */
    {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15},
    /* rows */
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    /* columns */
    {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15},
    /* checkerboard */
    {0, 2, 5, 7, 1, 3, 4, 6, 8, 10, 13, 15, 9, 11, 12, 14},
};

static inline int g_bits(int m) { return m == 0 ? 0 : m == 1 ? 4 : 3 * m; }

int read_compressed_block(const tlqx_frame_info* info, int64_t start_bit, const uint8_t* body,
                          int64_t body_size, uint16_t* bb) {
  bitreader b;
  br_init(&b, body, body_size, start_bit);
  int n = info->subblock_count;
  if (n > 12) n = 12;
  if (info->order_table == NULL) n = 0;
  const uint8_t* ot = info->order_table;
  for (int i = 0; i < n; i++) {
    int comp = ot[3 * i], x = ot[3 * i + 1], y = ot[3 * i + 2];
    if (comp > 3 || x > 28 || y > 12 || info->component_plane[comp] < 0 || info->component_plane[comp] > 3) {
      printf("read_compressed_block: bad sub-block %d (%d,%d,%d)\n", i, comp, x, y);
      return -1;
    }
  }
  for (int i = 0; i < 12; i++) sblk.est[i] = sblk.est_sum[i] = 0;
  uint32_t last_base[4] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};

  if (reg_adpt_interleave_ymode) sblk.luma_interleave_mode = (int32_t)br_read(&b, 2);
  if (reg_adpt_interleave_cmode) sblk.chroma_interleave_mode = (int32_t)br_read(&b, 2);
  if (n < 1) return (int)b.pos;

  for (int i = 0; i < n; i++) sblk.mode[i] = (int32_t)br_read(&b, 3);
  for (int i = 0; i < n; i++) sblk.type[i] = sblk.mode[i] < 4 ? (int32_t)br_read(&b, 2) : 0;
  for (int i = 0; i < n; i++) {
    int m = sblk.mode[i];
    sblk.nbits[i][0] = (int16_t)(m <= 4 ? (int)br_read(&b, 4) : -(m - 4));
  }
  for (int i = 0; i < n; i++) {
    int16_t* nb = sblk.nbits[i];
    int hb = 0;
    if (sblk.mode[i] < 4) {
      switch (sblk.type[i]) {
        case 0:
          for (int k = 1; k <= 4; k++) nb[k] = (int16_t)(nb[0] + br_read_signed(&b, 2));
          hb = 8;
          break;
        case 1:
          for (int k = 1; k <= 4; k++) nb[k] = nb[0];
          break;
        case 2: {
          int delta = br_read_signed(&b, 2);
          for (int k = 1; k <= 4; k++) nb[k] = (int16_t)(nb[0] + delta);
          hb = 2;
          break;
        }
        default:
          for (int k = 1; k <= 4; k++) nb[k] = (int16_t)(nb[0] + br_read_signed(&b, 3));
          hb = 12;
          break;
      }
    } else {
      for (int k = 1; k <= 4; k++) nb[k] = 0;
    }
    sblk.header_bits[i] = hb;
  }
  for (int i = 0; i < n; i++) {
    int m = sblk.mode[i];
    int16_t* nb = sblk.nbits[i];
    uint16_t* zcd = sblk.zcd[i];
    int d = clamp_depth(info->depth[info->component_plane[ot[3 * i]]]);
    for (int k = 0; k < 5; k++) zcd[k] = 255;
    int est = 0;
    if (m == 4) {
      if (nb[0] >= 4) zcd[0] = (uint16_t)br_read(&b, 4);
      est = d + (nb[0] < 4 ? 16 * nb[0] : 15 * nb[0]);
    } else if (m < 4) {
      if (nb[0] >= 2) zcd[0] = (uint16_t)br_read(&b, 2);
      for (int k = 1; k <= 4; k++)
        if (nb[k] >= 2) zcd[k] = (uint16_t)br_read(&b, 2);
      est = d;
      for (int k = 0; k <= 4; k++) est += g_bits(nb[k]);
    } else if (m == 7) {
      est = 16 * d;
    }
    sblk.est[i] = est;
    sblk.est_sum[i] = (i > 0 ? sblk.est_sum[i - 1] : 0) + est;
  }

  for (int i = 0; i < n; i++) {
    int comp = ot[3 * i], x = ot[3 * i + 1], y = ot[3 * i + 2];
    int plane = info->component_plane[comp];
    int d = clamp_depth(info->depth[plane]);
    uint32_t mask = depth_mask(d);
    int m = sblk.mode[i];
    int16_t* nb = sblk.nbits[i];
    uint16_t* zcd = sblk.zcd[i];
    uint16_t* node = sblk.node[i];
    uint16_t out[16];
    int64_t before = b.pos;
    if (m < 4) {
      node[0] = (uint16_t)br_read(&b, d);
      read_node(&b, nb[0], zcd[0], 0, node);
      for (int k = 1; k <= 4; k++) read_node(&b, nb[k], zcd[k], k, node);
      const uint8_t* pos = kLeafPos[m];
      for (int k = 1; k <= 4; k++) {
        uint32_t up = (uint16_t)(node[0] + node[k]);
        for (int j = 0; j < 4; j++) out[pos[(k - 1) * 4 + j]] = (uint16_t)((up + node[4 * k + j + 1]) & mask);
      }
    } else if (m == 4) {
      uint32_t base = br_read(&b, d);
      node[0] = (uint16_t)base;
      int bits = nb[0];
      int skip = -1;
      if (bits >= 4) {
        if (zcd[0] >= 16)
          puts("Error:  zcd_t is invalid !!!!!");
        else
          skip = zcd[0];
      }
      for (int k = 0; k < 16; k++) {
        uint32_t res = (bits == 0 || k == skip) ? 0 : br_read(&b, bits);
        node[k + 1] = (uint16_t)res;
        uint32_t v = base + res;
        out[k] = (uint16_t)(v > mask ? mask : v);
      }
    } else if (m == 5) {
      for (int k = 0; k < 16; k++) out[k] = (uint16_t)last_base[comp];
      node[0] = i > 0 ? sblk.node[i - 1][0] : 0xFFFF;
    } else if (m == 6) {
      uint16_t f = (uint16_t)info->fill_value[plane];
      for (int k = 0; k < 16; k++) out[k] = f;
      node[0] = f;
    } else {
      for (int k = 0; k < 16; k++) {
        out[k] = (uint16_t)br_read(&b, d);
        node[k + 1] = out[k];
      }
      node[0] = out[0];
    }
    uint16_t* dst = bb + plane * 512 + y * 32 + x;
    for (int r = 0; r < 4; r++) memcpy(dst + r * 32, out + 4 * r, 4 * sizeof *out);
    last_base[plane] = node[0];
    int actual = (before >= 0 && b.pos >= 0) ? (int)(b.pos - before) : -1;
    sblk.actual[i] = actual;
    if (actual != sblk.est[i])
      printf("ERROR: mintree_bitnum_mismatch:   est=%d,  actual=%d  !!!!\n", sblk.est[i], actual);
  }
  return (int)b.pos;
}

/* ---- copy_block ---- */

/* Right shift that yields 0 for counts outside 0..30. */
static inline int shr(int v, int s) { return (s < 0 || s > 30) ? 0 : v >> s; }

/* Rewrites the W-wide area D from its copy S by interleave mode `mode`. */
static void interleave_area(uint16_t* D, const uint16_t* S, int W, int H, int mode, int yr, int xr) {
#define AT(a, r, c) (a)[(r)*32 + (c)]
  if (mode == 1) {
    int h = shr(W, yr + 1);
    if (h < 1) return;
    for (int r = 0; r < 4; r++)
      for (int j = 0; j < 4 && (j + 1) * h <= W; j++)
        for (int u = 0; u < h; u++) {
          int c = j * h + u;
          if ((r & 1) == (j & 1))
            AT(D, r, c) = AT(S, r, c);
          else if (!(r & 1))
            AT(D, r, c) = AT(S, r + 1, (j - 1) * h + u);
          else
            AT(D, r, c) = AT(S, r - 1, (j + 1) * h + u);
        }
  } else if (mode == 2) {
    int h = shr(W, xr + 1);
    if (h < 1) return;
    for (int r = 0; r < H; r++)
      for (int g = 0; g <= xr; g++) {
        int b = 2 * h * g;
        for (int u = 0; u < h; u++) {
          AT(D, r, b + 2 * u) = AT(S, r, b + u);
          AT(D, r, b + 2 * u + 1) = AT(S, r, b + h + u);
        }
      }
  } else if (mode == 3) {
    int q = shr(W, xr + 2);
    if (q < 1) return;
    for (int g = 0; g <= xr; g++) {
      int b = 4 * q * g;
      for (int u = 0; u < q; u++)
        for (int half = 0; half < 2; half++) {
          int s0 = half, s2 = half + 2; /* source rows: 0/2 for rows 0-1, 1/3 for rows 2-3 */
          int r0 = 2 * half, r1 = 2 * half + 1;
          AT(D, r0, b + 2 * u) = AT(S, s0, b + u);
          AT(D, r0, b + 2 * u + 1) = AT(S, s0, b + 2 * q + u);
          AT(D, r0, b + 2 * q + 2 * u) = AT(S, s2, b + u);
          AT(D, r0, b + 2 * q + 2 * u + 1) = AT(S, s2, b + 2 * q + u);
          AT(D, r1, b + 2 * u) = AT(S, s0, b + q + u);
          AT(D, r1, b + 2 * u + 1) = AT(S, s0, b + 3 * q + u);
          AT(D, r1, b + 2 * q + 2 * u) = AT(S, s2, b + q + u);
          AT(D, r1, b + 2 * q + 2 * u + 1) = AT(S, s2, b + 3 * q + u);
        }
    }
  }
#undef AT
}

static void interleave_pass(uint16_t* bb, int first, int last, int W, int H, int mode, int yr, int xr) {
  if (mode < 1 || mode > 3 || W < 1 || H < 1) return;
  uint16_t S[512];
  for (int c = first; c <= last; c++) {
    uint16_t* area = bb + c * 512;
    memcpy(S, area, sizeof S);
    interleave_area(area, S, W, H, mode, yr, xr);
  }
}

/* Buffer offset (row * 32 + column) of folded chroma sample (rr, i), by block width. */
#define UNFOLD32(rr)                                                                                  \
  {                                                                                                   \
    (rr) * 32 + 0, (rr)*32 + 1, (rr)*32 + 2, (rr)*32 + 3, ((rr) + 2) * 32 + 3, ((rr) + 2) * 32 + 2,   \
        ((rr) + 2) * 32 + 1, ((rr) + 2) * 32 + 0, (rr)*32 + 4, (rr)*32 + 5, (rr)*32 + 6, (rr)*32 + 7, \
        ((rr) + 2) * 32 + 7, ((rr) + 2) * 32 + 6, ((rr) + 2) * 32 + 5, ((rr) + 2) * 32 + 4            \
  }
#define UNFOLD16(rr)                                                                                \
  {                                                                                                 \
    (rr) * 32 + 0, (rr)*32 + 1, (rr)*32 + 2, (rr)*32 + 3, ((rr) + 2) * 32 + 3, ((rr) + 2) * 32 + 2, \
        ((rr) + 2) * 32 + 1, ((rr) + 2) * 32 + 0                                                    \
  }
#define PLAIN(rr)                                                                                      \
  {                                                                                                    \
    (rr) * 32 + 0, (rr)*32 + 1, (rr)*32 + 2, (rr)*32 + 3, (rr)*32 + 4, (rr)*32 + 5, (rr)*32 + 6,       \
        (rr)*32 + 7, (rr)*32 + 8, (rr)*32 + 9, (rr)*32 + 10, (rr)*32 + 11, (rr)*32 + 12, (rr)*32 + 13, \
        (rr)*32 + 14, (rr)*32 + 15                                                                     \
  }
static const uint8_t kUnfold32[2][16] = {UNFOLD32(0), UNFOLD32(1)};
static const uint8_t kUnfold16[2][16] = {UNFOLD16(0), UNFOLD16(1)};
static const uint8_t kUnfoldNone[2][16] = {PLAIN(0), PLAIN(1)};

void copy_block(const tlqx_frame_info* info, uint16_t** planes, int mbx, int mby, uint16_t* bb) {
  int bw = info->block_width, bh = info->block_height, s = info->subsampling;
  /* The block buffer holds at most 16 rows of 32 samples per component. */
  if (bw < 1 || bw > 32 || bh < 1 || bh > 16 || mbx < 0 || mby < 0) return;
  int folded = s == 1 && bh == 4;
  int cdx = (s == 1 || s == 2) ? 2 : 1, cdy = s == 1 ? 2 : 1;

  if (reg_adpt_interleave_ymode)
    interleave_pass(bb, 0, 0, bw, bh, sblk.luma_interleave_mode, reg_adpt_yinterleave_luma_ride,
                    reg_adpt_xinterleave_luma_ride);
  if (reg_adpt_interleave_cmode) {
    int W = folded ? bw / 4 : bw / cdx, H = folded ? 4 : bh / cdy;
    interleave_pass(bb, 1, 2, W, H, sblk.chroma_interleave_mode, reg_adpt_yinterleave_chrm_ride,
                    reg_adpt_xinterleave_chrm_ride);
  }

  int ncomp = info->component_count > 4 ? 4 : info->component_count;
  int P = 0;
  for (int c = 0; c < ncomp; c++) {
    int dx = c > 0 ? cdx : 1, dy = c > 0 ? cdy : 1;
    for (int pc = 0; pc < info->plane_count[c]; pc++, P++) {
      if (P > 3) return;
      uint16_t* plane = planes[P];
      if (plane == NULL) continue;
      int cols = bw / dx, rows = bh / dy;
      int PW = info->width / dx, PH = info->height / dy;
      int x0 = info->crop_x / dx, y0 = info->crop_y / dy;
      int64_t X0 = (int64_t)cols * mbx - x0, Y0 = (int64_t)rows * mby - y0;
      int ilo = X0 < 0 ? (int)-X0 : 0;
      int64_t ihi64 = (int64_t)PW - X0;
      int ihi = ihi64 > cols ? cols : (int)ihi64;
      if (ilo >= ihi) continue;
      const uint16_t* area = bb + P * 512;
      int fold = P > 0 && folded;
      for (int rr = 0; rr < rows; rr++) {
        int64_t Y = Y0 + rr;
        if (Y < 0 || Y >= PH) continue;
        uint16_t* dst = plane + (Y * PW + X0 + ilo); /* column X0 + ilo */
        if (!fold) {
          memcpy(dst, area + rr * 32 + ilo, (size_t)(ihi - ilo) * sizeof *dst);
          continue;
        }
        const uint8_t* cols_of = bw == 32 ? kUnfold32[rr] : bw == 16 ? kUnfold16[rr] : kUnfoldNone[rr];
        for (int i = ilo; i < ihi; i++) {
          int off = cols_of[i];
          dst[i - ilo] = area[off];
        }
      }
    }
  }
}
