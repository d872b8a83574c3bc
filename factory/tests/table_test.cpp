// The field table against the published list of the 100 board fields.
#include <gtest/gtest.h>

#include <cstring>

#include "brenquil.h"

namespace {

// Holds an independent copy of the field layout and compares the library's descriptor table with
// it, one row per field. Further tests check the arithmetic between neighbouring slots and the
// lookup from name to index. The rows form two areas: fields 0 to 90 are packed from offset 0, and
// fields 91 to 99 are packed from 0x700000. Changing one size in the first area therefore moves
// the offsets of the fields after it up to field 90, and stored images no longer match. No
// partition image is needed, since only the table in memory is read.
struct Row {
  // Position in brenquil_descr. The table test uses it as a subscript, so it must stay below the
  // field count.
  uint32_t index;
  // Compared byte for byte with the descriptor's name and also used as the lookup key, so the
  // spelling has to be exactly the library's.
  const char* name;
  // In each row type times count gives data_len: 4 * 2048 = 8192 for the 4-byte tables, 1 * 50 =
  // 50 for a text field.
  uint32_t type, count;
  uint8_t access, check;
  // In each row size is 6 header bytes plus data_len plus reserve, such as 6 + 10000 + 512 = 10518
  // for field 7. Inside an area the next offset is this offset plus size: 0x124 + 0x2916 = 0x2A3A,
  // where field 8 begins.
  uint32_t offset, data_len, reserve, size;
};

// index, name, type, count, access, check, offset, data, reserve, size
const Row kTable[] = {
    {0, "IDX_BRENQUIL_CHECK", 1, 100, 2, 0, 0x000000, 100, 0, 106},
    {1, "IDX_SYS_PROJECT_ID", 4, 1, 2, 0, 0x00006A, 4, 0, 10},
    {2, "IDX_ETH_MAC_NAME", 1, 50, 2, 0, 0x000074, 50, 0, 56},
    {3, "IDX_ETH_MAC_ID", 1, 20, 2, 0, 0x0000AC, 20, 0, 26},
    {4, "IDX_ETH_MAC", 1, 6, 2, 1, 0x0000C6, 6, 0, 12},
    {5, "IDX_HDCP_14_NAME", 1, 50, 2, 0, 0x0000D2, 50, 0, 56},
    {6, "IDX_HDCP_14_ID", 1, 20, 2, 0, 0x00010A, 20, 0, 26},
    {7, "IDX_HDCP_14_KEY", 1, 10000, 2, 0, 0x000124, 10000, 512, 10518},
    {8, "IDX_MIRACAST_NAME", 1, 50, 2, 0, 0x002A3A, 50, 0, 56},
    {9, "IDX_MIRACAST_ID", 1, 20, 2, 0, 0x002A72, 20, 0, 26},
    {10, "IDX_MIRACAST_KEY", 1, 10000, 2, 0, 0x002A8C, 10000, 512, 10518},
    {11, "IDX_HDCP_22_NAME", 1, 50, 2, 0, 0x0053A2, 50, 0, 56},
    {12, "IDX_HDCP_22_ID", 1, 20, 2, 0, 0x0053DA, 20, 0, 26},
    {13, "IDX_HDCP_22_KEY", 1, 10000, 2, 0, 0x0053F4, 10000, 512, 10518},
    {14, "IDX_CI_PLUS_NAME", 1, 50, 2, 0, 0x007D0A, 50, 0, 56},
    {15, "IDX_CI_PLUS_ID", 1, 20, 2, 0, 0x007D42, 20, 0, 26},
    {16, "IDX_CI_PLUS_KEY", 1, 10000, 2, 0, 0x007D5C, 10000, 512, 10518},
    {17, "IDX_WIDEVINE_NAME", 1, 50, 2, 0, 0x00A672, 50, 0, 56},
    {18, "IDX_WIDEVINE_ID", 1, 20, 2, 0, 0x00A6AA, 20, 0, 26},
    {19, "IDX_WIDEVINE_KEY", 1, 10000, 2, 0, 0x00A6C4, 10000, 512, 10518},
    {20, "IDX_DATA_RESERVE1_NAME", 1, 50, 2, 0, 0x00CFDA, 50, 0, 56},
    {21, "IDX_DATA_RESERVE1_ID", 1, 20, 2, 0, 0x00D012, 20, 0, 26},
    {22, "IDX_DATA_RESERVE1_KEY", 1, 10000, 2, 0, 0x00D02C, 10000, 512, 10518},
    {23, "IDX_DATA_RESERVE2_NAME", 1, 50, 2, 0, 0x00F942, 50, 0, 56},
    {24, "IDX_DATA_RESERVE2_ID", 1, 20, 2, 0, 0x00F97A, 20, 0, 26},
    {25, "IDX_DATA_RESERVE2_KEY", 1, 10000, 2, 0, 0x00F994, 10000, 512, 10518},
    {26, "IDX_DATA_RESERVE3_NAME", 1, 50, 2, 0, 0x0122AA, 50, 0, 56},
    {27, "IDX_DATA_RESERVE3_ID", 1, 20, 2, 0, 0x0122E2, 20, 0, 26},
    {28, "IDX_DATA_RESERVE3_KEY", 1, 10000, 2, 0, 0x0122FC, 10000, 512, 10518},
    {29, "IDX_BOARD_SN", 1, 50, 2, 0, 0x014C12, 50, 50, 106},
    {30, "IDX_AT_BOARD_AGING_TIME", 4, 1, 2, 0, 0x014C7C, 4, 0, 10},
    {31, "IDX_AT_APP_AGING_MODE", 1, 1, 0, 0, 0x014C86, 1, 0, 7},
    {32, "IDX_AT_EMMC_AGING_MODE", 1, 1, 0, 0, 0x014C8D, 1, 0, 7},
    {33, "IDX_AT_TEST_STATE", 1, 1, 2, 0, 0x014C94, 1, 0, 7},
    {34, "IDX_WB_ATV", 4, 2048, 2, 1, 0x014C9B, 8192, 0, 8198},
    {35, "IDX_WB_DVBT", 4, 2048, 2, 1, 0x016CA1, 8192, 0, 8198},
    {36, "IDX_WB_DVBC", 4, 2048, 2, 1, 0x018CA7, 8192, 0, 8198},
    {37, "IDX_WB_DVBS", 4, 2048, 2, 1, 0x01ACAD, 8192, 0, 8198},
    {38, "IDX_WB_DTMB", 4, 2048, 2, 1, 0x01CCB3, 8192, 0, 8198},
    {39, "IDX_WB_ATSC", 4, 2048, 2, 1, 0x01ECB9, 8192, 0, 8198},
    {40, "IDX_WB_ISDB", 4, 2048, 2, 1, 0x020CBF, 8192, 0, 8198},
    {41, "IDX_WB_CVBS1", 4, 2048, 2, 1, 0x022CC5, 8192, 0, 8198},
    {42, "IDX_WB_CVBS2", 4, 2048, 2, 1, 0x024CCB, 8192, 0, 8198},
    {43, "IDX_WB_YPBPR1", 4, 2048, 2, 1, 0x026CD1, 8192, 0, 8198},
    {44, "IDX_WB_YPBPR2", 4, 2048, 2, 1, 0x028CD7, 8192, 0, 8198},
    {45, "IDX_WB_YPBPR_RESERVE", 4, 2048, 2, 1, 0x02ACDD, 8192, 0, 8198},
    {46, "IDX_WB_SCART1", 4, 2048, 2, 1, 0x02CCE3, 8192, 0, 8198},
    {47, "IDX_WB_SCART2", 4, 2048, 2, 1, 0x02ECE9, 8192, 0, 8198},
    {48, "IDX_WB_SCART_RESERVE", 4, 2048, 2, 1, 0x030CEF, 8192, 0, 8198},
    {49, "IDX_WB_HDMI1", 4, 2048, 2, 1, 0x032CF5, 8192, 0, 8198},
    {50, "IDX_WB_HDMI2", 4, 2048, 2, 1, 0x034CFB, 8192, 0, 8198},
    {51, "IDX_WB_HDMI3", 4, 2048, 2, 1, 0x036D01, 8192, 0, 8198},
    {52, "IDX_WB_HDMI4", 4, 2048, 2, 1, 0x038D07, 8192, 0, 8198},
    {53, "IDX_WB_HDMI_RESERVE", 4, 2048, 2, 1, 0x03AD0D, 8192, 0, 8198},
    {54, "IDX_WB_DVI1", 4, 2048, 2, 1, 0x03CD13, 8192, 0, 8198},
    {55, "IDX_WB_DVI2", 4, 2048, 2, 1, 0x03ED19, 8192, 0, 8198},
    {56, "IDX_WB_VGA1", 4, 2048, 2, 1, 0x040D1F, 8192, 0, 8198},
    {57, "IDX_WB_VGA2", 4, 2048, 2, 1, 0x042D25, 8192, 0, 8198},
    {58, "IDX_WB_MEDIA1", 4, 2048, 2, 1, 0x044D2B, 8192, 0, 8198},
    {59, "IDX_WB_MDDIA2", 4, 2048, 2, 1, 0x046D31, 8192, 0, 8198},
    {60, "IDX_WB_MDDIA3", 4, 2048, 2, 1, 0x048D37, 8192, 0, 8198},
    {61, "IDX_WB_CUS", 4, 2048, 2, 1, 0x04AD3D, 8192, 0, 8198},
    {62, "IDX_WB_CUS_UPGRADE_FLAG", 1, 1, 2, 1, 0x04CD43, 1, 0, 7},
    {63, "IDX_ADC_VGA", 4, 30, 2, 1, 0x04CD4A, 120, 0, 126},
    {64, "IDX_ADC_YPBPR", 4, 30, 2, 1, 0x04CDC8, 120, 0, 126},
    {65, "IDX_ADC_SCART", 4, 30, 2, 1, 0x04CE46, 120, 0, 126},
    {66, "IDX_CUS_PROJECT_ID", 4, 100, 2, 0, 0x04CEC4, 400, 0, 406},
    {67, "IDX_CUS_PROJECT_NAME", 1, 100, 2, 0, 0x04D05A, 100, 0, 106},
    {68, "IDX_CUS_VERSION", 1, 100, 2, 0, 0x04D0C4, 100, 0, 106},
    {69, "IDX_CUS_SN", 1, 100, 2, 0, 0x04D12E, 100, 0, 106},
    {70, "IDX_CUS_FAC_MODE", 1, 1, 1, 0, 0x04D198, 1, 0, 7},
    {71, "IDX_CUS_FAC_WARMUP", 1, 1, 1, 0, 0x04D19F, 1, 0, 7},
    {72, "IDX_UPGRADE_IMPORT_CH", 1, 1, 0, 0, 0x04D1A6, 1, 0, 7},
    {73, "IDX_UPGRADE_POWER_ON", 1, 1, 0, 0, 0x04D1AD, 1, 0, 7},
    {74, "IDX_UPGRADE_SKIP_FTI", 1, 1, 0, 0, 0x04D1B4, 1, 0, 7},
    {75, "IDX_DEVICEID_NAME", 1, 50, 2, 0, 0x04D1BB, 50, 0, 56},
    {76, "IDX_DEVICEID_ID", 1, 20, 2, 0, 0x04D1F3, 20, 0, 26},
    {77, "IDX_DEVICEID_KEY", 1, 10000, 2, 0, 0x04D20D, 10000, 0, 10006},
    {78, "IDX_FAC_BURN_INFO_FLAG", 4, 1, 2, 0, 0x04F923, 4, 0, 10},
    {79, "IDX_AT_SHIPINIT", 1, 1, 2, 0, 0x04F92D, 1, 0, 7},
    {80, "IDX_SYS_RUNTIME", 1, 10000, 1, 0, 0x04F934, 10000, 2000, 12006},
    {81, "IDX_UPGRADE_FIRST_BOOT", 1, 1, 2, 0, 0x05281A, 1, 0, 7},
    {82, "IDX_CUS_UUID", 1, 100, 2, 0, 0x052821, 100, 0, 106},
    {83, "IDX_CUS_AT_OPTIMIZATION", 1, 1, 2, 0, 0x05288B, 1, 0, 7},
    {84, "IDX_TEST_CPU", 4, 1, 2, 0, 0x052892, 4, 0, 10},
    {85, "IDX_TEST_ETH_SPEED", 4, 1, 2, 0, 0x05289C, 4, 0, 10},
    {86, "IDX_TEST_ETH_IP", 1, 16, 2, 0, 0x0528A6, 16, 0, 22},
    {87, "IDX_TEST_WIFI", 1, 1, 2, 0, 0x0528BC, 1, 0, 7},
    {88, "IDX_TEST_BT", 1, 1, 2, 0, 0x0528C3, 1, 0, 7},
    {89, "IDX_TEST_KEYPAD", 4, 1, 2, 0, 0x0528CA, 4, 0, 10},
    {90, "IDX_TEST_USB", 4, 1, 2, 0, 0x0528D4, 4, 0, 10},
    {91, "IDX_ETH_MAC_CKD", 1, 11, 2, 0, 0x700000, 11, 0, 17},
    {92, "IDX_HDCP_14_NAME_CKD", 1, 20, 2, 0, 0x700011, 20, 0, 26},
    {93, "IDX_HDCP_22_NAME_CKD", 1, 20, 2, 0, 0x70002B, 20, 0, 26},
    {94, "IDX_CI_PLUS_NAME_CKD", 1, 20, 2, 0, 0x700045, 20, 0, 26},
    {95, "IDX_WIDEVINE_NAME_CKD", 1, 20, 2, 0, 0x70005F, 20, 0, 26},
    {96, "IDX_HDCP_14_KEY_CKD", 1, 512, 2, 0, 0x700079, 512, 0, 518},
    {97, "IDX_HDCP_22_KEY_CKD", 1, 1044, 2, 0, 0x70027F, 1044, 0, 1050},
    {98, "IDX_CI_PLUS_KEY_CKD", 1, 5110, 2, 0, 0x700699, 5110, 0, 5116},
    {99, "IDX_WIDEVINE_KEY_CKD", 1, 260, 2, 0, 0x701A95, 260, 0, 266},
};

// Walks the expected rows and compares each attribute with the descriptor at the row's index. A
// mismatch does not stop the loop, so one run lists all the fields that differ.
TEST(FieldTable, MatchesThePublishedTable) {
  ASSERT_EQ(brenquil_pre_init(), 1);
  // The loop below only visits rows listed here, so a field added to the library alone would go
  // unnoticed without this count. It is an ASSERT because comparing tables of different length
  // makes little sense.
  ASSERT_EQ(sizeof kTable / sizeof kTable[0], size_t{BRENQUIL_FIELD_COUNT});
  for (const Row& row : kTable) {
    SCOPED_TRACE(row.name);
    const brenquil_descr_t& d = brenquil_descr[row.index];
    // Compares the text, not the pointers, as the two strings are separate objects.
    EXPECT_STREQ(d.s_name, row.name);
    EXPECT_EQ(d.field_type, row.type);
    EXPECT_EQ(d.u32_count, row.count);
    // The expected table has no column for default values: each field must have none.
    EXPECT_EQ(d.pt_def_value, nullptr);
    EXPECT_EQ(d.u8_access_mask, row.access);
    EXPECT_EQ(d.u8_check_count, row.check);
    EXPECT_EQ(d.u32_eep_off, row.offset);
    EXPECT_EQ(d.u32_eep_data_len, row.data_len);
    EXPECT_EQ(d.u32_eep_reserve, row.reserve);
    EXPECT_EQ(d.u32_eep_field_size, row.size);
  }
}

// Checks the layout by its sums rather than row by row, so it also catches a wrong offset or size
// that was copied into both tables.
TEST(FieldTable, AreasEndWhereTheLayoutSays) {
  brenquil_pre_init();
  const brenquil_descr_t& main_last = brenquil_descr[90];
  const brenquil_descr_t& second_last = brenquil_descr[99];
  // The last field of the first area starts at 0x528D4 and takes 10 bytes: 6 of header and 4 of
  // data.
  EXPECT_EQ(main_last.u32_eep_off + main_last.u32_eep_field_size, 0x528DEu);
  // 0x701A95 + 266 = 0x701B9F. The test image has to be larger than this for the last slot to fit.
  EXPECT_EQ(second_last.u32_eep_off + second_last.u32_eep_field_size, 0x701B9Fu);
  // Field 80 is the one with 2000 spare bytes: 0x4F934 + 12006 = 0x5281A, which is also where
  // field 81 starts. The slot erase test relies on the same two bounds.
  EXPECT_EQ(brenquil_descr[80].u32_eep_off + brenquil_descr[80].u32_eep_field_size, 0x5281Au);
  // No two slots overlap.
  for (uint32_t i = 1; i < BRENQUIL_FIELD_COUNT; ++i) {
    // At least, not equal, because of the gap between the areas: field 90 ends at 0x528DE and
    // field 91 starts at 0x700000. Elsewhere the slots touch, as field 4 does with field 5: 0xC6 +
    // 12 = 0xD2. The comparison also requires offsets to rise with the index, which the pairwise
    // check depends on.
    EXPECT_GE(brenquil_descr[i].u32_eep_off,
              brenquil_descr[i - 1].u32_eep_off + brenquil_descr[i - 1].u32_eep_field_size)
        << i;
  }
}

// A name must match in full, including case and trailing spaces. Anything else gives 100, the
// field count, which is one past the last valid index and is refused by a write.
TEST(FieldTable, LookupByName) {
  const struct {
    const char* name;
    // IDX_ETH_MAC must give 4 although fields 2 and 3 come earlier and begin with the same
    // letters, so a search that compared only the start of a name would return 2.
    uint32_t index;
  } kCases[] = {
      {"IDX_TEST_USB", 90},
      {"idx_test_usb", 100},
      {"IDX_BRENQUIL_CHECK", 0},
      {"IDX_WIDEVINE_KEY_CKD", 99},
      {"IDX_ETH_MAC", 4},
      {"IDX_ETH_MAC ", 100},
      {"", 100},
  };
  for (const auto& c : kCases) EXPECT_EQ(brenquil_get_idx_by_name(c.name), c.index) << c.name;
  // A null name counts as not found and must not be dereferenced. It stands outside the loop
  // because the loop prints the name when a check fails.
  EXPECT_EQ(brenquil_get_idx_by_name(nullptr), 100u);
  // Each name has to lead back to its own index. If two fields shared a name, one of them could
  // not be found and would fail here.
  for (const Row& row : kTable) EXPECT_EQ(brenquil_get_idx_by_name(row.name), row.index);
}

}  // namespace
