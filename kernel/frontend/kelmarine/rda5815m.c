// SPDX-License-Identifier: GPL-2.0
/*
 * RDA5815M chip layer: register access over I2C with retries, power-on,
 * tuning, lock, sleep and wake-up, and the signal-level estimate.
 */
#include "rda5815m.h"

#include <linux/delay.h>
#include <linux/errno.h>
#include <linux/i2c.h>
#include <linux/kernel.h>
#include <linux/lockdep.h>
#include <linux/string.h>

// Controls the tuner through one transfer function that needs the module mutex held; the register
// helpers wrap it with retries and return 1 for success and 0 for failure, the reverse of the
// power-on and tuning calls above them. Power-on and tuning both look up the crystal in dev->Xtal
// first and refuse one without data. A tune stores its frequency and symbol rate in the device,
// and the signal-level estimate later picks its gain row from that frequency, so it needs an
// earlier tune.
#define RDA5815M_I2C_ATTEMPTS 4

void RDA5815mSleep(u32 ms)
{
	// The test uses the old value, so 0 returns at once. mdelay spins and does not give up the
	// CPU.
	while (ms--)
		mdelay(1);
}

/*
 * The one road to the chip: num messages to the tuner in one i2c_transfer,
 * with the module mutex held. 0 when every message went through, else a
 * negative errno (-EREMOTEIO for a short transfer).
 */
static int rda5815m_transfer(struct rda5815m_device *dev, struct i2c_msg *msgs, int num)
{
	u16 addr = dev->tuner_client.addr;
	int i, ret;

	lockdep_assert_held(&rda5815m_mutex);
	// Bus addresses have 7 bits, so a set bit 7 marks the 8-bit form: 0x98 becomes 0x4c. The
	// device's own copy stays as it is.
	if (addr & 0x80)
		addr >>= 1;
	// Filled in here, so callers build their messages without an address.
	for (i = 0; i < num; i++)
		msgs[i].addr = addr;
	ret = i2c_transfer(dev->tuner_client.adapter, msgs, num);
	if (ret == num)
		return 0;
	return ret < 0 ? ret : -EREMOTEIO;
}

/* Up to four attempts; the first three failures are logged. 1 done, 0 failed. */
static int rda5815m_transfer_retried(struct rda5815m_device *dev, struct i2c_msg *msgs, int num,
				     const I2C_LEN_TYPE *rec)
{
	// A register read is a pair of messages and a write a single one; this picks the log text.
	bool read = num == 2;
	int attempt, ret;

	// Each attempt sends the complete set again, so a retried read repeats its register number
	// too.
	for (attempt = 1; attempt <= RDA5815M_I2C_ATTEMPTS; attempt++) {
		ret = rda5815m_transfer(dev, msgs, num);
		if (!ret)
			return 1;
		if (attempt == RDA5815M_I2C_ATTEMPTS)
			break;
		if (read)
			printk(KERN_ERR "%s: error in read rda5815m(addr: 0x%x), %d byte(s) should be read, ret %d, try again!!!\n",
			       "RDA5815M_I2C_Read_Len", dev->tuner_client.addr, rec->Len, ret);
		else
			printk(KERN_ERR "%s: error in write rda5815m(addr: 0x%x, reg: 0x%x), %d byte(s) should be write, ret %d, try again!!!\n",
			       "RDA5815M_I2C_Write_Len", dev->tuner_client.addr, rec->RegAddr, rec->Len,
			       ret);
	}
	return 0;
}

int RDA5815M_I2C_Write_Len(struct rda5815m_device *dev, I2C_LEN_TYPE *rec)
{
	// One byte more than the largest payload, because the register number travels in front of the
	// data in the same message.
	u8 buf[1 + sizeof(rec->Data)];
	struct i2c_msg msg = { .flags = 0, .len = rec->Len + 1, .buf = buf };

	if (!dev->tuner_client.adapter) {
		printk(KERN_ERR "%s: tuner i2c adpter NULL error.\n", __func__);
		return 0;
	}
	// Keeps the memcpy inside both arrays. msg already carries the length, but it is not sent
	// before this test has passed.
	if (rec->Len > sizeof(rec->Data))
		return 0;
	buf[0] = rec->RegAddr;
	memcpy(buf + 1, rec->Data, rec->Len);
	return rda5815m_transfer_retried(dev, &msg, 1, rec);
}

int RDA5815M_I2C_Read_Len(struct rda5815m_device *dev, I2C_LEN_TYPE *rec)
{
	// Both messages go out in one i2c_transfer, so no other traffic of this adapter can come
	// between the register number and the read.
	struct i2c_msg msgs[2] = {
		{ .flags = 0, .len = 1, .buf = &rec->RegAddr },
		{ .flags = I2C_M_RD, .len = rec->Len, .buf = rec->Data },
	};

	if (!dev->tuner_client.adapter) {
		printk(KERN_ERR "%s: tuner i2c adpter NULL error.\n", __func__);
		return 0;
	}
	if (rec->Len > sizeof(rec->Data))
		return 0;
	return rda5815m_transfer_retried(dev, msgs, 2, rec);
}

int RDA5815mWriteReg(struct rda5815m_device *dev, u8 reg, u8 value)
{
	I2C_LEN_TYPE rec = { .RegAddr = reg, .Len = 1 };

	rec.Data[0] = value;
	return RDA5815M_I2C_Write_Len(dev, &rec);
}

// *value is left alone on failure, so a caller that ignores the result presets it and then sees
// that preset.
int RDA5815mReadReg(struct rda5815m_device *dev, u8 reg, u8 *value)
{
	I2C_LEN_TYPE rec = { .RegAddr = reg, .Len = 1 };

	if (!RDA5815M_I2C_Read_Len(dev, &rec))
		return 0;
	*value = rec.Data[0];
	return 1;
}

/* Power-on register writes (register, value), before the crystal block. */
static const u8 rda5815m_init_head[][2] = {
	{ 0x04, 0x05 }, { 0x1a, 0x13 }, { 0x41, 0x53 }, { 0x38, 0x9b }, { 0x39, 0x15 },
	{ 0x3a, 0x00 }, { 0x3b, 0x00 }, { 0x3c, 0x0c }, { 0x0c, 0xe2 }, { 0x2e, 0x6f },
};

/* The crystal blocks (registers 72 to 7c) of the crystals with chip data. */
struct rda5815m_xtal_data {
	unsigned short khz;
	u32 pll_mult; /* 2^21 / crystal MHz, rounded down */
	// Ten pairs, because register 78 is left out of the range.
	u8 block[10][2];
};

static const struct rda5815m_xtal_data rda5815m_xtals[] = {
	{ 24000, 0x15555,
	  { { 0x72, 0x08 }, { 0x73, 0x00 }, { 0x74, 0x80 }, { 0x75, 0x07 }, { 0x76, 0x10 },
	    { 0x77, 0x9a }, { 0x79, 0x04 }, { 0x7a, 0xb0 }, { 0x7b, 0x00 }, { 0x7c, 0x00 } } },
	{ 27000, 0x12f68,
	  { { 0x72, 0x07 }, { 0x73, 0x10 }, { 0x74, 0x71 }, { 0x75, 0x06 }, { 0x76, 0x40 },
	    { 0x77, 0x89 }, { 0x79, 0x04 }, { 0x7a, 0x2a }, { 0x7b, 0xaa }, { 0x7c, 0xab } } },
	{ 30000, 0x11111,
	  { { 0x72, 0x06 }, { 0x73, 0x60 }, { 0x74, 0x66 }, { 0x75, 0x05 }, { 0x76, 0xa0 },
	    { 0x77, 0x7b }, { 0x79, 0x03 }, { 0x7a, 0xc0 }, { 0x7b, 0x00 }, { 0x7c, 0x00 } } },
};

/* Power-on register writes after the crystal block. */
static const u8 rda5815m_init_tail[][2] = {
	{ 0x2f, 0x57 }, { 0x0d, 0x70 }, { 0x18, 0x4b }, { 0x30, 0xff }, { 0x5c, 0xff },
	{ 0x65, 0x00 }, { 0x70, 0x3f }, { 0x71, 0x3f }, { 0x53, 0xa8 }, { 0x46, 0x21 },
	{ 0x47, 0x84 }, { 0x48, 0x10 }, { 0x49, 0x08 }, { 0x60, 0x80 }, { 0x61, 0x80 },
	{ 0x6a, 0x08 }, { 0x6b, 0x63 }, { 0x69, 0xf8 }, { 0x57, 0x64 }, { 0x05, 0xaa },
	{ 0x06, 0xaa }, { 0x15, 0xae }, { 0x4a, 0x67 }, { 0x4b, 0x77 }, { 0x4f, 0x40 },
	{ 0x5b, 0x20 },
	{ 0x16, 0x0c }, { 0x18, 0x0c }, { 0x30, 0x1c }, { 0x5c, 0x2c }, { 0x6c, 0x3c },
	{ 0x6e, 0x3c },
	{ 0x1b, 0x7c }, { 0x1d, 0xbd }, { 0x1f, 0xbd }, { 0x21, 0xbe }, { 0x23, 0xbe },
	{ 0x25, 0xfe }, { 0x27, 0xff }, { 0x29, 0xff }, { 0xb3, 0xff }, { 0xb5, 0xff },
	{ 0x17, 0xf0 }, { 0x19, 0xf0 }, { 0x31, 0xf0 }, { 0x5d, 0xf0 }, { 0x6d, 0xf0 },
	{ 0x6f, 0xf1 },
	{ 0x1c, 0xf5 }, { 0x1e, 0x35 }, { 0x20, 0x79 }, { 0x22, 0x9d }, { 0x24, 0xbe },
	{ 0x26, 0xbe }, { 0x28, 0xbe }, { 0x2a, 0xcf }, { 0xb4, 0xdf }, { 0xb6, 0x0f },
	{ 0xb7, 0x15 }, { 0xb9, 0x6c }, { 0xbb, 0x63 }, { 0xbd, 0x5a }, { 0xbf, 0x5a },
	{ 0xc1, 0x55 }, { 0xc3, 0x55 }, { 0xc5, 0x47 }, { 0xa3, 0x53 }, { 0xa5, 0x4f },
	{ 0xa7, 0x4e }, { 0xa9, 0x4e }, { 0xab, 0x54 }, { 0xad, 0x31 }, { 0xaf, 0x43 },
	{ 0xb1, 0x9f },
	{ 0xb8, 0x6c }, { 0xba, 0x92 }, { 0xbc, 0x8a }, { 0xbe, 0x8a }, { 0xc0, 0x82 },
	{ 0xc2, 0x93 }, { 0xc4, 0x85 }, { 0xc6, 0x77 }, { 0xa4, 0x82 }, { 0xa6, 0x7e },
	{ 0xa8, 0x7d }, { 0xaa, 0x6f }, { 0xac, 0x65 }, { 0xae, 0x43 }, { 0xb0, 0x9f },
	{ 0xb2, 0xf0 },
	{ 0x81, 0x92 }, { 0x82, 0xb4 }, { 0x83, 0xb3 }, { 0x84, 0xac }, { 0x85, 0xba },
	{ 0x86, 0xbc }, { 0x87, 0xaf }, { 0x88, 0xa2 }, { 0x89, 0xac }, { 0x8a, 0xa9 },
	{ 0x8b, 0x9b }, { 0x8c, 0x7d }, { 0x8d, 0x74 }, { 0x8e, 0x9f }, { 0x8f, 0xf0 },
	{ 0x90, 0x15 }, { 0x91, 0x39 }, { 0x92, 0x30 }, { 0x93, 0x27 }, { 0x94, 0x29 },
	{ 0x95, 0x0d }, { 0x96, 0x10 }, { 0x97, 0x1e }, { 0x98, 0x1a }, { 0x99, 0x19 },
	{ 0x9a, 0x19 }, { 0x9b, 0x32 }, { 0x9c, 0x1f }, { 0x9d, 0x31 }, { 0x9e, 0x43 },
};

/*
 * The chip data of the tuner's crystal. Crystals without it (16 and 28.8 MHz
 * among the attach codes) are refused: no block or PLL multiplier is made up.
 */
static const struct rda5815m_xtal_data *rda5815m_xtal(const struct rda5815m_device *dev,
						      const char *what)
{
	size_t i;

	for (i = 0; i < ARRAY_SIZE(rda5815m_xtals); i++)
		if (rda5815m_xtals[i].khz == dev->Xtal)
			return &rda5815m_xtals[i];
	pr_err("%s: no chip data for a %u kHz crystal, nothing written\n", what, dev->Xtal);
	return NULL;
}

// Table order counts: the tail writes registers 18, 30 and 5c twice, and the later values (0c, 1c
// and 2c) are the ones that stay.
static void rda5815m_write_table(struct rda5815m_device *dev, const u8 (*table)[2], size_t n)
{
	size_t i;

	for (i = 0; i < n; i++)
		RDA5815mWriteReg(dev, table[i][0], table[i][1]);
}

int RDA5815mInitial(struct rda5815m_device *dev)
{
	const struct rda5815m_xtal_data *xtal = rda5815m_xtal(dev, __func__);

	// Tested before the first access, so a refused crystal leaves the chip untouched.
	if (!xtal)
		return -1;
	RDA5815mSleep(1);
	// Doubles as a bus check: when all attempts fail, the tables are not sent. The head table then
	// moves this register on to 0x05.
	if (!RDA5815mWriteReg(dev, 0x04, 0x04))
		return -1;
	rda5815m_write_table(dev, rda5815m_init_head, ARRAY_SIZE(rda5815m_init_head));
	rda5815m_write_table(dev, xtal->block, ARRAY_SIZE(xtal->block));
	rda5815m_write_table(dev, rda5815m_init_tail, ARRAY_SIZE(rda5815m_init_tail));
	RDA5815mSleep(10);
	return 0;
}

// fPLL is in MHz and fSym in thousands of symbols per second. Returns 0, -1 for a crystal without
// data, or 0xff when the first write fails. 0 does not mean locked; RDA5815m_LockStatus tells
// that.
int RDA5815mSet(struct rda5815m_device *dev, unsigned long fPLL, unsigned long fSym)
{
	const struct rda5815m_xtal_data *xtal = rda5815m_xtal(dev, __func__);
	u32 word;
	unsigned long bw;

	if (!xtal)
		return -1;
	dev->sfPLL = fPLL;
	dev->symbolrate = fSym;
	if (!RDA5815mWriteReg(dev, 0x04, 0xc1))
		return 0xff;
	RDA5815mWriteReg(dev, 0x2b, 0x95);
	// Frequency over crystal in units of 2^-21. For 1000 MHz with the 27 MHz crystal, 1000 *
	// 0x12f68 = 0x04a12e40, sent as 04, a1, 2e, 40. At 2150 MHz even the largest multiplier gives
	// about 188 million, well within 32 bits.
	word = (u32)fPLL * xtal->pll_mult;
	RDA5815mWriteReg(dev, 0x07, (u8)(word >> 24));
	RDA5815mWriteReg(dev, 0x08, (u8)(word >> 16));
	RDA5815mWriteReg(dev, 0x09, (u8)(word >> 8));
	RDA5815mWriteReg(dev, 0x0a, (u8)word);
	// In MHz: 0.675 of the symbol rate plus 4, held between 4 and 40. For 27500 this is 18562 +
	// 4000 = 22562, cut to 22, and the register gets 0x40 + 22 = 0x56.
	bw = clamp_val((fSym * 135 / 200 + 4000) / 1000, 4ul, 40ul);
	RDA5815mWriteReg(dev, 0x0b, (u8)(0x40 + bw));
	// Registers 04 and 2b get bit 1 set (c1 to c3, 95 to 97) after the PLL word and bandwidth are
	// in place.
	RDA5815mWriteReg(dev, 0x04, 0xc3);
	RDA5815mWriteReg(dev, 0x2b, 0x97);
	RDA5815mSleep(5);
	return 0;
}

int RDA5815m_LockStatus(struct rda5815m_device *dev)
{
	int i;
	u8 value;

	// Polls without a delay, so the bus speed decides how long 100 rounds last. A failed read
	// counts as not locked, and lock needs both low bits of register 03.
	for (i = 0; i < 100; i++) {
		value = 0;
		if (RDA5815mReadReg(dev, 0x03, &value) && (value & 0x03) == 0x03)
			return 1;
	}
	return 0;
}

/* Sets or clears the run bit (register 04 bit 7): 0 done, 1 nothing to do, 2 no read. */
static int rda5815m_set_running(struct rda5815m_device *dev, bool run)
{
	u8 value = 0;

	if (!RDA5815mReadReg(dev, 0x04, &value))
		return 2;
	// 0x00 and 0xff are not taken for a real register value, so nothing derived from them is
	// written back.
	if (value == 0 || value == 0xff)
		return 1;
	// The other bits are kept: after a tune, 0xc3 becomes 0x43 for sleep and 0xc3 again on
	// wake-up.
	RDA5815mWriteReg(dev, 0x04, run ? (u8)(value | 0x80) : (u8)(value & 0x7f));
	return 0;
}

int RDA5815m_Sleep(struct rda5815m_device *dev)
{
	return rda5815m_set_running(dev, false);
}

int RDA5815m_Wakeup(struct rda5815m_device *dev)
{
	return rda5815m_set_running(dev, true);
}

// Returns 3 for running, 2 for stopped and 1 for no usable value; a failed read leaves the preset
// 0 and so gives 1.
int RDA5815m_RunningStatus(struct rda5815m_device *dev)
{
	u8 value = 0;

	RDA5815mReadReg(dev, 0x04, &value);
	if (value == 0 || value == 0xff)
		return 1;
	return (value & 0x80) ? 3 : 2;
}

// 0 means that both id registers match; 1 or 2 names the first one that could not be read or
// differed.
int RDA5815m_CheckExist(struct rda5815m_device *dev)
{
	u8 id0 = 0, id1 = 0;

	if (!RDA5815mReadReg(dev, 0x00, &id0) || id0 != 0x58)
		return 1;
	if (!RDA5815mReadReg(dev, 0x01, &id1) || id1 != 0xf8)
		return 2;
	return 0;
}

/* Gain (tenths of a dB) per frequency band and gain stage. */
static const s32 rda5815m_gain[13][14] = {
	{ -76, -77, -17, 43, 102, 158, 254, 342, 407, 494, 552, 614, 655, 716 },
	{ -72, -72, -12, 48, 108, 164, 259, 342, 408, 493, 553, 614, 655, 718 },
	{ -65, -66, -5, 55, 115, 171, 265, 348, 411, 492, 551, 611, 654, 716 },
	{ -59, -58, 0, 61, 121, 177, 270, 353, 414, 490, 549, 610, 651, 715 },
	{ -58, -58, 2, 62, 122, 179, 271, 355, 409, 484, 543, 604, 645, 710 },
	{ -57, -56, 4, 64, 124, 181, 272, 353, 413, 480, 539, 601, 641, 707 },
	{ -50, -50, 10, 71, 130, 187, 278, 360, 412, 480, 541, 602, 642, 708 },
	{ -42, -41, 17, 77, 138, 194, 284, 368, 417, 479, 542, 602, 641, 709 },
	{ -42, -41, 18, 78, 138, 195, 283, 364, 413, 474, 536, 598, 634, 703 },
	{ -44, -45, 15, 75, 135, 192, 279, 365, 406, 466, 530, 591, 625, 696 },
	{ -43, -44, 17, 76, 137, 194, 280, 356, 403, 464, 527, 589, 622, 692 },
	{ -42, -42, 19, 78, 138, 196, 280, 362, 404, 460, 526, 586, 617, 687 },
	{ -46, -47, 14, 74, 134, 192, 275, 356, 395, 452, 517, 578, 606, 677 },
};

/* Stage codes of gain stages 1 to 13; any other code is stage 0. */
static const u16 rda5815m_stage_codes[13] = {
	0xc00, 0xc01, 0xc02, 0xc03, 0xc13, 0xd17, 0xd5b, 0xe5b, 0xf9b, 0xfab, 0xfaf, 0xfef, 0xfff,
};

// Equals the tenth stage code and serves the debug print alone; the lookup below goes through the
// table.
#define RDA5815M_GAIN_STAGE_10 0xfab

// Estimates the level as the negated total gain in dB: registers 16 and 17 give the gain stage,
// sfPLL the band, and register b7 the variable gain.
int L1_RF_RDA5815m_RSSI(struct rda5815m_device *dev)
{
	u8 d16 = 0, d17 = 0, vga = 0;
	u32 st1, pre, st2, post, i2v, filter, code;
	int stage = 0, band, vga_gain, total;
	unsigned int i;

	RDA5815mReadReg(dev, 0x16, &d16);
	RDA5815mReadReg(dev, 0x17, &d17);
	st1 = (d16 >> 2) & 3;
	pre = (d17 >> 2) & 3;
	st2 = d16 & 3;
	post = d17 & 3;
	i2v = (d16 >> 6) & 3;
	filter = (d16 >> 4) & 3;
	// Packs six 2-bit fields into 12 bits, st1 on top. With register 16 at 0xbd and 17 at 0x05 the
	// fields are 3, 1, 1, 1, 2, 3, so the code is 0xd5b, which is stage 7.
	code = st1 * 1024 + pre * 256 + st2 * 64 + post * 16 + i2v * 4 + filter;
	if (rda5815m_debug) {
		printk(KERN_ALERT "st1=%x pre=%x st2=%x post=%x i2v=%x filter=%x\n", st1, pre, st2,
		       post, i2v, filter);
		printk(KERN_ALERT "data16=0x%x data17=0x%x stage_code=%03x RDA5815m_Gain_Stage_10=0x%x\n",
		       d16, d17, code, RDA5815M_GAIN_STAGE_10);
	}
	// The codes are distinct, so one entry at most matches.
	for (i = 0; i < ARRAY_SIZE(rda5815m_stage_codes); i++)
		if (rda5815m_stage_codes[i] == code)
			stage = i + 1;
	// Frequencies outside the gain rows end here with 1, and so does an sfPLL of 0.
	if (dev->sfPLL < 950 || dev->sfPLL > 2150)
		return 1;
	// Row 0 lies below 1000 MHz, then each 100 MHz has its row: 1150 gives 2, and 2100 to 2150
	// gives 12, the last.
	band = dev->sfPLL < 1000 ? 0 : min_t(int, (dev->sfPLL - 900) / 100, 12);
	RDA5815mReadReg(dev, 0xb7, &vga);
	// The full scale of 255 is 300 tenths, or 30 dB; a failed read leaves 0 and adds nothing.
	vga_gain = vga * 300 / 255;
	// At 1150 MHz, stage 7 and vga 128: (348 + 150) / 10 = 49, so the result is -49.
	total = (rda5815m_gain[band][stage] + vga_gain) / 10;
	if (rda5815m_debug)
		printk(KERN_ALERT "RDA5815m sfPLL=%lu symbolrate=%lu RSSI = gain[%d][%d] + vga_gain = %d + %d = %d vga=%d total_gain=%d,ssi_num=%d\n",
		       dev->sfPLL, dev->symbolrate, band, stage, -rda5815m_gain[band][stage],
		       -vga_gain, -total, vga, total, 0);
	return -total;
}
