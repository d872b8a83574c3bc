/*
 * libpexo_soft_decoder: software decoder of the video pipeline's compressed
 * frame buffers.
 *
 * A frame is cut into blocks of 32 x 4 luma samples with their 4:2:0 chroma.
 * Every block has one 32-bit entry in a header table that says where its data
 * lies and whether it is stored raw or min-tree coded. Two frame walks exist:
 *   - decode_frame: the stream form (64-byte "QVV2" header, then block data),
 *   - torvne_fbc_decode_vframe: the paged form (block data in 4 KB pages the
 *     caller maps through tlqx_page_ops).
 * Both walks decode blocks on up to 8 threads (tlqx_set_decode_threads);
 * tvn_pexo_decode decodes a paged frame and writes NV12 / NV21 as bytes or as
 * 16-bit words.
 *
 * Results: 0 success, -1 failure, -3 header-table index out of range.
 * The library is not reentrant: callers decode one frame at a time.
 */
#ifndef PEXO_SOFT_DECODER_H
#define PEXO_SOFT_DECODER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TLQX_STREAM_HEADER_MIN 64
/* Entries of the hardware header table; the highest valid index is 0x11FFF. */
#define TLQX_HEADER_TABLE_ENTRIES 0x12000
#define TLQX_PAGE_SIZE 4096
/* Deepest sample the block readers accept (samples are 16-bit). */
#define TLQX_MAX_DEPTH 16

typedef struct tlqx_frame_info {
  int64_t framesize;
  int32_t subsampling;
  int32_t subblock_count;
  int32_t component_count;
  int32_t plane_count[4];
  int32_t component_plane[4];
  int32_t subblock_bytes[4];
  int32_t inputbits[4];
  int32_t depth[4];
  int32_t fill_value[4];
  const uint8_t* order_table;
  int32_t width, height;
  int32_t mbw, mbh;
  int32_t crop_x, crop_y;
  int32_t reserved0[2];
  int32_t v1_block_units;
  int32_t v1_word4;
  int64_t v1_header_size;
  int64_t v1_frame_size;
  int32_t block_width, block_height;
  int32_t header_aux;
  int32_t reserved1;
} tlqx_frame_info;

/* Sub-block order tables: (component, x, y) per 4x4 sub-block in coding order. */
extern const uint8_t g_tlqx_block4x4_order_420_32x4[12 * 3];
extern const uint8_t g_tlqx_block4x4_order_420_16x4[6 * 3];

/* Mode globals: set by the stream header, reset by tlqx_init_frame_info. */
extern int32_t reg_adpt_interleave_ymode;
extern int32_t reg_adpt_interleave_cmode;
extern int32_t reg_adpt_yinterleave_luma_ride;
extern int32_t reg_adpt_yinterleave_chrm_ride;
extern int32_t reg_adpt_xinterleave_luma_ride;
extern int32_t reg_adpt_xinterleave_chrm_ride;
extern int32_t reg_uncompress_split_mode;
extern int32_t reg_minval_yenc_en;
extern int32_t reg_16x4block_enable;

/* Per-block state of the coded-block reader (at most 12 sub-blocks). */
typedef struct tlqx_sblk {
  int32_t unused[24];
  int32_t actual[12];
  int32_t header_bits[12];
  int32_t est[12];
  int32_t est_sum[12];
  int32_t mode[12];
  int32_t type[12];
  int32_t luma_interleave_mode;
  int32_t chroma_interleave_mode;
  int16_t nbits[12][5];
  uint16_t node[12][21];
  uint16_t zcd[12][5];
} tlqx_sblk;
extern tlqx_sblk sblk;

/*
 * Page callbacks of the paged walk; slots 0 and 1 are never called.
 * Tables hold one 8-byte slot per block, blocks row by row. The page-frame
 * table holds page frame numbers; map_pages fills the user-address table with
 * the address at which each block's page can be read (0: not mapped). A
 * 32-bit caller may write only the low word of each slot: the table is
 * cleared before the call.
 */
typedef struct tlqx_page_ops {
  void (*reserved0)(void);
  void (*reserved1)(void);
  /* Returns a handle (0 or more) or a negative value on failure. */
  long (*map_pages)(void* ctx, uint64_t* user_addr, const uint64_t* pfn, uint32_t count, uint32_t keep_flag);
  /* Called only when keep_flag is 0; n is always 5. */
  void (*release_pages)(void* ctx, const uint64_t* pfn, uint32_t count, int n);
  /* addr is the user address of block 0's page. */
  void (*unmap_pages)(void* ctx, uintptr_t addr, long handle);
} tlqx_page_ops;

void tlqx_init_frame_info(tlqx_frame_info* info, int width, int height, int ncomponents, int subsampling,
                          const int32_t* inputbits);
int64_t tlqx_get_max_frame_size(const tlqx_frame_info* info);
void tlqx_get_max_frame_size_v1(tlqx_frame_info* info);
/* Parses the stream header (at least 64 bytes). 0 or -1. */
int tlqx_parse_fileheader(const uint8_t* header, tlqx_frame_info* info, uint32_t* framesize);
/* Position of block (mbx, mby) in the header table. */
int64_t tlqx_header_index(int mbx, int mby, int mbw);

/* Stream walk. planes: four 16-bit sample planes sized for the header's
 * width x height (chroma planes width/2 x height/2). */
int decode_frame(uint16_t** planes, const uint8_t* stream, const uint32_t* header_table);
/* Stream walk with the caller's buffer sizes: reads stay inside stream_size
 * bytes and table_entries entries; frames beyond max_width x max_height are
 * refused. */
int tlqx_decode_stream(uint16_t** planes, int max_width, int max_height, const uint8_t* stream,
                       size_t stream_size, const uint32_t* header_table, size_t table_entries);

/* Threads of the block walks, the calling thread included: 0 (the default)
 * chooses from the frame's size and the CPUs, 1 decodes on the calling
 * thread, at most 8. The planes, lines, results and sblk are the same for
 * every count; a thread that cannot be started leaves its share to the
 * others. Not reentrant, like the rest. */
void tlqx_set_decode_threads(int n);

int torvne_fbc_decode_vframe(uint16_t** planes, const uint32_t* header_table, int width, int height,
                             int ncomponents, int subsampling, int bits, int keep_flag,
                             const tlqx_page_ops* ops, void* ctx);

int tlqx_decode_blockWxH_v1(const tlqx_frame_info* info, uint32_t entry, const uint8_t* body,
                            int64_t body_size, int mbx, int mby, uint16_t* block_buffer, int n);
int read_uncompressed_block_v1(const tlqx_frame_info* info, int64_t start_bit, const uint8_t* body,
                               int64_t body_size, uint16_t* block_buffer);
int read_compressed_block(const tlqx_frame_info* info, int64_t start_bit, const uint8_t* body,
                          int64_t body_size, uint16_t* block_buffer);
/* Applies the block's adaptive interleave (rewriting block_buffer) and stores
 * the block into the sample planes, skipping what lies outside them. */
void copy_block(const tlqx_frame_info* info, uint16_t** planes, int mbx, int mby, uint16_t* block_buffer);

/* Luma and chroma conversion of a whole picture from the sample planes of a
 * job record (the library's own); tvn_pexo_decode does the same block row by
 * block row on its walk's threads. */
void* decode_y_plane(void* job);
void* decode_uv_planes(void* job);

/* One allocation: d1 plane pointers, d1 x d2 row pointers, then the samples. */
uint16_t*** alloc_3d_array(int d1, int d2, int d3);
void free_3d_array(void* p);

/*
 * Frame descriptor: 22 32-bit words (see tvn_pexo_decode). Address words hold
 * 32-bit addresses; a 64-bit caller puts the high half of an address in the
 * word after it (words 5 of the input and output descriptors).
 */
#define PEXO_DESC_WORDS 22
typedef struct pexo_frame_desc {
  uint32_t w[PEXO_DESC_WORDS];
} pexo_frame_desc;

#define PEXO_FOURCC_NV21 0x3132564Eu

/*
 * input:     w[1] depth (8 or 10), w[4] header table, w[16], w[17] width, height
 * output:    w[0] fourcc (NV21 or anything else: NV12), w[1] depth (8: bytes, else
 *            16-bit words), w[4] destination, w[10] destination size, w[13]
 *            keep_flag, w[14], w[15] x / y offset, w[16] stride in samples,
 *            w[17] first row of the chroma plane
 * rectangle: w[14..17] x, y, width, height of the region to output
 */
int tvn_pexo_decode(const pexo_frame_desc* input, const pexo_frame_desc* output,
                    const pexo_frame_desc* rectangle, const tlqx_page_ops* ops, void* ctx);

#ifdef __cplusplus
}
#endif
#endif
