// libqvgralloc_ext: what the maker's gralloc knows of a buffer handle.
#pragma once

#include <cutils/native_handle.h>

#include <cstdint>

// True when the handle is a graphics buffer of this gralloc.
bool qv_gralloc_is_valid_graphic_buffer(const native_handle_t* handle);
// The buffer's description; 0 for a handle that is not a buffer.
int qv_gralloc_get_width(const native_handle_t* handle);
int qv_gralloc_get_height(const native_handle_t* handle);
int qv_gralloc_get_stride_in_pixel(const native_handle_t* handle);
int qv_gralloc_get_format(const native_handle_t* handle);
uint64_t qv_gralloc_get_consumer_usage(const native_handle_t* handle);
