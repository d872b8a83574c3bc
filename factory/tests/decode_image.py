#!/usr/bin/env python3
"""Decodes a board configuration partition image on its own, from the record
format: each of the 100 slots holds a CRC-16/CCITT-FALSE (little-endian), the
stored length (32-bit little-endian), the data area (zero after the stored
length) and the spare area.

usage: decode_image.py IMAGE MANIFEST FILL
MANIFEST lines are "<index> <hex data>" for the records the image must hold;
every other byte of the image (spare areas, untouched slots, the gaps) must
still hold the byte FILL (hex). Prints "ok <n> records" or the differences.
"""
import binascii
import sys

# (name, bytes per element, elements, spare bytes), in slot order.
FIELDS = [
    ("IDX_BRENQUIL_CHECK", 1, 100, 0),
    ("IDX_SYS_PROJECT_ID", 4, 1, 0),
    ("IDX_ETH_MAC_NAME", 1, 50, 0),
    ("IDX_ETH_MAC_ID", 1, 20, 0),
    ("IDX_ETH_MAC", 1, 6, 0),
    ("IDX_HDCP_14_NAME", 1, 50, 0),
    ("IDX_HDCP_14_ID", 1, 20, 0),
    ("IDX_HDCP_14_KEY", 1, 10000, 512),
    ("IDX_MIRACAST_NAME", 1, 50, 0),
    ("IDX_MIRACAST_ID", 1, 20, 0),
    ("IDX_MIRACAST_KEY", 1, 10000, 512),
    ("IDX_HDCP_22_NAME", 1, 50, 0),
    ("IDX_HDCP_22_ID", 1, 20, 0),
    ("IDX_HDCP_22_KEY", 1, 10000, 512),
    ("IDX_CI_PLUS_NAME", 1, 50, 0),
    ("IDX_CI_PLUS_ID", 1, 20, 0),
    ("IDX_CI_PLUS_KEY", 1, 10000, 512),
    ("IDX_WIDEVINE_NAME", 1, 50, 0),
    ("IDX_WIDEVINE_ID", 1, 20, 0),
    ("IDX_WIDEVINE_KEY", 1, 10000, 512),
    ("IDX_DATA_RESERVE1_NAME", 1, 50, 0),
    ("IDX_DATA_RESERVE1_ID", 1, 20, 0),
    ("IDX_DATA_RESERVE1_KEY", 1, 10000, 512),
    ("IDX_DATA_RESERVE2_NAME", 1, 50, 0),
    ("IDX_DATA_RESERVE2_ID", 1, 20, 0),
    ("IDX_DATA_RESERVE2_KEY", 1, 10000, 512),
    ("IDX_DATA_RESERVE3_NAME", 1, 50, 0),
    ("IDX_DATA_RESERVE3_ID", 1, 20, 0),
    ("IDX_DATA_RESERVE3_KEY", 1, 10000, 512),
    ("IDX_BOARD_SN", 1, 50, 50),
    ("IDX_AT_BOARD_AGING_TIME", 4, 1, 0),
    ("IDX_AT_APP_AGING_MODE", 1, 1, 0),
    ("IDX_AT_EMMC_AGING_MODE", 1, 1, 0),
    ("IDX_AT_TEST_STATE", 1, 1, 0),
    ("IDX_WB_ATV", 4, 2048, 0),
    ("IDX_WB_DVBT", 4, 2048, 0),
    ("IDX_WB_DVBC", 4, 2048, 0),
    ("IDX_WB_DVBS", 4, 2048, 0),
    ("IDX_WB_DTMB", 4, 2048, 0),
    ("IDX_WB_ATSC", 4, 2048, 0),
    ("IDX_WB_ISDB", 4, 2048, 0),
    ("IDX_WB_CVBS1", 4, 2048, 0),
    ("IDX_WB_CVBS2", 4, 2048, 0),
    ("IDX_WB_YPBPR1", 4, 2048, 0),
    ("IDX_WB_YPBPR2", 4, 2048, 0),
    ("IDX_WB_YPBPR_RESERVE", 4, 2048, 0),
    ("IDX_WB_SCART1", 4, 2048, 0),
    ("IDX_WB_SCART2", 4, 2048, 0),
    ("IDX_WB_SCART_RESERVE", 4, 2048, 0),
    ("IDX_WB_HDMI1", 4, 2048, 0),
    ("IDX_WB_HDMI2", 4, 2048, 0),
    ("IDX_WB_HDMI3", 4, 2048, 0),
    ("IDX_WB_HDMI4", 4, 2048, 0),
    ("IDX_WB_HDMI_RESERVE", 4, 2048, 0),
    ("IDX_WB_DVI1", 4, 2048, 0),
    ("IDX_WB_DVI2", 4, 2048, 0),
    ("IDX_WB_VGA1", 4, 2048, 0),
    ("IDX_WB_VGA2", 4, 2048, 0),
    ("IDX_WB_MEDIA1", 4, 2048, 0),
    ("IDX_WB_MDDIA2", 4, 2048, 0),
    ("IDX_WB_MDDIA3", 4, 2048, 0),
    ("IDX_WB_CUS", 4, 2048, 0),
    ("IDX_WB_CUS_UPGRADE_FLAG", 1, 1, 0),
    ("IDX_ADC_VGA", 4, 30, 0),
    ("IDX_ADC_YPBPR", 4, 30, 0),
    ("IDX_ADC_SCART", 4, 30, 0),
    ("IDX_CUS_PROJECT_ID", 4, 100, 0),
    ("IDX_CUS_PROJECT_NAME", 1, 100, 0),
    ("IDX_CUS_VERSION", 1, 100, 0),
    ("IDX_CUS_SN", 1, 100, 0),
    ("IDX_CUS_FAC_MODE", 1, 1, 0),
    ("IDX_CUS_FAC_WARMUP", 1, 1, 0),
    ("IDX_UPGRADE_IMPORT_CH", 1, 1, 0),
    ("IDX_UPGRADE_POWER_ON", 1, 1, 0),
    ("IDX_UPGRADE_SKIP_FTI", 1, 1, 0),
    ("IDX_DEVICEID_NAME", 1, 50, 0),
    ("IDX_DEVICEID_ID", 1, 20, 0),
    ("IDX_DEVICEID_KEY", 1, 10000, 0),
    ("IDX_FAC_BURN_INFO_FLAG", 4, 1, 0),
    ("IDX_AT_SHIPINIT", 1, 1, 0),
    ("IDX_SYS_RUNTIME", 1, 10000, 2000),
    ("IDX_UPGRADE_FIRST_BOOT", 1, 1, 0),
    ("IDX_CUS_UUID", 1, 100, 0),
    ("IDX_CUS_AT_OPTIMIZATION", 1, 1, 0),
    ("IDX_TEST_CPU", 4, 1, 0),
    ("IDX_TEST_ETH_SPEED", 4, 1, 0),
    ("IDX_TEST_ETH_IP", 1, 16, 0),
    ("IDX_TEST_WIFI", 1, 1, 0),
    ("IDX_TEST_BT", 1, 1, 0),
    ("IDX_TEST_KEYPAD", 4, 1, 0),
    ("IDX_TEST_USB", 4, 1, 0),
    ("IDX_ETH_MAC_CKD", 1, 11, 0),
    ("IDX_HDCP_14_NAME_CKD", 1, 20, 0),
    ("IDX_HDCP_22_NAME_CKD", 1, 20, 0),
    ("IDX_CI_PLUS_NAME_CKD", 1, 20, 0),
    ("IDX_WIDEVINE_NAME_CKD", 1, 20, 0),
    ("IDX_HDCP_14_KEY_CKD", 1, 512, 0),
    ("IDX_HDCP_22_KEY_CKD", 1, 1044, 0),
    ("IDX_CI_PLUS_KEY_CKD", 1, 5110, 0),
    ("IDX_WIDEVINE_KEY_CKD", 1, 260, 0),
]
SECOND_AREA_INDEX = 91
SECOND_AREA_OFFSET = 0x700000
HEADER = 6


def layout():
    slots = []
    off = 0
    for i, (name, size, count, spare) in enumerate(FIELDS):
        if i == SECOND_AREA_INDEX:
            off = SECOND_AREA_OFFSET
        cap = size * count
        slots.append((name, off, cap, spare))
        off += HEADER + cap + spare
    return slots


def main():
    image = open(sys.argv[1], "rb").read()
    fill = int(sys.argv[3], 16)
    slots = layout()
    errors = []
    covered = bytearray(len(image))
    records = 0
    for line in open(sys.argv[2]):
        line = line.strip()
        if not line:
            continue
        parts = line.split()
        idx = int(parts[0])
        data = bytes.fromhex(parts[1]) if len(parts) > 1 else b""
        name, off, cap, spare = slots[idx]
        if off + HEADER + cap + spare > len(image):
            errors.append("%s: slot beyond the image" % name)
            continue
        crc = int.from_bytes(image[off:off + 2], "little")
        length = int.from_bytes(image[off + 2:off + 6], "little")
        area = image[off + HEADER:off + HEADER + cap]
        if crc != binascii.crc_hqx(data, 0xFFFF):
            errors.append("%s: crc %04x, expected %04x" % (name, crc, binascii.crc_hqx(data, 0xFFFF)))
        if length != len(data):
            errors.append("%s: length %d, expected %d" % (name, length, len(data)))
        if area[:len(data)] != data:
            errors.append("%s: data %s, expected %s" % (name, area[:len(data)].hex(), data.hex()))
        if any(area[len(data):]):
            errors.append("%s: data area not zero after the stored length" % name)
        for i in range(off, off + HEADER + cap):
            covered[i] = 1
        records += 1
    for i, b in enumerate(image):
        if not covered[i] and b != fill:
            owner = next((s[0] for s in slots if s[1] <= i < s[1] + HEADER + s[2] + s[3]), "outside every slot")
            errors.append("byte 0x%x (%s) changed to %02x" % (i, owner, b))
            if len(errors) > 20:
                break
    if errors:
        print("\n".join(errors))
        return 1
    print("ok %d records" % records)
    return 0


if __name__ == "__main__":
    sys.exit(main())
