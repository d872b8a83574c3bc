/* Block readers (raw and min-tree coded), the block buffer and copy_block. */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bitreader.h"
#include "internal.h"
#include "pexo/pexo_soft_decoder.h"

/* Turns the data of one block into 16-bit samples and stores them in the frame's planes.
   tlqx_decode_block picks the raw or the coded reader from the header entry, and both fill a block
   buffer with an area of 512 samples per plane, 32 to a row. tlqx_copy_block then applies the
   interleave modes the reader left in the work state, unfolds the chroma and clips the block to
   the picture. It must therefore run after its own block's read, with the same work state and
   before another block is read into it. The public wrappers share the global sblk, while the tlqx_
   functions that take a context use the state it points to. */
tlqx_sblk sblk;
/* Nonzero makes unchecked_ok refuse, which sends all blocks through the readers with per-field
   checks. */
int tlqx_checked_reads;

/* Appends the message to the context's log, tagged with its block number, or prints it at once
   when there is no log, the log has failed or the text cannot be formatted. The argument list is
   started anew for each pass because vsnprintf uses it up. */
void tlqx_print(tlqx_ctx* ctx, const char* fmt, ...) {
  va_list ap;
  tlqx_log* log = ctx->log;
  if (log != NULL && !log->failed) {
    va_start(ap, fmt);
    int n = vsnprintf(NULL, 0, fmt, ap);
    va_end(ap);
    /* record: block number, text length, text (with its terminator) */
    size_t need = sizeof(int64_t) + sizeof(uint32_t) + (n < 0 ? 0 : (size_t)n) + 1;
    /* Capacity doubles from 1024 until the record fits: with 1000 bytes used and 100 needed it
       becomes 2048. */
    if (n >= 0 && log->len + need > log->cap) {
      size_t cap = log->cap ? log->cap : 1024;
      while (cap < log->len + need) cap *= 2;
      /* Kept in a separate pointer so that a failed realloc leaves the earlier records intact.
         After a failure this message and later ones are printed directly. */
      char* grown = realloc(log->buf, cap);
      if (grown == NULL) {
        log->failed = 1;
      } else {
        log->buf = grown;
        log->cap = cap;
      }
    }
    if (n >= 0 && !log->failed) {
      char* rec = log->buf + log->len;
      uint32_t len = (uint32_t)n;
      /* Records follow each other without padding, so their numbers may be unaligned and are
         copied bytewise. A five-character message takes 8 + 4 + 5 + 1 = 18 bytes. */
      memcpy(rec, &ctx->block, sizeof(int64_t));
      memcpy(rec + sizeof(int64_t), &len, sizeof len);
      va_start(ap, fmt);
      vsnprintf(rec + sizeof(int64_t) + sizeof len, (size_t)n + 1, fmt, ap);
      va_end(ap);
      /* Includes the terminator, which the stored length leaves out; a reader of the log must step
         over one byte more than that length. */
      log->len += need;
      return;
    }
  }
  va_start(ap, fmt);
  vprintf(fmt, ap);
  va_end(ap);
}

/* Returns p so that p[i][j][k] is a sample, or NULL for a dimension out of range or a failed
   malloc. The samples are not initialised. Release it with free_3d_array, not row by row. */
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
  /* Pointers come first and samples last, so each part is aligned for its type without padding. */
  uint16_t*** p = (uint16_t***)mem;
  uint16_t** row = (uint16_t**)(mem + planes);
  uint16_t* s = (uint16_t*)(mem + planes + rows);
  for (int i = 0; i < d1; i++) {
    p[i] = row + (size_t)i * d2;
    /* With d2 = 4 and d3 = 8, p[1][2] points at sample (1 * 4 + 2) * 8 = 48. */
    for (int j = 0; j < d2; j++) p[i][j] = s + ((size_t)i * d2 + j) * d3;
  }
  return p;
}

/* One free is enough because p is the start of the single allocation. Null is allowed. */
void free_3d_array(void* p) { free(p); }

/* Limits a depth to 0..16, so a sample field stays within the bit reader's 32 bits and fits its
   16-bit slot. */
static inline int clamp_depth(int32_t d) {
  if (d < 0) return 0;
  return d > TLQX_MAX_DEPTH ? TLQX_MAX_DEPTH : d;
}

/* Depth 10 gives 1023. Depths from 16 up share 0xFFFF, the widest sample. */
static inline uint32_t depth_mask(int d) { return d >= 16 ? 0xFFFFu : ((1u << d) - 1u); }

/* Chroma sample (row r 0..1, column c 0..15) -> folded buffer offset inside its area. */
static inline int fold_offset(int r, int c) {
  /* Sixteen columns become four rows of eight, with every second run of four mirrored two rows
     lower. Row 0, column 5 goes to 2 * 32 + 2 = 66, and row 1, column 14 to 3 * 32 + 5 = 101. */
  if (c < 4) return r * 32 + c;
  if (c < 8) return (r + 2) * 32 + (7 - c);
  if (c < 12) return r * 32 + (c - 4);
  return (r + 2) * 32 + (19 - c);
}

#define ALWAYS_INLINE inline __attribute__((always_inline))
/* True when the next `bits` may be read without per-field checks. */
static inline int unchecked_ok(const bitreader* b, int64_t bits) {
  /* The caller must pass at least as many bits as it will read, since br_get does not look at the
     bound again. */
  return !tlqx_checked_reads && br_has(b, bits);
}
/* A field of n bits: checked, or vouched for by an earlier br_has. `checked`
 * is a constant in every caller, so each reader body below is compiled twice,
 * once without any per-field check. */
#define RD(b, n, checked) ((checked) ? br_read((b), (n)) : br_get((b), (n)))

/* Reads four groups, each 8 luma columns by 4 rows with 4 columns by 2 rows of U and of V: 48
   samples. At 8 bits that is 384 bits a group. The other layout packs twelve 10-bit samples and 8
   padding bits into 128 bits, four times a group, so the skipped bytes are needed to stay in step. */
static ALWAYS_INLINE void raw_groups(bitreader* b, int eight, int checked, uint16_t luma[4][32],
                                     uint16_t chroma[2][2][16]) {
  for (int g = 0; g < 4; g++) {
    if (eight) {
      for (int half = 0; half < 2; half++)
        for (int r = 0; r < 4; r++)
          for (int c = 0; c < 4; c++) luma[r][8 * g + 4 * half + c] = (uint16_t)RD(b, 8, checked);
      for (int r = 0; r < 2; r++)
        for (int c = 0; c < 4; c++) {
          chroma[0][r][4 * g + c] = (uint16_t)RD(b, 8, checked);
          chroma[1][r][4 * g + c] = (uint16_t)RD(b, 8, checked);
        }
    } else {
      /* The first 128 bits hold the last column of both 4x4 luma halves and the first chroma
         column. The remaining columns follow in the next three runs. */
      for (int r = 0; r < 4; r++) luma[r][8 * g + 3] = (uint16_t)RD(b, 10, checked);
      for (int r = 0; r < 4; r++) luma[r][8 * g + 7] = (uint16_t)RD(b, 10, checked);
      for (int r = 0; r < 2; r++) {
        chroma[0][r][4 * g] = (uint16_t)RD(b, 10, checked);
        chroma[1][r][4 * g] = (uint16_t)RD(b, 10, checked);
      }
      (void)RD(b, 8, checked);
      for (int half = 0; half < 2; half++) {
        for (int r = 0; r < 4; r++)
          for (int c = 0; c < 3; c++) luma[r][8 * g + 4 * half + c] = (uint16_t)RD(b, 10, checked);
        (void)RD(b, 8, checked);
      }
      for (int r = 0; r < 2; r++)
        for (int c = 1; c < 4; c++) {
          chroma[0][r][4 * g + c] = (uint16_t)RD(b, 10, checked);
          chroma[1][r][4 * g + c] = (uint16_t)RD(b, 10, checked);
        }
      (void)RD(b, 8, checked);
    }
  }
}

/* Reads into plain rows first and folds the chroma afterwards, so raw and coded blocks reach
   tlqx_copy_block in the same layout. Returns the bit position after the block, or -1 if the data
   ran out; the buffer is still filled, with 0 for the samples that could not be read. */
int tlqx_read_raw(tlqx_ctx* ctx, const tlqx_frame_info* info, int64_t start_bit, const uint8_t* body,
                  int64_t body_size, uint16_t* bb) {
  (void)ctx;
  bitreader b;
  br_init(&b, body, body_size, start_bit);
  uint16_t luma[4][32];
  uint16_t chroma[2][2][16]; /* [U/V][row][column] */
  /* A frame with mixed depths takes the 10-bit layout. */
  int eight = info->depth[0] == 8 && info->depth[1] == 8 && info->depth[2] == 8;
  if (unchecked_ok(&b, eight ? 1536 : 2048))
    raw_groups(&b, eight, 0, luma, chroma);
  else
    raw_groups(&b, eight, 1, luma, chroma);
  for (int r = 0; r < 4; r++) memcpy(bb + r * 32, luma[r], sizeof luma[r]);
  /* U starts at 512 and V at 1024 in the buffer. */
  for (int comp = 0; comp < 2; comp++)
    for (int r = 0; r < 2; r++)
      for (int c = 0; c < 16; c++) bb[(1 + comp) * 512 + fold_offset(r, c)] = chroma[comp][r][c];
  return (int)br_pos(&b);
}

int read_uncompressed_block_v1(const tlqx_frame_info* info, int64_t start_bit, const uint8_t* body,
                               int64_t body_size, uint16_t* bb) {
  /* Without a log or marks, messages go straight to stdout and no bookkeeping is done. */
  tlqx_ctx ctx = {&sblk, NULL, NULL, 0};
  return tlqx_read_raw(&ctx, info, start_bit, body, body_size, bb);
}

/* Reads `count` fields of n bits into out (low 16 bits of each). */
static ALWAYS_INLINE void read_fields(bitreader* b, int n, int count, uint16_t* out, int checked) {
  if (checked) {
    for (int k = 0; k < count; k++) out[k] = (uint16_t)br_read(b, n);
  } else {
    br_get_run(b, n, count, out);
  }
}

/* Reads the four children of node n (node values 4n+1 .. 4n+4). */
static ALWAYS_INLINE void read_node(tlqx_ctx* ctx, bitreader* b, int m, int zcd, int n, uint16_t* node,
                                    int checked) {
  /* Node 0 owns entries 1 to 4 and node 4 owns 17 to 20, hence the 21 entries of a node array. */
  uint16_t* child = node + 4 * n + 1;
  if (m >= 2 && zcd >= 4) {
    tlqx_print(ctx, "Error:  zcd is invalid !!!! \n");
    read_fields(b, m, 4, child, checked);
    return;
  }
  /* Depth below 1: four zeros, no bits. Depth 1: four single bits. Else
   * child zcd is 0 and not coded, the other three are m bits each. */
  int w = m < 1 ? 0 : m, zero = m >= 2 ? zcd : 4, fields = w == 0 ? 0 : zero < 4 ? 3 : 4;
  if (checked) {
    /* A failed read yields 0, so the children are always defined. */
    for (int k = 0; k < 4; k++) child[k] = k == zero ? 0 : (uint16_t)br_read(b, w);
    return;
  }
  /* At most 3 x 18 or 4 x 1 bits: all are cached after one fill. Taken by
   * table, without branches, since depths and zero children vary from node
   * to node: the field each child takes, and whether it is the zero child. */
  static const uint8_t kField[5][4] = {{0, 0, 1, 2}, {0, 0, 1, 2}, {0, 1, 1, 2}, {0, 1, 2, 2}, {0, 1, 2, 3}};
  /* Clears the zero child, which kField lets share a neighbour's field. */
  static const uint16_t kKeep[5][4] = {{0, 0xFFFF, 0xFFFF, 0xFFFF},
                                       {0xFFFF, 0, 0xFFFF, 0xFFFF},
                                       {0xFFFF, 0xFFFF, 0, 0xFFFF},
                                       {0xFFFF, 0xFFFF, 0xFFFF, 0},
                                       {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}};
  /* Depth reaches at most 15 + 3 = 18, so three fields take 54 bits, within the 56 a fill provides
     when the data lasts. */
  br_fill(b);
  uint64_t c = b->cache, mask = (1ull << w) - 1;
  /* With 5-bit fields and zero child 1, child 0 takes bits 0 to 4, child 1 becomes 0, child 2
     takes bits 5 to 9 and child 3 bits 10 to 14; 15 bits are used up. */
  for (int k = 0; k < 4; k++) child[k] = (uint16_t)((c >> (kField[zero][k] * w)) & mask) & kKeep[zero][k];
  b->cache = c >> (fields * w);
  b->avail -= fields * w;
}

/* Reads a single node with per-field checks. node_values needs room up to entry 4 * node_index +
   4. Returns the new bit position, or -1 for a bad index or a read past the end. */
int read_mintree_node_dat(const int16_t* nbits, const uint16_t* zcd, int node_index, const uint8_t* body,
                          int64_t body_size, int64_t position, uint16_t* node_values) {
  if (node_index < 0 || node_index > 4) return -1;
  tlqx_ctx ctx = {&sblk, NULL, NULL, 0};
  bitreader b;
  br_init(&b, body, body_size, position);
  read_node(&ctx, &b, nbits[node_index], zcd[node_index], node_index, node_values, 1);
  return (int)br_pos(&b);
}

/* Block-buffer offset of raster position p (row * 4 + column) of a sub-block. */
#define AT4(p) ((((p) >> 2) * 32) + ((p)&3))
/* Takes raster positions and stores buffer offsets: position 6 is row 1, column 2, so 32 + 2 = 34. */
#define LEAVES(a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p)                                              \
  {                                                                                                         \
    AT4(a), AT4(b), AT4(c), AT4(d), AT4(e), AT4(f), AT4(g), AT4(h), AT4(i), AT4(j), AT4(k), AT4(l), AT4(m), \
        AT4(n), AT4(o), AT4(p)                                                                              \
  }
/* Where leaf j of level-1 node k goes (block-buffer offset of its raster
 * position), per mode 0..3. */
static const uint8_t kLeafAt[4][16] = {
    /* quadtree: node k quadrant TL TR BL BR, leaves TL TR BL BR inside it */
    LEAVES(0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15),
    /* rows */
    LEAVES(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
    /* columns */
    LEAVES(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15),
    /* checkerboard */
    LEAVES(0, 2, 5, 7, 1, 3, 4, 6, 8, 10, 13, 15, 9, 11, 12, 14),
};

/* The estimate's bits for a node of depth m: 0 for 0, 4 for 1, else 3m. */
static inline int g_bits(int m) { return 3 * m + (m == 1); }

/* Longest header of a coded block after its interleave modes: per sub-block
 * mode, type, base depth, type-3 deltas and zero-child indexes. */
#define CODED_HEADER_MAX_BITS (12 * (3 + 2 + 4 + 12 + 10))

/* Sub-block fields, steps 2 to 6 of the coded block. */
static ALWAYS_INLINE void coded_header(tlqx_sblk* ws, bitreader* b, const tlqx_frame_info* info, int n,
                                       int need[12], int checked) {
  /* The fields are grouped by kind for the whole block: all modes, then types, base depths, depth
     deltas and zero-child indexes. The separate loops follow that order and cannot be merged. */
  const uint8_t* ot = info->order_table;
  uint16_t f[12];
  int coded = 0, tree = 0; /* sub-blocks of modes 0 to 4, and of 0 to 3 */
  read_fields(b, 3, n, f, checked);
  for (int i = 0; i < n; i++) {
    /* These counts size the next two groups: modes 0, 4 and 7 are followed by one type and two
       base depths. */
    ws->mode[i] = f[i];
    coded += f[i] <= 4;
    tree += f[i] < 4;
  }
  read_fields(b, 2, tree, f, checked);
  /* j advances on tree sub-blocks alone, because the others have no type in the stream. */
  for (int i = 0, j = 0; i < n; i++) ws->type[i] = ws->mode[i] < 4 ? f[j++] : 0;
  read_fields(b, 4, coded, f, checked);
  for (int i = 0, j = 0; i < n; i++) {
    int m = ws->mode[i];
    /* Modes 5, 6 and 7 have no coded depth and get -1, -2 and -3. */
    ws->nbits[i][0] = (int16_t)(m <= 4 ? f[j++] : -(m - 4));
  }
  for (int i = 0; i < n; i++) {
    int16_t* nb = ws->nbits[i];
    int hb = 0;
    if (ws->mode[i] < 4) {
      /* The type says how the four lower nodes get their depths: a 2-bit delta each (-2..1), the
         base depth itself, one shared delta, or a 3-bit delta each (-4..3). With base 5, a 2-bit
         field of 3 means -1 and gives depth 4. */
      switch (ws->type[i]) {
        case 0:
          read_fields(b, 2, 4, f, checked);
          for (int k = 1; k <= 4; k++) nb[k] = (int16_t)(nb[0] + br_sign(f[k - 1], 2));
          hb = 8;
          break;
        case 1:
          for (int k = 1; k <= 4; k++) nb[k] = nb[0];
          break;
        case 2: {
          int delta = br_sign(RD(b, 2, checked), 2);
          for (int k = 1; k <= 4; k++) nb[k] = (int16_t)(nb[0] + delta);
          hb = 2;
          break;
        }
        default:
          read_fields(b, 3, 4, f, checked);
          for (int k = 1; k <= 4; k++) nb[k] = (int16_t)(nb[0] + br_sign(f[k - 1], 3));
          hb = 12;
          break;
      }
    } else {
      for (int k = 1; k <= 4; k++) nb[k] = 0;
    }
    ws->header_bits[i] = hb;
  }
  for (int i = 0; i < n; i++) {
    int m = ws->mode[i];
    int16_t* nb = ws->nbits[i];
    uint16_t* zcd = ws->zcd[i];
    int d = clamp_depth(info->depth[info->component_plane[ot[3 * i]]]);
    /* 255 marks an index that was not coded. read_node ignores it for depths below 2. */
    for (int k = 0; k < 5; k++) zcd[k] = 255;
    int est = 0;
    if (m == 4) {
      if (nb[0] >= 4) zcd[0] = (uint16_t)RD(b, 4, checked);
      /* For 10-bit samples, depth 5 needs 10 + 15 * 5 = 85 bits, and depth 3 needs 10 + 16 * 3 =
         58. */
      est = d + (nb[0] < 4 ? 16 * nb[0] : 15 * nb[0]);
      need[i] = est; /* zcd[0] < 16: fifteen residuals from depth 4 on */
    } else if (m < 4) {
      if (nb[0] >= 2) zcd[0] = (uint16_t)RD(b, 2, checked);
      for (int k = 1; k <= 4; k++)
        if (nb[k] >= 2) zcd[k] = (uint16_t)RD(b, 2, checked);
      /* The payload as read_node takes it: a node below depth 1 takes no
       * bits (the estimate counts them negative), and every zcd of a node of
       * depth 2 or more is below 4 (2 bits). */
      est = d;
      need[i] = d;
      /* need must equal what coded_payload will take, because it decides whether the unchecked
         reader may run. For a node of depth -1, est loses 3 while need stays as it is. */
      for (int k = 0; k <= 4; k++) {
        est += g_bits(nb[k]);
        need[i] += g_bits(nb[k] > 0 ? nb[k] : 0);
      }
    } else {
      /* Mode 7 stores sixteen full samples; modes 5 and 6 take no payload bits. */
      est = m == 7 ? 16 * d : 0;
      need[i] = est;
    }
    ws->est[i] = est;
    ws->est_sum[i] = (i > 0 ? ws->est_sum[i - 1] : 0) + est;
  }
}

/* The sixteen samples of sub-block i (step 7 of the coded block), stored
 * at dst in the block buffer, row by row. */
static ALWAYS_INLINE void coded_payload(tlqx_ctx* ctx, bitreader* b, const tlqx_frame_info* info, int i,
                                        int d, uint32_t last_base, uint16_t* dst, int checked) {
  tlqx_sblk* ws = ctx->ws;
  int plane = info->component_plane[info->order_table[3 * i]];
  uint32_t mask = depth_mask(d);
  int m = ws->mode[i];
  int16_t* nb = ws->nbits[i];
  uint16_t* zcd = ws->zcd[i];
  uint16_t* node = ws->node[i];
  if (m < 4) {
    /* The stream holds the base first, then the four level-1 values, then the leaves of each of
       those nodes in turn. */
    node[0] = (uint16_t)RD(b, d, checked);
    read_node(ctx, b, nb[0], zcd[0], 0, node, checked);
    for (int k = 1; k <= 4; k++) read_node(ctx, b, nb[k], zcd[k], k, node, checked);
    const uint8_t* at = kLeafAt[m];
    for (int k = 1; k <= 4; k++) {
      /* A sample is the sum along its path: base 500, node 20 and leaf 3 give 523. Sums wrap at
         the sample depth here, whereas mode 4 clamps. */
      uint32_t up = (uint16_t)(node[0] + node[k]);
      for (int j = 0; j < 4; j++) dst[at[(k - 1) * 4 + j]] = (uint16_t)((up + node[4 * k + j + 1]) & mask);
    }
  } else if (m == 4) {
    uint32_t base = RD(b, d, checked);
    node[0] = (uint16_t)base;
    int bits = nb[0];
    int skip = -1;
    if (bits >= 4) {
      if (zcd[0] >= 16)
        tlqx_print(ctx, "Error:  zcd_t is invalid !!!!!\n");
      else
        skip = zcd[0];
    }
    uint16_t f[16];
    read_fields(b, bits, skip >= 0 ? 15 : 16, f, checked);
    for (int k = 0, j = 0; k < 16; k++) {
      /* The skipped position takes no field, so j falls one behind k after it. */
      uint32_t res = (bits == 0 || k == skip) ? 0 : f[j++];
      node[k + 1] = (uint16_t)res;
      uint32_t v = base + res;
      /* With 10-bit samples, base 1020 and residual 7 are held at 1023. */
      dst[AT4(k)] = (uint16_t)(v > mask ? mask : v);
    }
  } else if (m == 5 || m == 6) {
    /* Mode 5 repeats an earlier base, 0xFFFF if there is none yet; mode 6 uses the plane's fill
       value. */
    uint16_t v = (uint16_t)(m == 5 ? last_base : (uint32_t)info->fill_value[plane]);
    for (int k = 0; k < 16; k++) dst[AT4(k)] = v;
    node[0] = m == 6 ? v : i > 0 ? ws->node[i - 1][0] : 0xFFFF;
  } else {
    read_fields(b, d, 16, node + 1, checked);
    for (int k = 0; k < 16; k++) dst[AT4(k)] = node[k + 1];
    node[0] = node[1];
  }
}

/* Reads the interleave modes, then the headers of all sub-blocks, then their payloads. Returns the
   end position in bits, or -1 for a bad order table or a read past the end. Samples read after
   such a failure are built from zeros. */
int tlqx_read_coded(tlqx_ctx* ctx, const tlqx_frame_info* info, int64_t start_bit, const uint8_t* body,
                    int64_t body_size, uint16_t* bb) {
  tlqx_sblk* ws = ctx->ws;
  tlqx_marks* marks = ctx->marks;
  bitreader b;
  br_init(&b, body, body_size, start_bit);
  int n = info->subblock_count;
  if (n > 12) n = 12;
  /* Without an order table the interleave modes alone are read. */
  if (info->order_table == NULL) n = 0;
  const uint8_t* ot = info->order_table;
  for (int i = 0; i < n; i++) {
    int comp = ot[3 * i], x = ot[3 * i + 1], y = ot[3 * i + 2];
    /* Checked before anything is written: x up to 28 and y up to 12 keep a 4x4 sub-block inside
       its area of 16 rows by 32, and plane 3 is the last area. */
    if (comp > 3 || x > 28 || y > 12 || info->component_plane[comp] < 0 || info->component_plane[comp] > 3) {
      tlqx_print(ctx, "read_compressed_block: bad sub-block %d (%d,%d,%d)\n", i, comp, x, y);
      return -1;
    }
  }
  for (int i = 0; i < 12; i++) ws->est[i] = ws->est_sum[i] = 0;
  /* Marks note which block last wrote each part of the work state. */
  if (marks) marks->est = ctx->block;
  uint32_t last_base[4] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};

  /* The 2-bit mode is in the stream only when the flag is set. Otherwise the old value stays, and
     tlqx_copy_block ignores it under the same flag. */
  if (reg_adpt_interleave_ymode) {
    ws->luma_interleave_mode = (int32_t)br_read(&b, 2);
    if (marks) marks->luma = ctx->block;
  }
  if (reg_adpt_interleave_cmode) {
    ws->chroma_interleave_mode = (int32_t)br_read(&b, 2);
    if (marks) marks->chroma = ctx->block;
  }
  if (n < 1) return (int)br_pos(&b);

  int need[12]; /* payload bits of each sub-block */
  /* The bound is 12 * 31 = 372 bits. A shorter header near the end of the data may miss it and is
     then read with checks, to the same result. */
  if (unchecked_ok(&b, CODED_HEADER_MAX_BITS))
    coded_header(ws, &b, info, n, need, 0);
  else
    coded_header(ws, &b, info, n, need, 1);

  for (int i = 0; i < n; i++) {
    int comp = ot[3 * i], x = ot[3 * i + 1], y = ot[3 * i + 2];
    int plane = info->component_plane[comp];
    int d = clamp_depth(info->depth[plane]);
    uint16_t* dst = bb + plane * 512 + y * 32 + x;
    int64_t before = br_pos(&b);
    /* Decided again for each sub-block. Once a read has failed br_has is false, so the rest take
       the checked path. */
    if (unchecked_ok(&b, need[i]))
      coded_payload(ctx, &b, info, i, d, last_base[comp], dst, 0);
    else
      coded_payload(ctx, &b, info, i, d, last_base[comp], dst, 1);
    last_base[plane] = ws->node[i][0];
    int64_t after = br_pos(&b);
    int actual = (before >= 0 && after >= 0) ? (int)(after - before) : -1;
    ws->actual[i] = actual;
    if (marks) {
      /* Tree modes write all 21 node entries, modes 4 and 7 the first 17, and modes 5 and 6 just
         entry 0. */
      int m = ws->mode[i];
      marks->sub[i] = ctx->block;
      if (m < 4) marks->node20[i] = ctx->block;
      if (m <= 4 || m == 7) marks->node16[i] = ctx->block;
    }
    /* A mismatch is reported but does not stop the block; its samples are kept. */
    if (actual != ws->est[i])
      tlqx_print(ctx, "ERROR: mintree_bitnum_mismatch:   est=%d,  actual=%d  !!!!\n", ws->est[i], actual);
  }
  return (int)br_pos(&b);
}

int read_compressed_block(const tlqx_frame_info* info, int64_t start_bit, const uint8_t* body,
                          int64_t body_size, uint16_t* bb) {
  tlqx_ctx ctx = {&sblk, NULL, NULL, 0};
  return tlqx_read_coded(&ctx, info, start_bit, body, body_size, bb);
}

/* Entry bits 3 to 9 give the start in steps of 256 bits, or 32 bytes, so it lies at most 4064
   bytes into the body. Low bits of zero mean a raw block. Entry 0x2B has low bits 3, so it is
   coded, and starts at 5 * 256 = 1280 bits, byte 160. */
int tlqx_decode_block(tlqx_ctx* ctx, const tlqx_frame_info* info, uint32_t entry, const uint8_t* body,
                      int64_t body_size, uint16_t* block_buffer) {
  int64_t start = (int64_t)((entry << 5) & 0x7F00u);
  if ((entry & 7u) == 0) {
    /* Raw data has no interleave modes. Without this reset, tlqx_copy_block would apply those of
       the block read before. */
    ctx->ws->luma_interleave_mode = 0;
    ctx->ws->chroma_interleave_mode = 0;
    if (ctx->marks) ctx->marks->luma = ctx->marks->chroma = ctx->block;
    return tlqx_read_raw(ctx, info, start, body, body_size, block_buffer);
  }
  return tlqx_read_coded(ctx, info, start, body, body_size, block_buffer);
}

/* ---- copy_block ---- */

/* Right shift that yields 0 for counts outside 0..30. */
static inline int shr(int v, int s) { return (s < 0 || s > 30) ? 0 : v >> s; }

/* Rewrites the W-wide area D from its copy S by interleave mode `mode`. */
static void interleave_area(uint16_t* D, const uint16_t* S, int W, int H, int mode, int yr, int xr) {
#define AT(a, r, c) (a)[(r)*32 + (c)]
  if (mode == 1) {
    /* Mode 1 swaps pieces between the rows of a pair. For W = 32 and yr = 0, h is 16: the right
       half of row 0 changes places with the left half of row 1, and the other halves stay. */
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
    /* Mode 2 spreads the first half of each group over the even columns and the second half over
       the odd ones. For W = 32 and xr = 0, output columns 0, 1 and 2 come from 0, 16 and 1. */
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
    /* Mode 3 builds each 2x2 square from a single source row. For W = 32 and xr = 0, q is 8, and
       the top left square takes columns 0 and 16 of row 0 for its upper row, 8 and 24 for its
       lower. */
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
    /* The areas are rewritten in place, so the source must be a copy; otherwise later steps would
       read samples already moved. */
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
/* The first index is the chroma row, 0 or 1. The largest offset is 3 * 32 + 7 = 103, which fits a
   byte. */
static const uint8_t kUnfold32[2][16] = {UNFOLD32(0), UNFOLD32(1)};
static const uint8_t kUnfold16[2][16] = {UNFOLD16(0), UNFOLD16(1)};
static const uint8_t kUnfoldNone[2][16] = {PLAIN(0), PLAIN(1)};

/* Rewrites bb in place when an interleave flag is on, so a decoded buffer should be stored once: a
   second call would rearrange it again. */
void tlqx_copy_block(const tlqx_sblk* ws, const tlqx_frame_info* info, uint16_t** planes, int mbx, int mby,
                     uint16_t* bb) {
  int bw = info->block_width, bh = info->block_height, s = info->subsampling;
  /* The block buffer holds at most 16 rows of 32 samples per component. */
  if (bw < 1 || bw > 32 || bh < 1 || bh > 16 || mbx < 0 || mby < 0) return;
  /* 4:2:0 chroma of a block four lines high is held as bw / 4 columns by 4 rows instead of bw / 2
     by 2, so interleaving runs on that folded shape before it is unfolded. */
  int folded = s == 1 && bh == 4;
  int cdx = (s == 1 || s == 2) ? 2 : 1, cdy = s == 1 ? 2 : 1;

  if (reg_adpt_interleave_ymode)
    interleave_pass(bb, 0, 0, bw, bh, ws->luma_interleave_mode, reg_adpt_yinterleave_luma_ride,
                    reg_adpt_xinterleave_luma_ride);
  if (reg_adpt_interleave_cmode) {
    int W = folded ? bw / 4 : bw / cdx, H = folded ? 4 : bh / cdy;
    interleave_pass(bb, 1, 2, W, H, ws->chroma_interleave_mode, reg_adpt_yinterleave_chrm_ride,
                    reg_adpt_xinterleave_chrm_ride);
  }

  int ncomp = info->component_count > 4 ? 4 : info->component_count;
  /* Counts planes across all components and also selects the buffer area. It advances past a NULL
     plane too, so later planes keep their areas. */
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
      /* The block's corner in plane coordinates after cropping; it is negative when the crop cuts
         into the block. */
      int64_t X0 = (int64_t)cols * mbx - x0, Y0 = (int64_t)rows * mby - y0;
      int ilo = X0 < 0 ? (int)-X0 : 0;
      int64_t ihi64 = (int64_t)PW - X0;
      /* ilo and ihi bound the columns that fall inside the plane. With width 100 and no crop, luma
         block 3 starts at 96 and keeps columns 0 to 3; with crop_x = 8, block 0 starts at -8 and
         keeps 8 to 31. */
      int ihi = ihi64 > cols ? cols : (int)ihi64;
      if (ilo >= ihi) continue;
      const uint16_t* area = bb + P * 512;
      int fold = P > 0 && folded;
      for (int rr = 0; rr < rows; rr++) {
        int64_t Y = Y0 + rr;
        if (Y < 0 || Y >= PH) continue;
        /* Rows are PW samples apart, so the planes have no padding at the line ends. */
        uint16_t* dst = plane + (Y * PW + X0 + ilo); /* column X0 + ilo */
        if (!fold) {
          if (ihi - ilo == 32) /* a whole luma row: a copy of fixed size, inlined */
            memcpy(dst, area + rr * 32, 32 * sizeof *dst);
          else
            memcpy(dst, area + rr * 32 + ilo, (size_t)(ihi - ilo) * sizeof *dst);
          continue;
        }
        /* Gives the same samples as kUnfold32, without a lookup per sample. */
        if (bw == 32 && ilo == 0 && ihi == 16) { /* a whole folded row: four runs of four */
          const uint16_t *near = area + rr * 32, *far = area + (rr + 2) * 32;
          for (int i = 0; i < 4; i++) {
            dst[i] = near[i];
            dst[4 + i] = far[3 - i];
            dst[8 + i] = near[4 + i];
            dst[12 + i] = far[7 - i];
          }
          continue;
        }
        /* The unfolding depends on the block width: 16 chroma columns for 32, 8 for 16, and plain
           order for other widths. */
        const uint8_t* cols_of = bw == 32 ? kUnfold32[rr] : bw == 16 ? kUnfold16[rr] : kUnfoldNone[rr];
        for (int i = ilo; i < ihi; i++) {
          int off = cols_of[i];
          dst[i - ilo] = area[off];
        }
      }
    }
  }
}

/* Takes the modes from the global sblk, so call it directly after reading the same block through
   the public readers. */
void copy_block(const tlqx_frame_info* info, uint16_t** planes, int mbx, int mby, uint16_t* bb) {
  tlqx_copy_block(&sblk, info, planes, mbx, mby, bb);
}
