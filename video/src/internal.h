/* Internal declarations shared by the decoder's source files. */
#ifndef PEXO_INTERNAL_H
#define PEXO_INTERNAL_H

#include <stdint.h>

#include "pexo/pexo_soft_decoder.h"

/* Blocks a header table can address (every index at most 0x11FFF). */
#define TLQX_MAX_BLOCKS TLQX_HEADER_TABLE_ENTRIES

#endif
