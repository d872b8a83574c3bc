/* Frame geometry, the stream header and the two frame walks. */
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "internal.h"
#include "pexo/pexo_soft_decoder.h"

/* Turns a frame's geometry into a tlqx_frame_info and drives the two ways of decoding a whole
   frame. The stream form takes its geometry from a header inside the stream and reads blocks from
   one shared body; the paged form takes it as arguments and maps one page per block. Both check
   the header table first, then pass a source and a sink to tlqx_walk_blocks. The mode globals
   defined here are shared state: tlqx_init_frame_info resets them, so header values must be stored
   after that call. */
const uint8_t g_tlqx_block4x4_order_420_32x4[12 * 3] = {
    0, 0,  0, 0, 4,  0, 0, 8, 0, 0, 12, 0, 0, 16, 0, 0, 20, 0,
    0, 24, 0, 0, 28, 0, 1, 0, 0, 1, 4,  0, 2, 0,  0, 2, 4,  0,
};
/* Triples as in the table above: component, then x offset within it. Here four luma sub-blocks are
   followed by one for each chroma component. */
const uint8_t g_tlqx_block4x4_order_420_16x4[6 * 3] = {
    0, 0, 0, 0, 4, 0, 0, 8, 0, 0, 12, 0, 1, 0, 0, 2, 0, 0,
};

int32_t reg_adpt_interleave_ymode = 0;
int32_t reg_adpt_interleave_cmode = 0;
int32_t reg_adpt_yinterleave_luma_ride = 1;
int32_t reg_adpt_yinterleave_chrm_ride = 0;
int32_t reg_adpt_xinterleave_luma_ride = 1;
int32_t reg_adpt_xinterleave_chrm_ride = 0;
int32_t reg_uncompress_split_mode = 0;
int32_t reg_minval_yenc_en = 0;
/* Unlike the modes above, this one is not reset by tlqx_init_frame_info; tlqx_parse_fileheader
   sets it from the header. */
int32_t reg_16x4block_enable = 0;

/* Block buffer of the paged walk. */
static uint16_t g_block_buffer[4 * 16 * 32];

/* Components 0 and 3 fill with all ones, the others with mid-scale: 8 bits give 255 and 128, 10
   bits give 1023 and 512. A depth of 0 returns early because the chroma case would otherwise shift
   by -1. */
static int fill_for(int comp, int32_t depth) {
  if (depth <= 0) return 0;
  int d = depth > TLQX_MAX_DEPTH ? TLQX_MAX_DEPTH : depth;
  return (comp == 0 || comp == 3) ? (1 << d) - 1 : 1 << (d - 1);
}

/* The caller must set block_width and block_height beforehand, since the grid and the sub-block
   layout are derived from them. Fields that no branch below reaches keep their old contents, which
   is why callers here clear the struct first. */
void tlqx_init_frame_info(tlqx_frame_info* info, int width, int height, int ncomponents, int subsampling,
                          const int32_t* inputbits) {
  if (ncomponents < 0) ncomponents = 0;
  if (ncomponents > 4) ncomponents = 4;
  info->crop_x = info->crop_y = 0;
  info->width = width;
  info->height = height;
  int bw = info->block_width, bh = info->block_height;
  /* Rounds up so that a partly covered block counts: width 40 with 32-wide blocks gives (40 + 31)
     / 32 = 2. The 64-bit sum cannot overflow for widths near INT_MAX. An unlisted block size
     leaves mbw unchanged. */
  if (bw == 4 || bw == 8 || bw == 16 || bw == 32) info->mbw = (int)(((int64_t)width + bw - 1) / bw);
  if (bh == 4 || bh == 8 || bh == 16) info->mbh = (int)(((int64_t)height + bh - 1) / bh);
  info->subsampling = subsampling;
  for (int i = 0; i < ncomponents; i++) info->inputbits[i] = inputbits[i];
  /* Only subsampling 1 sets the depths, and only 32x4 blocks get the sub-block layout. Otherwise a
     cleared struct keeps depth 0 and a null order table. */
  if (subsampling == 1) {
    for (int i = 0; i < ncomponents; i++) info->depth[i] = inputbits[i];
    if (bw == 32 && bh == 4) {
      info->subblock_count = 12;
      info->component_count = 3;
      for (int i = 0; i < 3; i++) {
        info->plane_count[i] = 1;
        info->component_plane[i] = i;
        /* A 4x4 sub-block has 16 samples, so n bits per sample take 16 * n / 8 = 2 * n bytes, or
           20 bytes at 10 bits. */
        info->subblock_bytes[i] = 2 * info->inputbits[i];
      }
      info->order_table = g_tlqx_block4x4_order_420_32x4;
    }
  }
  /* Must follow the depth assignments above, as the fill values are computed from them. */
  for (int i = 0; i < 4; i++) info->fill_value[i] = fill_for(i, info->depth[i]);
  reg_adpt_interleave_ymode = 0;
  reg_adpt_interleave_cmode = 0;
  reg_adpt_yinterleave_luma_ride = 1;
  reg_adpt_yinterleave_chrm_ride = 0;
  reg_adpt_xinterleave_luma_ride = 1;
  reg_adpt_xinterleave_chrm_ride = 0;
  reg_uncompress_split_mode = 0;
  reg_minval_yenc_en = 0;
}

/* Upper bound in bytes: each block counts 16 bytes plus its sub-blocks at full size. For 32x4 at
   10 bits that is 16 + 12 * 20 = 256, at 8 bits 16 + 12 * 16 = 208. Without an order table only
   the 16 remain. */
int64_t tlqx_get_max_frame_size(const tlqx_frame_info* info) {
  int64_t per_block = 16;
  /* The longest order table here has 12 triples, so the cap keeps the loop inside it. */
  int n = info->subblock_count > 12 ? 12 : info->subblock_count;
  if (info->order_table != NULL)
    for (int i = 0; i < n; i++) {
      int comp = info->order_table[3 * i];
      if (comp < 4) per_block += info->subblock_bytes[comp];
    }
  return per_block * info->mbw * info->mbh;
}

/* Works in 32-byte units per block. With 12 sub-blocks at 8 bits, 12 * 128 / 8 = 192 bytes make 6
   units; at 10 bits, 240 bytes round up to 8. Needs mbw, mbh, subblock_count and depth, so it runs
   after tlqx_init_frame_info. */
void tlqx_get_max_frame_size_v1(tlqx_frame_info* info) {
  /* The figures are 32-bit quantities; unsigned arithmetic keeps wrap-around defined. */
  uint32_t block_bits = (info->depth[0] == 8 && info->depth[1] == 8 && info->depth[2] == 8) ? 128u : 160u;
  uint32_t units = (((uint32_t)info->subblock_count * block_bits / 8u) + 31u) / 32u & 0xFFFFu;
  info->v1_block_units = (int32_t)units;
  info->v1_word4 = 4;
  uint32_t mbw = (uint32_t)info->mbw, mbh = (uint32_t)info->mbh;
  /* The header part rounds the grid to 4 by 16 blocks, while the frame part below rounds to 2 by
     8. A 60x270 grid gives n = 60 * 272 = 16320, hence (8160 + 31) / 32 = 255 header units. */
  uint32_t n = ((mbw + 3u) & ~3u) * ((mbh + 15u) & ~15u);
  uint32_t header_units = ((n / 2u + 31u) / 32u) & 0xFFFFu;
  info->v1_header_size = (int64_t)header_units * 256;
  uint32_t frame = (((mbw + 1u) & ~1u) * ((mbh + 7u) & ~7u) * units + header_units) * 256u;
  info->v1_frame_size = (int64_t)(int32_t)frame;
}

/* Reading byte by byte works at odd offsets and on any host byte order: bytes 0x80, 0x07 give
   0x0780 = 1920. */
static inline uint32_t le16(const uint8_t* p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8; }

/* h[0] is the header's own length, and the caller must have made sure that many bytes are
   readable. Each rejection comes before the first write, so on -1 info and framesize are
   untouched. */
int tlqx_parse_fileheader(const uint8_t* h, tlqx_frame_info* info, uint32_t* framesize) {
  if (h[1] != 'Q' || h[2] != 'V' || h[3] != 'V' || h[4] != '2' || h[0] < TLQX_STREAM_HEADER_MIN) return -1;
  int ncomp = h[11];
  if (ncomp > 4) {
    printf("Bad stream header: %d components\n", ncomp);
    return -1;
  }
  for (int i = 0; i < ncomp; i++)
    if (h[22 + i] > TLQX_MAX_DEPTH) {
      printf("Bad stream header: component %d has %d bits\n", i, h[22 + i]);
      return -1;
    }
  /* The casts come before the shifts because a byte promotes to int, and a top byte of 128 or more
     shifted by 24 would overflow it. */
  uint32_t size = (uint32_t)h[5] | (uint32_t)h[6] << 8 | (uint32_t)h[7] << 16 | (uint32_t)h[8] << 24;
  *framesize = size;
  /* Set before tlqx_init_frame_info, which picks the grid and the sub-block layout by block size. */
  info->block_width = h[9];
  info->block_height = h[10];
  int mbw = (int)le16(h + 13), mbh = (int)le16(h + 15);
  int width = (int)le16(h + 17), height = (int)le16(h + 19);
  printf(
      "framesize=%d ncomponents=%d subsampling=%d inputbits=%d,%d,%d,%d mbw/h=%d,%d "
      "width/height=%d/%d, crop=%d/%d\n",
      (int)size, h[11], h[12], h[22], h[23], h[24], h[25], mbw, mbh, width, height, h[26], h[27]);
  info->header_aux = h[29];
  int32_t bits[4] = {h[22], h[23], h[24], h[25]};
  tlqx_init_frame_info(info, width, height, ncomp, h[12], bits);
  /* From here on, header values replace what tlqx_init_frame_info just wrote: it zeroed the crop,
     computed its own grid and reset the modes. Moving these lines above the call would lose them. */
  info->crop_y = h[27];
  info->mbw = mbw;
  info->framesize = (int64_t)size;
  info->mbh = mbh;
  info->crop_x = h[26];
  reg_adpt_interleave_ymode = h[30];
  reg_adpt_interleave_cmode = h[31];
  reg_adpt_yinterleave_luma_ride = h[32];
  reg_adpt_yinterleave_chrm_ride = h[33];
  reg_adpt_xinterleave_luma_ride = h[34];
  reg_adpt_xinterleave_chrm_ride = h[35];
  reg_16x4block_enable = h[36];
  reg_uncompress_split_mode = h[37];
  return 0;
}

/* Entries lie in groups of 32, each covering 2 block columns by 16 block rows. The terms pick the
   band of 16 rows, the column pair, the row within the group and the left or right block. With mbw
   60, block (3, 5) gives 0 + 32 + 10 + 1 = 43, and block (0, 17) gives 960 + 0 + 2 + 0 = 962. */
int64_t tlqx_header_index(int mbx, int mby, int mbw) {
  /* An odd width is rounded up so that the last column still owns a full group; otherwise the next
     band would overlap it. */
  int64_t mbw2 = ((int64_t)mbw + 1) & ~(int64_t)1;
  return ((int64_t)mby & ~(int64_t)15) * mbw2 + (((int64_t)mbx * 16) & ~(int64_t)31) +
         (((int64_t)mby * 2) & 30) + (mbx & 1);
}

/* Walk sink that stores each block into the sample planes. */
typedef struct planes_sink {
  /* Must stay the first member: planes_block casts the tlqx_sink pointer it receives back to
     planes_sink. */
  tlqx_sink base;
  uint16_t** planes;
} planes_sink;

static void planes_block(tlqx_sink* s, void* scratch, const tlqx_frame_info* info, const tlqx_sblk* ws,
                         int mbx, int mby, uint16_t* bb) {
  (void)scratch;
  tlqx_copy_block(ws, info, ((planes_sink*)s)->planes, mbx, mby, bb);
}

/* Walk sink that only decodes: for blocks whose planes are dropped. */
static void drop_block(tlqx_sink* s, void* scratch, const tlqx_frame_info* info, const tlqx_sblk* ws, int mbx,
                       int mby, uint16_t* bb) {
  (void)s, (void)scratch, (void)info, (void)ws, (void)mbx, (void)mby, (void)bb;
}

int tlqx_decode_blockWxH_v1(const tlqx_frame_info* info, uint32_t entry, const uint8_t* body,
                            int64_t body_size, int mbx, int mby, uint16_t* block_buffer, int n) {
  (void)mbx;
  (void)mby;
  (void)n;
  /* Works in the global sblk with no log and no marks, so lines print at once and the workspace
     stays readable after the call. */
  tlqx_ctx ctx = {&sblk, NULL, NULL, 0};
  return tlqx_decode_block(&ctx, info, entry, body, body_size, block_buffer);
}

/* Checks that every block of an mbw x mbh grid has a header-table index below
 * `entries`. Returns 0 or -3 after the "v2_head_buf_pos" line. */
static int check_indexes(int mbw, int mbh, size_t entries) {
  if (mbw <= 0 || mbh <= 0) return 0;
  for (int mby = 0; mby < mbh; mby++)
    for (int mbx = 0; mbx < mbw; mbx++) {
      int64_t index = tlqx_header_index(mbx, mby, mbw);
      /* Two limits apply: the fixed highest index of the format and the number of entries the
         caller really has. */
      if (index > 0x11FFF || (uint64_t)index >= entries) {
        printf("v2_head_buf_pos out of range: pos: %lld, mbx: %d, mby: %d, v2_mbw: %d\n", (long long)index,
               mbx, mby, (mbw + 1) & ~1);
        return -3;
      }
    }
  return 0;
}

/* Returns 0 once the walk has run, -1 for bad arguments or a bad header, and -3 when the grid does
   not fit the table. Failures inside single blocks do not change the result, because the walk
   returns nothing. */
int tlqx_decode_stream(uint16_t** planes, int max_width, int max_height, const uint8_t* stream,
                       size_t stream_size, const uint32_t* header_table, size_t table_entries) {
  tlqx_frame_info info;
  /* Clearing matters because tlqx_init_frame_info skips fields for block sizes or subsamplings it
     does not handle. */
  memset(&info, 0, sizeof info);
  uint32_t framesize = 0;
  if (stream == NULL || header_table == NULL || planes == NULL) {
    puts("torvne_fbc_decode_frame: missing buffer");
    return -1;
  }
  uint16_t*** block = alloc_3d_array(4, 16, 32);
  if (block == NULL) return -1; /* the allocator printed its line */
  uint16_t* bb = (uint16_t*)block;
  if (stream_size < 1 || stream[0] < TLQX_STREAM_HEADER_MIN) {
    for (int i = 0; i < 4; i++) printf("buf[%d]  = %d \n", i, (size_t)i < stream_size ? stream[i] : 0);
    free_3d_array(block);
    return -1;
  }
  puts("torvne_fbc_decode_frame");
  /* Has to precede the parse, which reads header bytes without knowing the stream size. It also
     keeps the subtraction for body_size below from wrapping. */
  if (stream_size < stream[0]) {
    printf("torvne_fbc_decode_frame: %zu-byte stream is shorter than its %d-byte header\n", stream_size,
           stream[0]);
    free_3d_array(block);
    return -1;
  }
  if (tlqx_parse_fileheader(stream, &info, &framesize) != 0) {
    free_3d_array(block);
    return -1;
  }
  tlqx_get_max_frame_size_v1(&info);
  if (info.width > max_width || info.height > max_height) {
    printf("torvne_fbc_decode_frame: %dx%d frame exceeds the %dx%d planes\n", info.width, info.height,
           max_width, max_height);
    free_3d_array(block);
    return -1;
  }
  /* Injective index: a grid with more blocks than the table holds cannot fit. */
  if ((uint64_t)info.mbw * (uint64_t)info.mbh > TLQX_MAX_BLOCKS) {
    printf("v2_head_buf_pos out of range: pos: %lld, mbx: %d, mby: %d, v2_mbw: %d\n",
           (long long)tlqx_header_index(info.mbw - 1, info.mbh - 1, info.mbw), info.mbw - 1, info.mbh - 1,
           (info.mbw + 1) & ~1);
    free_3d_array(block);
    return -3;
  }
  int rc = check_indexes(info.mbw, info.mbh, table_entries);
  if (rc != 0) {
    free_3d_array(block);
    return rc;
  }
  int64_t body_size = (int64_t)framesize;
  /* The body ends at the declared size or at the end of the stream, whichever comes first: 5000
     declared with 3000 bytes after the header gives 3000. */
  if ((uint64_t)body_size > stream_size - stream[0]) body_size = (int64_t)(stream_size - stream[0]);
  tlqx_source src = {header_table, NULL, stream + stream[0], body_size};
  planes_sink sink = {{planes_block, NULL, 0, NULL}, planes};
  int64_t count = info.mbw > 0 && info.mbh > 0 ? (int64_t)info.mbw * info.mbh : 0;
  tlqx_walk_blocks(&info, &src, count, &sink.base, bb);
  free_3d_array(block);
  return 0;
}

int decode_frame(uint16_t** planes, const uint8_t* stream, const uint32_t* header_table) {
  /* Without sizes from the caller the body is bounded by the header's frame size. */
  return tlqx_decode_stream(planes, INT_MAX, INT_MAX, stream, SIZE_MAX, header_table,
                            TLQX_HEADER_TABLE_ENTRIES);
}

/* ---- paged walk ---- */

/* The three per-block checks of both passes: index, zero entry, zero page
 * frame. Their line only when loud. */
static int check_block(const uint32_t* header_table, int mbx, int mby, int mbw, uint32_t* entry_out,
                       int loud) {
  int64_t index = tlqx_header_index(mbx, mby, mbw);
  if (index > 0x11FFF) {
    if (loud)
      printf("v2_head_buf_pos out of range: pos: %lld, mbx: %d, mby: %d, v2_mbw: %d\n", (long long)index, mbx,
             mby, (mbw + 1) & ~1);
    return -3;
  }
  uint32_t entry = header_table[index];
  int block = mby * mbw + mbx;
  if (entry == 0) {
    if (loud) printf("mmu data error at [%d] =%x\n", block, 0u);
    return -1;
  }
  /* Bits 10 to 29 hold the page frame number. An entry of 0x48C00 gives page 0x123, which is
     address 0x123000. */
  if (((entry >> 10) & 0xFFFFFu) == 0) {
    if (loud) printf("mmu data error at [%d] phy_addr=%x\n", block, 0u);
    return -1;
  }
  *entry_out = entry;
  return 0;
}

int tlqx_vframe_check(const uint32_t* header_table, int width, int height, int bits, int keep_flag,
                      const tlqx_page_ops* ops) {
  /* release_pages is required only when keep_flag is 0, the one case in which the walk calls it. */
  if (header_table == NULL || ops == NULL || ops->map_pages == NULL || ops->unmap_pages == NULL ||
      (keep_flag == 0 && ops->release_pages == NULL)) {
    puts("torvne_fbc_decode_vframe: missing buffer or page operation");
    return -1;
  }
  if (width <= 0 || height <= 0 || bits < 0 || bits > TLQX_MAX_DEPTH) {
    printf("torvne_fbc_decode_vframe: bad frame %dx%d, %d bits\n", width, height, bits);
    return -1;
  }
  int mbw = (int)(((int64_t)width + 31) / 32), mbh = (int)(((int64_t)height + 3) / 4);
  /* The first pass: the checks alone, so a bad table costs no allocation. */
  uint32_t entry;
  for (int mby = 0; mby < mbh; mby++)
    for (int mbx = 0; mbx < mbw; mbx++) {
      int rc = check_block(header_table, mbx, mby, mbw, &entry, 1);
      if (rc != 0) return rc;
    }
  return 0;
}

/* Maps the pages of all blocks in one call, decodes, then unmaps. Every exit after a successful
   map goes through the unmap at the end. The static block buffer and sblk are shared between
   calls, so two walks must not overlap. */
int tlqx_vframe_walk(uint16_t** planes, const uint32_t* header_table, int width, int height, int ncomponents,
                     int subsampling, int bits, int keep_flag, const tlqx_page_ops* ops, void* ctx,
                     tlqx_sink* sink, int prechecked) {
  if (!prechecked) {
    if (planes == NULL && sink == NULL) {
      puts("torvne_fbc_decode_vframe: missing buffer or page operation");
      return -1;
    }
    int rc = tlqx_vframe_check(header_table, width, height, bits, keep_flag, ops);
    if (rc != 0) return rc;
  }
  tlqx_frame_info info;
  memset(&info, 0, sizeof info);
  info.block_width = 32;
  info.block_height = 4;
  int32_t depths[4] = {bits, bits, bits, 0};
  tlqx_init_frame_info(&info, width, height, ncomponents, subsampling, depths);
  tlqx_get_max_frame_size_v1(&info);
  int mbw = info.mbw, mbh = info.mbh;

  /* Every index passed, so the (injective) index bounds the block count. */
  size_t count = (size_t)mbw * (size_t)mbh;
  uint64_t* pfn = calloc(count, sizeof *pfn);
  if (pfn == NULL) {
    puts("Alloc pfn table fail.");
    return -1;
  }
  /* Cleared: a 32-bit mapper may fill only the low word of each slot. */
  uint64_t* uaddr = calloc(count, sizeof *uaddr);
  if (uaddr == NULL) {
    free(pfn);
    puts("Alloc uptr table fail.");
    return -1;
  }
  uint32_t entry;
  for (int mby = 0; mby < mbh; mby++)
    for (int mbx = 0; mbx < mbw; mbx++) {
      /* The table is in grouped order but pfn is filled row by row, matching how the walk looks up
         uaddr. */
      entry = header_table[tlqx_header_index(mbx, mby, mbw)];
      pfn[(size_t)mby * mbw + mbx] = entry >> 10;
    }

  long handle = ops->map_pages(ctx, uaddr, pfn, (uint32_t)count, (uint32_t)keep_flag);
  if (handle < 0) {
    printf("%s, sgtable mmap failed.\n", "torvne_fbc_decode_vframe");
    free(uaddr);
    free(pfn);
    return -1;
  }

  /* The second pass's checks come first: blocks up to the first that fails
   * are decoded, then its line is printed, as one pass in block order would. */
  int rc = 0;
  size_t good = 0;
  for (int mby = 0; mby < mbh && rc == 0; mby++)
    for (int mbx = 0; mbx < mbw; mbx++, good++) {
      /* Runs quietly, since the lines of the good blocks must come out first. The break skips
         good++, so good ends as both the number of decodable blocks and the number of the failing
         one. */
      rc = check_block(header_table, mbx, mby, mbw, &entry, 0);
      if (rc == 0 && uaddr[good] == 0) rc = -1;
      if (rc != 0) break;
    }
  planes_sink to_planes = {{planes_block, NULL, 0, NULL}, planes};
  tlqx_sink dropped = {drop_block, NULL, 0, NULL};
  /* A caller's sink receives nothing if any block fails; the good blocks are still decoded into
     drop_block, so sblk and the printed lines come out the same. The planes sink does receive the
     good blocks. */
  tlqx_sink* out = sink == NULL ? &to_planes.base : rc != 0 ? &dropped : sink;
  tlqx_source src = {header_table, uaddr, NULL, TLQX_PAGE_SIZE};
  tlqx_walk_blocks(&info, &src, (int64_t)good, out, g_block_buffer);
  if (rc != 0) {
    /* Recovers the failing position from its number: good 65 with mbw 60 is row 1, column 5. The
       loud check then prints its own line; if it passes, the failure was a missing mapping. */
    int mby = (int)(good / (size_t)mbw), mbx = (int)(good % (size_t)mbw);
    if (check_block(header_table, mbx, mby, mbw, &entry, 1) == 0)
      printf("%s, body address:%x mmap failed.\n", "torvne_fbc_decode_vframe", (entry << 2) & 0xFFFFF000u);
  }
  /* Pages are released only after a complete decode, and before the unmap. Both calls need pfn or
     uaddr, so the frees come last. */
  if (rc == 0 && keep_flag == 0) ops->release_pages(ctx, pfn, (uint32_t)count, 5);
  ops->unmap_pages(ctx, (uintptr_t)uaddr[0], handle);
  free(uaddr);
  free(pfn);
  return rc;
}

int torvne_fbc_decode_vframe(uint16_t** planes, const uint32_t* header_table, int width, int height,
                             int ncomponents, int subsampling, int bits, int keep_flag,
                             const tlqx_page_ops* ops, void* ctx) {
  /* The null sink selects the planes, and prechecked 0 makes the walk validate the arguments and
     table itself. */
  return tlqx_vframe_walk(planes, header_table, width, height, ncomponents, subsampling, bits, keep_flag, ops,
                          ctx, NULL, 0);
}
