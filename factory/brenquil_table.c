// The field table: names, element types and counts, access classes and slot
// layout of the 100 board fields.
#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include "brenquil_internal.h"

// All zero, with NULL names, until brenquil_pre_init has run; code that indexes it directly must
// call that first.
brenquil_descr_t brenquil_descr[BRENQUIL_FIELD_COUNT];
// To silence the line printed by build_table, this has to be set before the first call that builds
// the table.
uint8_t atDbgLevel = 0;

static pthread_once_t table_once = PTHREAD_ONCE_INIT;

// The hand-written part of a descriptor. Data length, slot size and offset are left out because
// they are computed from these values when the table is built.
struct field_row {
  const char* name;
  uint32_t type;
  uint32_t count;
  uint8_t access;
  uint8_t check_count;
  uint32_t reserve;
};

// #name turns the identifier into its string, so the lookup name is spelled exactly as in the row.
// The enum value itself is not used; a row gets its index from its position.
#define F(name, type, count, access, check, reserve) \
  { #name, type, count, access, check, reserve }

// Row order must match enum brenquil_field_index, since nothing else ties a row to its index.
// Order and sizes also fix the partition layout: adding a row, or changing a type, count or
// reserve, moves the later slots up to field 90, or up to field 99 for a change among the raw-read
// rows, and records already stored there would no longer be found.
static const struct field_row kRows[BRENQUIL_FIELD_COUNT] = {
    F(IDX_BRENQUIL_CHECK, 1, 100, 2, 0, 0),
    F(IDX_SYS_PROJECT_ID, 4, 1, 2, 0, 0),
    F(IDX_ETH_MAC_NAME, 1, 50, 2, 0, 0),
    F(IDX_ETH_MAC_ID, 1, 20, 2, 0, 0),
    F(IDX_ETH_MAC, 1, 6, 2, 1, 0),
    F(IDX_HDCP_14_NAME, 1, 50, 2, 0, 0),
    F(IDX_HDCP_14_ID, 1, 20, 2, 0, 0),
    F(IDX_HDCP_14_KEY, 1, 10000, 2, 0, 512),
    F(IDX_MIRACAST_NAME, 1, 50, 2, 0, 0),
    F(IDX_MIRACAST_ID, 1, 20, 2, 0, 0),
    F(IDX_MIRACAST_KEY, 1, 10000, 2, 0, 512),
    F(IDX_HDCP_22_NAME, 1, 50, 2, 0, 0),
    F(IDX_HDCP_22_ID, 1, 20, 2, 0, 0),
    F(IDX_HDCP_22_KEY, 1, 10000, 2, 0, 512),
    F(IDX_CI_PLUS_NAME, 1, 50, 2, 0, 0),
    F(IDX_CI_PLUS_ID, 1, 20, 2, 0, 0),
    F(IDX_CI_PLUS_KEY, 1, 10000, 2, 0, 512),
    F(IDX_WIDEVINE_NAME, 1, 50, 2, 0, 0),
    F(IDX_WIDEVINE_ID, 1, 20, 2, 0, 0),
    F(IDX_WIDEVINE_KEY, 1, 10000, 2, 0, 512),
    F(IDX_DATA_RESERVE1_NAME, 1, 50, 2, 0, 0),
    F(IDX_DATA_RESERVE1_ID, 1, 20, 2, 0, 0),
    F(IDX_DATA_RESERVE1_KEY, 1, 10000, 2, 0, 512),
    F(IDX_DATA_RESERVE2_NAME, 1, 50, 2, 0, 0),
    F(IDX_DATA_RESERVE2_ID, 1, 20, 2, 0, 0),
    F(IDX_DATA_RESERVE2_KEY, 1, 10000, 2, 0, 512),
    F(IDX_DATA_RESERVE3_NAME, 1, 50, 2, 0, 0),
    F(IDX_DATA_RESERVE3_ID, 1, 20, 2, 0, 0),
    F(IDX_DATA_RESERVE3_KEY, 1, 10000, 2, 0, 512),
    F(IDX_BOARD_SN, 1, 50, 2, 0, 50),
    F(IDX_AT_BOARD_AGING_TIME, 4, 1, 2, 0, 0),
    F(IDX_AT_APP_AGING_MODE, 1, 1, 0, 0, 0),
    F(IDX_AT_EMMC_AGING_MODE, 1, 1, 0, 0, 0),
    F(IDX_AT_TEST_STATE, 1, 1, 2, 0, 0),
    F(IDX_WB_ATV, 4, 2048, 2, 1, 0),
    F(IDX_WB_DVBT, 4, 2048, 2, 1, 0),
    F(IDX_WB_DVBC, 4, 2048, 2, 1, 0),
    F(IDX_WB_DVBS, 4, 2048, 2, 1, 0),
    F(IDX_WB_DTMB, 4, 2048, 2, 1, 0),
    F(IDX_WB_ATSC, 4, 2048, 2, 1, 0),
    F(IDX_WB_ISDB, 4, 2048, 2, 1, 0),
    F(IDX_WB_CVBS1, 4, 2048, 2, 1, 0),
    F(IDX_WB_CVBS2, 4, 2048, 2, 1, 0),
    F(IDX_WB_YPBPR1, 4, 2048, 2, 1, 0),
    F(IDX_WB_YPBPR2, 4, 2048, 2, 1, 0),
    F(IDX_WB_YPBPR_RESERVE, 4, 2048, 2, 1, 0),
    F(IDX_WB_SCART1, 4, 2048, 2, 1, 0),
    F(IDX_WB_SCART2, 4, 2048, 2, 1, 0),
    F(IDX_WB_SCART_RESERVE, 4, 2048, 2, 1, 0),
    F(IDX_WB_HDMI1, 4, 2048, 2, 1, 0),
    F(IDX_WB_HDMI2, 4, 2048, 2, 1, 0),
    F(IDX_WB_HDMI3, 4, 2048, 2, 1, 0),
    F(IDX_WB_HDMI4, 4, 2048, 2, 1, 0),
    F(IDX_WB_HDMI_RESERVE, 4, 2048, 2, 1, 0),
    F(IDX_WB_DVI1, 4, 2048, 2, 1, 0),
    F(IDX_WB_DVI2, 4, 2048, 2, 1, 0),
    F(IDX_WB_VGA1, 4, 2048, 2, 1, 0),
    F(IDX_WB_VGA2, 4, 2048, 2, 1, 0),
    F(IDX_WB_MEDIA1, 4, 2048, 2, 1, 0),
    F(IDX_WB_MDDIA2, 4, 2048, 2, 1, 0),
    F(IDX_WB_MDDIA3, 4, 2048, 2, 1, 0),
    F(IDX_WB_CUS, 4, 2048, 2, 1, 0),
    F(IDX_WB_CUS_UPGRADE_FLAG, 1, 1, 2, 1, 0),
    F(IDX_ADC_VGA, 4, 30, 2, 1, 0),
    F(IDX_ADC_YPBPR, 4, 30, 2, 1, 0),
    F(IDX_ADC_SCART, 4, 30, 2, 1, 0),
    F(IDX_CUS_PROJECT_ID, 4, 100, 2, 0, 0),
    F(IDX_CUS_PROJECT_NAME, 1, 100, 2, 0, 0),
    F(IDX_CUS_VERSION, 1, 100, 2, 0, 0),
    F(IDX_CUS_SN, 1, 100, 2, 0, 0),
    F(IDX_CUS_FAC_MODE, 1, 1, 1, 0, 0),
    F(IDX_CUS_FAC_WARMUP, 1, 1, 1, 0, 0),
    F(IDX_UPGRADE_IMPORT_CH, 1, 1, 0, 0, 0),
    F(IDX_UPGRADE_POWER_ON, 1, 1, 0, 0, 0),
    F(IDX_UPGRADE_SKIP_FTI, 1, 1, 0, 0, 0),
    F(IDX_DEVICEID_NAME, 1, 50, 2, 0, 0),
    F(IDX_DEVICEID_ID, 1, 20, 2, 0, 0),
    F(IDX_DEVICEID_KEY, 1, 10000, 2, 0, 0),
    F(IDX_FAC_BURN_INFO_FLAG, 4, 1, 2, 0, 0),
    F(IDX_AT_SHIPINIT, 1, 1, 2, 0, 0),
    F(IDX_SYS_RUNTIME, 1, 10000, 1, 0, 2000),
    F(IDX_UPGRADE_FIRST_BOOT, 1, 1, 2, 0, 0),
    F(IDX_CUS_UUID, 1, 100, 2, 0, 0),
    F(IDX_CUS_AT_OPTIMIZATION, 1, 1, 2, 0, 0),
    F(IDX_TEST_CPU, 4, 1, 2, 0, 0),
    F(IDX_TEST_ETH_SPEED, 4, 1, 2, 0, 0),
    F(IDX_TEST_ETH_IP, 1, 16, 2, 0, 0),
    F(IDX_TEST_WIFI, 1, 1, 2, 0, 0),
    F(IDX_TEST_BT, 1, 1, 2, 0, 0),
    F(IDX_TEST_KEYPAD, 4, 1, 2, 0, 0),
    F(IDX_TEST_USB, 4, 1, 2, 0, 0),
    F(IDX_ETH_MAC_CKD, 1, 11, 2, 0, 0),
    F(IDX_HDCP_14_NAME_CKD, 1, 20, 2, 0, 0),
    F(IDX_HDCP_22_NAME_CKD, 1, 20, 2, 0, 0),
    F(IDX_CI_PLUS_NAME_CKD, 1, 20, 2, 0, 0),
    F(IDX_WIDEVINE_NAME_CKD, 1, 20, 2, 0, 0),
    F(IDX_HDCP_14_KEY_CKD, 1, 512, 2, 0, 0),
    F(IDX_HDCP_22_KEY_CKD, 1, 1044, 2, 0, 0),
    F(IDX_CI_PLUS_KEY_CKD, 1, 5110, 2, 0, 0),
    F(IDX_WIDEVINE_KEY_CKD, 1, 260, 2, 0, 0),
};

#undef F

// Fills in everything except u32_eep_off, which build_table sets afterwards. Called alone on a
// fresh table, it leaves all offsets at 0.
void brenquil_declare_descr(void) {
  for (uint32_t i = 0; i < BRENQUIL_FIELD_COUNT; ++i) {
    const struct field_row* row = &kRows[i];
    brenquil_descr_t* d = &brenquil_descr[i];
    // The pointer refers to a string literal, so it stays valid for the life of the program and
    // must not be freed.
    d->s_name = row->name;
    d->field_type = row->type;
    d->u32_count = row->count;
    d->pt_def_value = NULL;
    d->u8_access_mask = row->access;
    d->u8_check_count = row->check_count;
    // Size in bytes, not elements: IDX_WB_ATV has 4 * 2048 = 8192.
    d->u32_eep_data_len = row->type * row->count;
    d->u32_eep_reserve = row->reserve;
    // IDX_HDCP_14_KEY takes 10000 + 512 + 6 = 10518 bytes.
    d->u32_eep_field_size = d->u32_eep_data_len + d->u32_eep_reserve + BRENQUIL_HEADER_SIZE;
  }
}

// Runs once, inside pthread_once. It must not call brenquil_pre_init or anything that does, such
// as the record functions, because that would wait on the initialisation in progress.
static void build_table(void) {
  if (atDbgLevel == 0) {
    printf(BRENQUIL_LOG_PREFIX);
    // puts adds the newline after the \r, so the line ends in \r\n like the other diagnostics.
    puts("brenquil_pre_init() do init\r");
  }
  // Must come before the offset loop, which adds up the slot sizes computed here.
  brenquil_declare_descr();
  // Slots follow each other in table order; the raw-read fields have an
  // area of their own.
  brenquil_descr[0].u32_eep_off = 0;
  // Field 0 takes 106 bytes, so field 1 starts at 106; it takes 10, so field 2 starts at 116.
  // Field 91 restarts at 0x700000 and field 92 follows its 17 bytes at 0x700011. The slots before
  // field 91 must end below 0x700000, which nothing here checks.
  for (uint32_t i = 1; i < BRENQUIL_FIELD_COUNT; ++i) {
    const brenquil_descr_t* prev = &brenquil_descr[i - 1];
    brenquil_descr[i].u32_eep_off =
        i == BRENQUIL_FIRST_CKD ? BRENQUIL_CKD_AREA_OFFSET : prev->u32_eep_off + prev->u32_eep_field_size;
  }
}

// Cheap to call repeatedly and from several threads: the first caller builds the table while the
// others wait until it is complete. The result is 1 in every case.
int brenquil_pre_init(void) {
  pthread_once(&table_once, build_table);
  return 1;
}

// Compares case-sensitively, one entry after another. The not-found value is one past the last
// valid index, so it must be checked before indexing brenquil_descr; the record functions reject
// it through valid_index.
uint32_t brenquil_get_idx_by_name(const char* name) {
  brenquil_pre_init();
  if (name == NULL) return BRENQUIL_FIELD_COUNT;
  for (uint32_t i = 0; i < BRENQUIL_FIELD_COUNT; ++i) {
    if (strcmp(brenquil_descr[i].s_name, name) == 0) return i;
  }
  return BRENQUIL_FIELD_COUNT;
}
