// Helpers the display composer uses for system properties, sysfs files and
// graphics buffers. Failures are results (false, -1, -22 or null), each
// after at most one log line under "PalvoHwc".
#pragma once

#include <cutils/native_handle.h>

#include <cstdint>

// Properties. Value buffers hold a property value (PROPERTY_VALUE_MAX).
bool sys_get_bool_prop(const char* key, bool defaultValue);
// The value's length; `value` gets the text, empty when unset.
int sys_get_string_prop(const char* key, char* value);
int sys_get_string_prop_default(const char* key, char* value, const char* defaultValue);
int sys_set_prop(const char* key, const char* value);

// Sysfs files.
// True when the whole mode text was written to `path`.
bool sys_set_valid_mode(const char* path, const char* mode);
// One read of up to `size` bytes into `buffer`. Unless `raw`, the bytes are
// cleaned (inner zero bytes become spaces, CR and LF dropped) and
// terminated inside the buffer. 0, or -1.
int sysfs_get_string_ex(const char* path, char* buffer, int size, bool raw);
// The cleaned text, at most size - 1 characters and zero padding. 0 or -1.
int sysfs_get_string(const char* path, char* out, int size);
// The raw bytes, the last byte of `out` set to zero. 0 or -1.
int sysfs_get_string_original(const char* path, char* out, int size);
// 0 once the whole value is written; -1 when the file cannot be opened or
// the write fails or falls short.
int sysfs_set_string(const char* path, const char* value);
// The file's decimal number, or `defaultValue` when it cannot be read.
int sysfs_get_int(const char* path, int defaultValue);

// Graphics buffers. `kind` 1 is a render target and composer overlay, 2 a
// texture.
native_handle* gralloc_alloc_dma_buf(int width, int height, int format, bool framebuffer, bool noCpuAccess,
                                     int kind, bool isProtected);
// Frees a buffer gralloc_alloc_dma_buf made. 0.
int gralloc_free_dma_buf(native_handle* handle);
// A handle the caller owns: the buffer imported into this process, or (when
// `cloneOnly`, for handles that are no buffer, or when the import fails) a
// clone. Release it with gralloc_unref_dma_buf and the same `cloneOnly`.
native_handle* gralloc_ref_dma_buf(const native_handle* handle, bool cloneOnly);
int gralloc_unref_dma_buf(native_handle* handle, bool cloneOnly);
// Maps the whole buffer for CPU reads and writes: 0 with the address, or -22.
int gralloc_lock_dma_buf(native_handle* handle, void** address);
int gralloc_unlock_dma_buf(native_handle* handle);

// Logs the event; nothing else here.
void notify_error_monitor(int a, int b, int c, const char* what);
