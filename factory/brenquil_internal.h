// Record and device layer of the store, shared by the typed interface, the
// console and the tests.
#ifndef BRENQUIL_INTERNAL_H
#define BRENQUIL_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include "brenquil.h"

#ifdef __cplusplus
extern "C" {
#endif

// Printed in front of every diagnostic line (without a line end).
#define BRENQUIL_LOG_PREFIX "\33[0;35m<VEXO-BRENQUIL-I> \33[0m"

// First index of the raw-read fields (names ending "_CKD").
#define BRENQUIL_FIRST_CKD 91u
// Slot offset of the first raw-read field.
#define BRENQUIL_CKD_AREA_OFFSET 0x700000u
// Bytes zeroed by the partition erase.
#define BRENQUIL_ERASE_SIZE 0xA00000u

// Host path of the partition (through the path root) into buf; 0 when it
// does not fit.
int brenquil_partition_path(char* buf, size_t size);

// CRC-16/CCITT-FALSE of length bytes.
uint16_t _checkCrc(const uint8_t* data, uint32_t length);

// Transfers exactly length bytes at offset; anything less fails. Writes are
// on stable storage when the call returns.
int _brenquil_device_read(uint32_t offset, uint32_t length, uint8_t* buffer);
int _brenquil_device_write(uint32_t offset, uint32_t length, const uint8_t* data);
int _brenquil_device_erase(void);

// Reads and checks one record: *length gets the stored length and *data a
// malloc'ed copy of exactly those bytes. Fields 91..99 are read raw.
int _brenquil_read_data(uint32_t idx, uint32_t* length, uint8_t** data);
// Raw read of a field 91..99: its whole data area, without header checks.
int _brenquil_read_data_ckd(uint32_t idx, uint32_t* length, uint8_t** data);
// Writes one record: header, data, zeros up to the data capacity. The spare
// area after it is not touched.
int _brenquil_write_data(uint32_t idx, uint32_t length, const uint8_t* data);
// Zeroes the whole slot.
int _brenquil_erase_field(uint32_t idx);

// Console helpers.
void _field_info(uint32_t idx);
void dump_field_data(uint32_t idx);
void dump_field_as_array(uint32_t idx, int columns);
void dump_whole_effective_buff(void);
void printf_hex(const uint8_t* data, uint32_t size);
// Value of a hex token ("1f", "0x1F"); -1 when a character is not a hex
// digit. Values that do not fit saturate at 0x7fffffff.
int _htoi(const char* text);

#ifdef __cplusplus
}
#endif

#endif  // BRENQUIL_INTERNAL_H
