/* Internal declarations shared by the decoder's source files. */
#ifndef PEXO_INTERNAL_H
#define PEXO_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include "pexo/pexo_soft_decoder.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Blocks a header table can address (every index at most 0x11FFF). */
#define TLQX_MAX_BLOCKS TLQX_HEADER_TABLE_ENTRIES
/* Most threads a block walk uses, the calling thread included. */
#define TLQX_MAX_WALK_THREADS 8

/* For each part of a workspace, the number of the last block that wrote it
 * (-1: none yet). Several workspaces of one walk are merged by these into
 * what one workspace would hold after the blocks in order. */
typedef struct tlqx_marks {
  int64_t est;        /* est[], est_sum[] */
  int64_t sub[12];    /* actual, header_bits, mode, type, nbits, zcd and node[0] of sub-block i */
  int64_t node16[12]; /* node[1..16] */
  int64_t node20[12]; /* node[17..20] */
  int64_t luma, chroma;
} tlqx_marks;

/* Lines a worker printed, each tagged with its block number, in order. */
typedef struct tlqx_log {
  char* buf;
  size_t len, cap;
  int failed; /* out of memory: the rest went straight to stdout */
} tlqx_log;

/* What the block readers work with: the workspace, where their lines go
 * (stdout at once when log is null) and the block being decoded. */
typedef struct tlqx_ctx {
  tlqx_sblk* ws;
  tlqx_log* log;
  tlqx_marks* marks; /* may be null */
  int64_t block;
} tlqx_ctx;

void tlqx_print(tlqx_ctx* ctx, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

int tlqx_decode_block(tlqx_ctx* ctx, const tlqx_frame_info* info, uint32_t entry, const uint8_t* body,
                      int64_t body_size, uint16_t* block_buffer);
int tlqx_read_raw(tlqx_ctx* ctx, const tlqx_frame_info* info, int64_t start_bit, const uint8_t* body,
                  int64_t body_size, uint16_t* block_buffer);
int tlqx_read_coded(tlqx_ctx* ctx, const tlqx_frame_info* info, int64_t start_bit, const uint8_t* body,
                    int64_t body_size, uint16_t* block_buffer);
/* copy_block with the block's interleave modes taken from ws. */
void tlqx_copy_block(const tlqx_sblk* ws, const tlqx_frame_info* info, uint16_t** planes, int mbx, int mby,
                     uint16_t* block_buffer);

/* Where the blocks of a walk come from. */
typedef struct tlqx_source {
  const uint32_t* header_table;
  const uint64_t* uaddr; /* paged form: page address of each block, row by row; null: stream form */
  const uint8_t* body;   /* stream form: the body all blocks share */
  int64_t body_size;     /* bytes each block may read */
} tlqx_source;

/* What a walk does with each decoded block, on the worker's thread. Every
 * worker has `scratch_bytes` of its own (the calling thread's is scratch0). */
typedef struct tlqx_sink {
  void (*block)(struct tlqx_sink* s, void* scratch, const tlqx_frame_info* info, const tlqx_sblk* ws, int mbx,
                int mby, uint16_t* bb);
  /* After every block of row mby; may be null. */
  void (*row_done)(struct tlqx_sink* s, void* scratch, const tlqx_frame_info* info, int mby);
  size_t scratch_bytes;
  void* scratch0;
} tlqx_sink;

/* Decodes the first `count` blocks of the frame, row by row, into the sink,
 * on up to TLQX_MAX_WALK_THREADS threads; row_done runs only for whole rows.
 * The planes, the lines (in block order) and sblk come out as a walk on
 * the calling thread alone leaves them. bb0: the calling thread's block
 * buffer. A thread that cannot be started leaves its work to the others. */
void tlqx_walk_blocks(const tlqx_frame_info* info, const tlqx_source* src, int64_t count, tlqx_sink* sink,
                      uint16_t* bb0);

/* Threads for a walk of `blocks` blocks in `rows` rows. */
int tlqx_walk_threads(int64_t blocks, int rows);

/* The paged walk's arguments and header-table checks (its first pass):
 * 0, or its result after its line. */
int tlqx_vframe_check(const uint32_t* header_table, int width, int height, int bits, int keep_flag,
                      const tlqx_page_ops* ops);

/* The paged walk into a sink (null: into planes). prechecked: the caller
 * ran tlqx_vframe_check on the same arguments. */
int tlqx_vframe_walk(uint16_t** planes, const uint32_t* header_table, int width, int height, int ncomponents,
                     int subsampling, int bits, int keep_flag, const tlqx_page_ops* ops, void* ctx,
                     tlqx_sink* sink, int prechecked);

/* Non-zero: the block readers check every field, never taking the runs that
 * br_has vouched for. For tests that compare the two. */
extern int tlqx_checked_reads;

#ifdef __cplusplus
}
#endif
#endif
