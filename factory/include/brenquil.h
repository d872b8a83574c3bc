// libbrenquil: the board configuration store.
//
// 100 board fields (identifiers, MAC address, calibration tables, key slots,
// factory and test flags) live at fixed slots of the raw partition
// "/dev/block/by-name/factorydata". Each slot holds a 6-byte header (CRC-16
// of the stored bytes, then the stored length, both little-endian) followed
// by the data area and an optional spare area. Every call opens, uses and
// closes the partition; nothing is cached.
//
// All functions return 1 for success and 0 for failure unless stated; the
// allocated results are released by the caller with free().
#ifndef BRENQUIL_H
#define BRENQUIL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Bytes per element of a field.
#define CFG_CHAR_8BIT 1u
#define CFG_INT_32BIT 4u

// Which reset clears a field.
#define ACCESS_USER 0u     // brenquil_reset_public
#define ACCESS_FACTORY 1u  // brenquil_reset_factory
#define ACCESS_FOREVER 2u  // never reset

// Size of the record header in front of each slot's data.
#define BRENQUIL_HEADER_SIZE 6u

// The system property that holds the four-digit confirmation code of the
// console's destructive options; unset (or not four digits), the factory
// default applies.
#define BRENQUIL_CONFIRM_PROPERTY "persist.vendor.brenquil.confirm_code"

// Field indexes, in slot order.
enum brenquil_field_index {
  IDX_BRENQUIL_CHECK = 0,
  IDX_SYS_PROJECT_ID = 1,
  IDX_ETH_MAC_NAME = 2,
  IDX_ETH_MAC_ID = 3,
  IDX_ETH_MAC = 4,
  IDX_HDCP_14_NAME = 5,
  IDX_HDCP_14_ID = 6,
  IDX_HDCP_14_KEY = 7,
  IDX_MIRACAST_NAME = 8,
  IDX_MIRACAST_ID = 9,
  IDX_MIRACAST_KEY = 10,
  IDX_HDCP_22_NAME = 11,
  IDX_HDCP_22_ID = 12,
  IDX_HDCP_22_KEY = 13,
  IDX_CI_PLUS_NAME = 14,
  IDX_CI_PLUS_ID = 15,
  IDX_CI_PLUS_KEY = 16,
  IDX_WIDEVINE_NAME = 17,
  IDX_WIDEVINE_ID = 18,
  IDX_WIDEVINE_KEY = 19,
  IDX_DATA_RESERVE1_NAME = 20,
  IDX_DATA_RESERVE1_ID = 21,
  IDX_DATA_RESERVE1_KEY = 22,
  IDX_DATA_RESERVE2_NAME = 23,
  IDX_DATA_RESERVE2_ID = 24,
  IDX_DATA_RESERVE2_KEY = 25,
  IDX_DATA_RESERVE3_NAME = 26,
  IDX_DATA_RESERVE3_ID = 27,
  IDX_DATA_RESERVE3_KEY = 28,
  IDX_BOARD_SN = 29,
  IDX_AT_BOARD_AGING_TIME = 30,
  IDX_AT_APP_AGING_MODE = 31,
  IDX_AT_EMMC_AGING_MODE = 32,
  IDX_AT_TEST_STATE = 33,
  IDX_WB_ATV = 34,
  IDX_WB_DVBT = 35,
  IDX_WB_DVBC = 36,
  IDX_WB_DVBS = 37,
  IDX_WB_DTMB = 38,
  IDX_WB_ATSC = 39,
  IDX_WB_ISDB = 40,
  IDX_WB_CVBS1 = 41,
  IDX_WB_CVBS2 = 42,
  IDX_WB_YPBPR1 = 43,
  IDX_WB_YPBPR2 = 44,
  IDX_WB_YPBPR_RESERVE = 45,
  IDX_WB_SCART1 = 46,
  IDX_WB_SCART2 = 47,
  IDX_WB_SCART_RESERVE = 48,
  IDX_WB_HDMI1 = 49,
  IDX_WB_HDMI2 = 50,
  IDX_WB_HDMI3 = 51,
  IDX_WB_HDMI4 = 52,
  IDX_WB_HDMI_RESERVE = 53,
  IDX_WB_DVI1 = 54,
  IDX_WB_DVI2 = 55,
  IDX_WB_VGA1 = 56,
  IDX_WB_VGA2 = 57,
  IDX_WB_MEDIA1 = 58,
  IDX_WB_MDDIA2 = 59,
  IDX_WB_MDDIA3 = 60,
  IDX_WB_CUS = 61,
  IDX_WB_CUS_UPGRADE_FLAG = 62,
  IDX_ADC_VGA = 63,
  IDX_ADC_YPBPR = 64,
  IDX_ADC_SCART = 65,
  IDX_CUS_PROJECT_ID = 66,
  IDX_CUS_PROJECT_NAME = 67,
  IDX_CUS_VERSION = 68,
  IDX_CUS_SN = 69,
  IDX_CUS_FAC_MODE = 70,
  IDX_CUS_FAC_WARMUP = 71,
  IDX_UPGRADE_IMPORT_CH = 72,
  IDX_UPGRADE_POWER_ON = 73,
  IDX_UPGRADE_SKIP_FTI = 74,
  IDX_DEVICEID_NAME = 75,
  IDX_DEVICEID_ID = 76,
  IDX_DEVICEID_KEY = 77,
  IDX_FAC_BURN_INFO_FLAG = 78,
  IDX_AT_SHIPINIT = 79,
  IDX_SYS_RUNTIME = 80,
  IDX_UPGRADE_FIRST_BOOT = 81,
  IDX_CUS_UUID = 82,
  IDX_CUS_AT_OPTIMIZATION = 83,
  IDX_TEST_CPU = 84,
  IDX_TEST_ETH_SPEED = 85,
  IDX_TEST_ETH_IP = 86,
  IDX_TEST_WIFI = 87,
  IDX_TEST_BT = 88,
  IDX_TEST_KEYPAD = 89,
  IDX_TEST_USB = 90,
  IDX_ETH_MAC_CKD = 91,
  IDX_HDCP_14_NAME_CKD = 92,
  IDX_HDCP_22_NAME_CKD = 93,
  IDX_CI_PLUS_NAME_CKD = 94,
  IDX_WIDEVINE_NAME_CKD = 95,
  IDX_HDCP_14_KEY_CKD = 96,
  IDX_HDCP_22_KEY_CKD = 97,
  IDX_CI_PLUS_KEY_CKD = 98,
  IDX_WIDEVINE_KEY_CKD = 99,
  BRENQUIL_FIELD_COUNT = 100
};

typedef struct brenquil_descr {
  const char* s_name;           // "IDX_..."
  uint32_t field_type;          // CFG_CHAR_8BIT or CFG_INT_32BIT
  uint32_t u32_count;           // number of elements
  const void* pt_def_value;     // default value, or NULL (reset erases the slot)
  uint8_t u8_access_mask;       // ACCESS_USER, ACCESS_FACTORY or ACCESS_FOREVER
  uint8_t u8_check_count;       // 1: a write gives exactly u32_count elements
  uint32_t u32_eep_off;         // slot offset in the partition
  uint32_t u32_eep_data_len;    // field_type * u32_count
  uint32_t u32_eep_reserve;     // spare bytes after the data
  uint32_t u32_eep_field_size;  // data + reserve + header
} brenquil_descr_t;

// The field table, built by brenquil_pre_init (every function below builds
// it on first use).
extern brenquil_descr_t brenquil_descr[BRENQUIL_FIELD_COUNT];

// 0 (the initial value) lets the record reader and the initialisation print
// their diagnostic lines; any other value silences them.
extern uint8_t atDbgLevel;

int brenquil_pre_init(void);
void brenquil_declare_descr(void);

// Index of the first field named exactly name; BRENQUIL_FIELD_COUNT when
// there is none or name is NULL.
uint32_t brenquil_get_idx_by_name(const char* name);

// One element. An 8-bit field takes -128..127; a field whose count is
// checked must have exactly one element.
int brenquil_set_integer(uint32_t idx, int32_t value);
// The first element: a 32-bit word, or a byte zero-extended (0..255).
// value may be NULL.
int brenquil_get_integer(uint32_t idx, int32_t* value);

int brenquil_set_integer_array(uint32_t idx, uint32_t n, const int32_t* values);
// Allocated array of *count values (bytes zero-extended), or NULL. *count is
// set whenever the record reads back valid.
int32_t* brenquil_get_integer_array(uint32_t idx, uint32_t* count);

// 8-bit fields only.
int brenquil_set_data_buff(uint32_t idx, uint32_t size, const uint8_t* data);
// Allocated copy of the stored bytes with a NUL after them, or NULL.
uint8_t* brenquil_get_data_buff(uint32_t idx, uint32_t* size);

// 8-bit fields only; the NUL is not stored.
int brenquil_set_string(uint32_t idx, const char* text);
char* brenquil_get_string(uint32_t idx);

// 1 when the field's record reads back valid.
int brenquil_is_available(uint32_t idx);

int brenquil_reset_to_def(uint32_t idx);
int brenquil_reset_public(void);   // every ACCESS_USER field
int brenquil_reset_factory(void);  // every ACCESS_FACTORY field
int brenquil_erase(void);          // zeroes the partition's first 10 MiB

// The console front end: argv[1] is the option, argv[2].. its arguments.
// Prints its results on standard output.
void brenquil_cmd(int argc, char** argv);

#ifdef __cplusplus
}
#endif

#endif  // BRENQUIL_H
