// SPDX-License-Identifier: GPL-2.0
/*
 * ATBM78xx chip layer: port layer, register access over I2C, fixed-point
 * helpers and the common chip controls.
 */
#include "atbm78x.h"

#include <linux/delay.h>
#include <linux/errno.h>
#include <linux/i2c.h>
#include <linux/kernel.h>
#include <linux/lockdep.h>
#include <linux/math64.h>
#include <linux/string.h>

#include "atbm78x_frontend.h"

// Drives the demodulator's registers over I2C and builds the shared chip controls, counters and
// pin settings on top of them. A register is named by a base and an offset byte; single-register
// calls pass through ATBM78xI2CWrite or ATBM78xI2CRead into ATBM78xTransfer, which does the bus
// work. This pointer selects the chip for those calls, so it must be set, and the device mutex
// held, before any of them runs. Multi-step functions OR the step results together and carry on
// after a failure: a nonzero status means at least one step failed, not which one.
stATBM78xChip *gpstATBM78xChip;
u8 u8ATBM78xSoftwareVersion = 111;
u8 u8ATBM78xSoftwareSEVersion = 1;

/* A chip record before its first power-on: no standard, the default clock modes. */
void ATBM78xChipInit(stATBM78xChip *chip, struct i2c_adapter *adap, u8 address_byte)
{
	// Clearing the record also turns the tuner repeater flag off, so ATBM78xEnableRepeater has to
	// come after this call. The adapter and address must be in place before the first register
	// access.
	memset(chip, 0, sizeof(*chip));
	chip->i2c_adap_atbm = adap;
	chip->ui8ATBM78xSlaveAddress = address_byte;
	chip->gstATBM78xDvbConfig.ui8ConfigDVBType = ATBM78x_DVB_TYPE_NONE;
	chip->WagtailDVBTxClkMode = WAGTAIL_CLOCK_DVBTX_MODE_2;
	chip->WagtailDVBSxClkMode = WAGTAIL_CLOCK_DVBSX_MODE_3;
	chip->WagtailDVBCxClkMode = WAGTAIL_CLOCK_DVBCX_MODE_4;
	chip->u32DVBCInternalOSCFreq = 48000;
}

/* A board address byte with bit 7 set is an 8-bit write address. */
u8 ATBM78xBusAddress(u8 address_byte)
{
	// 0xd0 has bit 7 set and becomes 0x68, the 7-bit form that i2c_msg.addr expects; 0x68 passes
	// through unchanged. Both spellings in a board configuration therefore reach the same device.
	return (address_byte & 0x80) ? address_byte >> 1 : address_byte;
}

ATBM78x_STATUS ATBM78xSleep(u32 ms)
{
	// msleep works in timer ticks and can overshoot a short wait by a lot, so waits under 10 ms
	// use usleep_range with 1 ms of slack. Both sleep, so this must not be called from atomic
	// context.
	if (ms < 10)
		usleep_range(ms * 1000, ms * 1000 + 1000);
	else
		msleep(ms);
	return ATBM78x_SUCCESSFUL;
}

/* The frontend's device mutex serialises all chip access; these stay hooks. */
ATBM78x_STATUS ATBM78xMutexIni(void)
{
	return ATBM78x_SUCCESSFUL;
}

ATBM78x_STATUS ATBM78xMutexLock(void)
{
	return ATBM78x_SUCCESSFUL;
}

ATBM78x_STATUS ATBM78xMutexUnlock(void)
{
	return ATBM78x_SUCCESSFUL;
}

/*
 * The one road to the chip: num messages to the device at address_byte in one
 * i2c_transfer, with the device mutex held. Returns 0 when every message went
 * through, else a negative errno: -ENODEV without an adapter (logged here),
 * -EREMOTEIO for a short transfer, or the bus's own error.
 */
static int ATBM78xTransfer(u8 address_byte, struct i2c_msg *msgs, int num)
{
	stATBM78xChip *chip = gpstATBM78xChip;
	u16 addr = ATBM78xBusAddress(address_byte);
	int i, ret;

	// The selected chip and multi-register sequences such as latch, read, unlatch are shared
	// state, so the lock has to span the caller's whole sequence, not just one transfer.
	lockdep_assert_held(&atbm78x_dev.mutex);
	if (!chip || !chip->i2c_adap_atbm) {
		pr_err("i2c_adap_atbm == null\n");
		return -ENODEV;
	}
	for (i = 0; i < num; i++)
		msgs[i].addr = addr;
	// Messages passed together form one transaction with repeated starts, which keeps a register
	// address and the read that follows it joined on the bus.
	ret = i2c_transfer(chip->i2c_adap_atbm, msgs, num);
	if (ret == num)
		return 0;
	// i2c_transfer returns the number of messages done, so 1 out of 2 is a failure even though it
	// is not negative. It is turned into an errno so that callers only need to test for nonzero.
	if (ret >= 0)
		ret = -EREMOTEIO;
	atbm78x_dbg("i2c addr 0x%02x: transfer of %d message(s) failed, ret %d\n", addr, num, ret);
	return ret;
}

ATBM78x_STATUS I2CWrite(u8 address, u8 *data, s32 length)
{
	struct i2c_msg msg = { .flags = 0, .len = (u16)length, .buf = data };
	int ret = ATBM78xTransfer(address, &msg, 1);

	// -ENODEV was already logged by ATBM78xTransfer, so it is not reported twice.
	if (ret && ret != -ENODEV)
		pr_err("%s: slave addr 0x%x write reg error, ret %d\n", "I2CWrite", address, ret);
	return ret ? ATBM78x_I2C_ERROR : ATBM78x_SUCCESSFUL;
}

ATBM78x_STATUS I2CRead(u8 address, u8 *data, s32 length)
{
	// Sends no register address, unlike ATBM78xI2CRead. The length has to fit the 16-bit len field
	// of i2c_msg.
	struct i2c_msg msg = { .flags = I2C_M_RD, .len = (u16)length, .buf = data };
	int ret;

	if (!data || length == 0) {
		pr_err("ui8pData == 0 || i32Length == 0\n");
		return ATBM78x_I2C_ERROR;
	}
	ret = ATBM78xTransfer(address, &msg, 1);
	if (ret && ret != -ENODEV)
		pr_err("%s: slave addr 0x%x read reg error, ret %d\n", "I2CRead", address, ret);
	return ret ? ATBM78x_I2C_ERROR : ATBM78x_SUCCESSFUL;
}

ATBM78x_STATUS ATBM78xI2CWrite(u8 base, u8 offset, u8 value)
{
	// Base, offset and value travel as one three-byte message; splitting them would put a stop
	// between the register address and its data.
	u8 buf[3] = { base, offset, value };

	return I2CWrite(gpstATBM78xChip->ui8ATBM78xSlaveAddress, buf, sizeof(buf));
}

ATBM78x_STATUS ATBM78xWrite(u8 base, u8 offset, u8 value)
{
	return ATBM78xI2CWrite(base, offset, value);
}

ATBM78x_STATUS ATBM78xI2CRead(u8 base, u8 offset, u8 *value)
{
	u8 addr[2] = { base, offset };
	// The byte lands in a local first, so *value stays untouched when the transfer fails. Callers
	// rely on this by presetting their variables to 0.
	u8 data = 0;
	struct i2c_msg msgs[2] = {
		{ .flags = 0, .len = sizeof(addr), .buf = addr },
		{ .flags = I2C_M_RD, .len = 1, .buf = &data },
	};
	int ret;

	if (!value) {
		pr_err("ui8pData == null\n");
		return ATBM78x_I2C_ERROR;
	}
	ret = ATBM78xTransfer(gpstATBM78xChip->ui8ATBM78xSlaveAddress, msgs, 2);
	if (ret) {
		if (ret != -ENODEV)
			pr_err("%s: slave addr 0x%x read reg(0x%x, 0x%x) error, ret %d\n",
			       "ATBM78xI2CRead", gpstATBM78xChip->ui8ATBM78xSlaveAddress, base, offset, ret);
		return ATBM78x_I2C_ERROR;
	}
	*value = data;
	return ATBM78x_SUCCESSFUL;
}

ATBM78x_STATUS ATBM78xRead(u8 base, u8 offset, u8 *value)
{
	return ATBM78xI2CRead(base, offset, value);
}

ATBM78x_STATUS ATBM78xDVBCWrite(u32 address, u32 data)
{
	ATBM78x_STATUS status = 0;

	// Indirect access through a window at base 0x15: the low 16 bits of the address go to 0x01 and
	// 0x02, the data to 0x04-0x07, low byte first. For data 0x12345678, register 0x04 gets 0x78
	// and 0x07 gets 0x12.
	status |= ATBM78xWrite(0x15, 0x03, 0);
	status |= ATBM78xWrite(0x15, 0x01, (u8)(address & 0xff));
	status |= ATBM78xWrite(0x15, 0x02, (u8)((address >> 8) & 0xff));
	status |= ATBM78xWrite(0x15, 0x04, (u8)(data & 0xff));
	status |= ATBM78xWrite(0x15, 0x05, (u8)((data >> 8) & 0xff));
	status |= ATBM78xWrite(0x15, 0x06, (u8)((data >> 16) & 0xff));
	status |= ATBM78xWrite(0x15, 0x07, (u8)((data >> 24) & 0xff));
	// The 1-then-0 pulse on 0x03 comes only after address and data are complete, since it commits
	// them.
	status |= ATBM78xWrite(0x15, 0x03, 1);
	status |= ATBM78xWrite(0x15, 0x03, 0);
	return status;
}

ATBM78x_STATUS ATBM78xDVBCRead(u32 address, u32 *data)
{
	ATBM78x_STATUS status = 0;
	u8 b[4] = { 0, 0, 0, 0 };

	status |= ATBM78xWrite(0x15, 0x03, 0);
	status |= ATBM78xWrite(0x15, 0x01, (u8)(address & 0xff));
	status |= ATBM78xWrite(0x15, 0x02, (u8)((address >> 8) & 0xff));
	// The same latch as ATBM78xLatchOn, held across the four reads so that the bytes belong to one
	// value. It must be released afterwards even if a read failed, which is why no step returns
	// early.
	status |= ATBM78xWrite(0x01, 0x0d, 1);
	status |= ATBM78xRead(0x15, 0x08, &b[0]);
	status |= ATBM78xRead(0x15, 0x09, &b[1]);
	status |= ATBM78xRead(0x15, 0x0a, &b[2]);
	status |= ATBM78xRead(0x15, 0x0b, &b[3]);
	status |= ATBM78xWrite(0x01, 0x0d, 0);
	*data = (u32)b[0] | ((u32)b[1] << 8) | ((u32)b[2] << 16) | ((u32)b[3] << 24);
	return status;
}

ATBM78x_STATUS ATBM78xWriteRegArray(const u8 *table, s32 length)
{
	ATBM78x_STATUS status = 0;
	s32 i;

	// The length counts bytes, not registers. An empty or null table counts as success, so
	// optional tables need no check by the caller.
	if (!table || length < 1)
		return ATBM78x_SUCCESSFUL;
	// Each entry is base, offset, value. A trailing incomplete entry is skipped: a length of 7
	// writes two registers.
	for (i = 0; i + 3 <= length; i += 3)
		status |= ATBM78xWrite(table[i], table[i + 1], table[i + 2]);
	return status;
}

/* Mantissa bounds (x100) of the tenths-of-a-dB steps 2, 4, ... 32. */
static const u32 ui32LogBounds[17] = {
	0, 105, 110, 115, 121, 126, 132, 139, 145, 152, 159, 167, 174, 183, 191, 200, 209,
};

/* Highest set bit of x (0 for 1), 32 for x of 2^31 and above. */
static u32 ATBM78xLogExponent(u32 x)
{
	u32 n = 0;

	// Values with bit 31 set are taken out first; the loop would otherwise reach a shift by 32,
	// which is undefined for a 32-bit type.
	if (x >= 0x80000000u)
		return 32;
	while ((x >> (n + 1)) != 0)
		n++;
	return n;
}

/* Tenths of a dB of the mantissa m = (x * 100) >> n, 32-bit arithmetic. */
static u32 ATBM78xLogTenths(u32 x, u32 n)
{
	// Shifting by the exponent leaves 100 to 199 for moderate x, the fraction between two powers
	// of two. For x = 1000, n is 9 and m is 100000 >> 9 = 195; the first bound above that is 200
	// at k = 15, giving 30 tenths.
	u32 m = n >= 32 ? 0 : (u32)(x * 100u) >> n;
	u32 k;

	if (m <= 100)
		return 0;
	for (k = 1; k <= 16; k++)
		if (m < ui32LogBounds[k])
			return 2 * k;
	return 32;
}

u32 ATBM78xLog10ConvertdBx10(u32 x)
{
	u32 n;

	if (x == 0)
		return 0;
	n = ATBM78xLogExponent(x);
	// 1578143 / 2^19 is about 3.01, the dB value of one doubling. The shift drops the fraction
	// before the multiplication by 10: for x = 1000 the exponent 9 gives 27, so the result is 270
	// + 30 = 300, or 30.0 dB.
	return ATBM78xLogTenths(x, n) + 10 * ((n * 1578143u) >> 19);
}

u32 ATBM78xLog10ConvertdB(u32 x)
{
	u32 n;

	if (x == 0)
		return 0;
	n = ATBM78xLogExponent(x);
	// Both parts are truncated separately. For x = 3 the tenths are 18 and the exponent part is 3,
	// giving 1 + 3 = 4 where the x10 variant returns 48.
	return ATBM78xLogTenths(x, n) / 10 + ((n * 1578143u) >> 19);
}

u32 ATBM78xFixPow(u32 x, u32 y)
{
	u32 r = 1;

	// An exponent of 0 returns 1. The product wraps at 32 bits: 10 to the power 9 still fits, 10
	// to the power 10 does not.
	while (y--)
		r *= x;
	return r;
}

static u64 ATBM78xTo64(st64Data d)
{
	return ((u64)d.ui32High << 32) | d.ui32Low;
}

static void ATBM78xFrom64(st64Data *d, u64 v)
{
	d->ui32Low = (u32)v;
	d->ui32High = (u32)(v >> 32);
}

void ATBM78x64Add(st64Data *sum, u32 addend)
{
	// Going through one u64 carries into the high word: low 0xffffffff plus 1 becomes high 1, low
	// 0.
	ATBM78xFrom64(sum, ATBM78xTo64(*sum) + addend);
}

void ATBM78x64Mult(st64Data *result, u32 a, u32 b)
{
	// The cast widens before multiplying; without it the product would be cut to 32 bits first.
	ATBM78xFrom64(result, (u64)a * b);
}

u8 ATBM78x64ComPare(st64Data a, st64Data b)
{
	// Equal values also return 1, so this means "a is at least b".
	return ATBM78xTo64(a) >= ATBM78xTo64(b) ? 1 : 0;
}

/* The exact quotient through the kernel's 64-bit division; 0 for a zero divisor. */
u64 ATBM78xDivide64(u64 dividend, u64 divisor)
{
	if (dividend == 0 || divisor == 0 || dividend < divisor)
		return 0;
	// A plain 64-bit division does not link on 32-bit kernels, hence the helper. The result is
	// rounded down.
	return div64_u64(dividend, divisor);
}

s64 ATBM78xDivideS64(s64 dividend, s64 divisor)
{
	return divisor == 0 ? 0 : div64_s64(dividend, divisor);
}

static u64 ATBM78xQuotient(st64Data a, st64Data b)
{
	return ATBM78xDivide64(ATBM78xTo64(a), ATBM78xTo64(b));
}

u32 ATBM78x64Div(st64Data a, st64Data b)
{
	// Keeps only the low 32 bits of the quotient; use ATBM78x64DivReturn64 when it may be larger.
	return (u32)ATBM78xQuotient(a, b);
}

void ATBM78x64DivReturn64(st64Data *result, st64Data a, st64Data b)
{
	ATBM78xFrom64(result, ATBM78xQuotient(a, b));
}

void ATBM78xMiddleValueu8(u8 a, u8 b, u8 c, u8 *result)
{
	// The true median of 0, 0 and c is 0, but c is returned here, so a first nonzero value after
	// two zeros comes through at once. Otherwise it is the plain median: 5, 9, 7 gives 7.
	if (a == 0 && b == 0) {
		*result = c;
		return;
	}
	if ((a >= b && a <= c) || (a <= b && a >= c))
		*result = a;
	else if ((b >= a && b <= c) || (b <= a && b >= c))
		*result = b;
	else
		*result = c;
}

ATBM78x_STATUS ATBM78xUpdatePulse(void)
{
	return ATBM78xWrite(0x00, 0x05, 1) | ATBM78xWrite(0x00, 0x05, 0);
}

ATBM78x_STATUS ATBM78xHoldDSP(void)
{
	// Leaves the bit set; ATBM78xStartDSP is the counterpart that ends with it at 0.
	return ATBM78xWrite(0x00, 0x05, 1);
}

ATBM78x_STATUS ATBM78xStartDSP(void)
{
	ATBM78x_STATUS status = 0;
	u8 sat = 0, cable = 0;

	// These two registers tell which standard is active and pick the setup below. Bit 0 of the
	// first and any nonzero value of the second are tested independently, so both blocks can run;
	// the third runs only when neither applies.
	status |= ATBM78xRead(0x00, 0x2b, &sat);
	status |= ATBM78xRead(0x00, 0x13, &cable);
	status |= ATBM78xWrite(0x00, 0x05, 0);
	if (sat & 0x01) {
		status |= ATBM78xWrite(0x18, 0x11, 4);
		status |= ATBM78xWrite(0x18, 0x10, 0);
		status |= ATBM78xWrite(0x17, 0xc3, 0x20);
		status |= ATBM78xWrite(0x17, 0xc4, 0);
	}
	if (cable != 0) {
		status |= ATBM78xWrite(0x95, 0x20, 0);
		status |= ATBM78xWrite(0x95, 0x21, 0x20);
	}
	if (!(sat & 0x01) && cable == 0) {
		status |= ATBM78xWrite(0x95, 0x20, 0);
		status |= ATBM78xWrite(0x95, 0x21, 0x08);
		status |= ATBM78xWrite(0x17, 0xc3, 0x20);
		status |= ATBM78xWrite(0x17, 0xc4, 0);
		status |= ATBM78xWrite(0x18, 0x17, 4);
		status |= ATBM78xWrite(0x18, 0x16, 0);
	}
	// Two full pulses follow the setup writes, and the register ends at 0, which lets the DSP run.
	status |= ATBM78xWrite(0x00, 0x05, 1);
	status |= ATBM78xWrite(0x00, 0x05, 0);
	status |= ATBM78xWrite(0x00, 0x05, 1);
	status |= ATBM78xWrite(0x00, 0x05, 0);
	return status;
}

ATBM78x_STATUS ATBM78xLatchOn(void)
{
	// Holds the counters still so that a value spread over several registers is read consistently.
	// Pair it with ATBM78xLatchOff on each path; it does not nest, because the first release ends
	// the hold.
	return ATBM78xWrite(0x01, 0x0d, 1);
}

ATBM78x_STATUS ATBM78xLatchOff(void)
{
	return ATBM78xWrite(0x01, 0x0d, 0);
}

ATBM78x_STATUS ATBM78xEnableRepeater(u8 enable)
{
	// Stores a flag and sends nothing to the chip. Change it only while the repeater is closed: if
	// it is cleared between the on and off calls, the off call skips its write and the repeater
	// stays open.
	gpstATBM78xChip->gstATBM78xDvbConfig.gUseI2CRepeaterEnable = enable;
	return ATBM78x_SUCCESSFUL;
}

ATBM78x_STATUS ATBM78xTunerI2CViaDemodOn(void)
{
	if (!gpstATBM78xChip->gstATBM78xDvbConfig.gUseI2CRepeaterEnable)
		return ATBM78x_SUCCESSFUL;
	// Opens the path to the tuner; close it with ATBM78xTunerI2CViaDemodOff after the tuner
	// transfers.
	return ATBM78xWrite(0x01, 0x03, 1);
}

ATBM78x_STATUS ATBM78xTunerI2CViaDemodOff(void)
{
	if (!gpstATBM78xChip->gstATBM78xDvbConfig.gUseI2CRepeaterEnable)
		return ATBM78x_SUCCESSFUL;
	return ATBM78xWrite(0x01, 0x03, 0);
}

ATBM78x_STATUS ATBM78xI2CPassThroughFloating(void)
{
	ATBM78x_STATUS status = 0;
	u8 r22 = 0, r23 = 0, r30 = 0;

	status |= ATBM78xRead(0x00, 0x22, &r22);
	status |= ATBM78xRead(0x00, 0x23, &r23);
	status |= ATBM78xRead(0x00, 0x30, &r30);
	// Both pins get function 4, one in the high nibble of 0x22 and one in the low nibble of 0x23.
	// The other nibble is kept because it configures a different pin, such as the one of
	// ATBM78xSetGPIOHighLowGPOStatus. For example, 0x13 in 0x22 becomes 0x43.
	if ((r22 & 0xf0) != 0x40)
		r22 = (r22 & 0x0f) | 0x40;
	if ((r23 & 0x0f) != 0x04)
		r23 = (r23 & 0xf0) | 0x04;
	r30 |= 0x30;
	status |= ATBM78xWrite(0x00, 0x22, r22);
	status |= ATBM78xWrite(0x00, 0x23, r23);
	status |= ATBM78xWrite(0x00, 0x30, r30);
	return status;
}

ATBM78x_STATUS ATBM78xChipID(u8 *id)
{
	return ATBM78xRead(0x00, 0x00, id);
}

ATBM78x_STATUS ATBM78xEnableTSOutput(void)
{
	ATBM78x_STATUS status = 0;

	status |= ATBM78xWrite(0x26, 0x25, 0xff);
	status |= ATBM78xWrite(0x26, 0x26, 0x07);
	return status;
}

ATBM78x_STATUS ATBM78xDisableTSOutput(void)
{
	ATBM78x_STATUS status = 0;

	status |= ATBM78xWrite(0x26, 0x25, 0);
	status |= ATBM78xWrite(0x26, 0x26, 0);
	return status;
}

ATBM78x_STATUS ATBM78xSetTSOutputOnOff(u8 on)
{
	return on ? ATBM78xEnableTSOutput() : ATBM78xDisableTSOutput();
}

ATBM78x_STATUS ATBM78xGetTSOutputOnOff(u8 *on)
{
	ATBM78x_STATUS status = 0;
	u8 r25 = 0, r26 = 0;

	// Reports on as soon as each register has at least one enable bit set, so a partly enabled
	// output also counts as on.
	status |= ATBM78xRead(0x26, 0x25, &r25);
	status |= ATBM78xRead(0x26, 0x26, &r26);
	*on = (r25 != 0 && (r26 & 0x07) != 0) ? 1 : 0;
	return status;
}

ATBM78x_STATUS ATBM78xGetTSModeFlag(u8 *flag)
{
	ATBM78x_STATUS status;
	u8 mode = 0;

	// The register bit is the inverse of the flag: ATBM78xSetTSMode writes 1 for transfer type 0,
	// which reads back here as flag 0. A failed read yields flag 1, so check the status first.
	status = ATBM78xRead(0x18, 0x01, &mode);
	*flag = (mode & 0x01) ? 0 : 1;
	return status;
}

ATBM78x_STATUS ATBM78xSetTSModeFlag(u8 flag)
{
	return ATBM78xWrite(0x18, 0x01, flag == 0 ? 1 : 0);
}

static int ATBM78xIsTSEnableChip(u8 id)
{
	return id == ATBM78X_CHIP_ID_A4 || id == ATBM78X_CHIP_ID_A6 || id == ATBM78X_CHIP_ID_A8;
}

ATBM78x_STATUS ATBM78xSetTSMode(ATBM78x_MPEGTSMode mode)
{
	ATBM78x_STATUS status = 0;
	u8 id = 0;
	int ts_chip;

	// The chip ID decides whether the output registers at base 0x26 are set up, so it is read
	// before anything else.
	status |= ATBM78xChipID(&id);
	ts_chip = ATBM78xIsTSEnableChip(id);
	status |= ATBM78xWrite(0x18, 0x02, mode.ui8OutputEdge);
	status |= ATBM78xWrite(0x18, 0x03, mode.ui8SPIClockConstantOutput);
	// The last two writes switch the output on, as ATBM78xEnableTSOutput does, so setting a mode
	// on these chips also undoes an earlier disable.
	if (ts_chip) {
		status |= ATBM78xWrite(0x26, 0x24, 0x05);
		status |= ATBM78xWrite(0x26, 0x25, 0xff);
		status |= ATBM78xWrite(0x26, 0x26, 0x07);
	}
	if (mode.ui8TSTransferType == 0) {
		status |= ATBM78xWrite(0x17, 0xb0, mode.ui8TSSSISyncWidth);
		status |= ATBM78xWrite(0x18, 0x01, 1);
		status |= ATBM78xWrite(0x18, 0x04, mode.ui8TSSSIOutputSelection);
	} else {
		status |= ATBM78xWrite(0x18, 0x01, 0);
		// The selection is inverted on its way to the register: MSB selection 1 writes 0, any
		// other value writes 1.
		status |= ATBM78xWrite(0x18, 0x04, mode.ui8TSSPIMSBSelection == 1 ? 0 : 1);
	}
	if (ts_chip)
		status |= ATBM78xWrite(0x26, 0x27, 0);
	if (ts_chip || mode.ui8TSTransferType != 0)
		status |= ATBM78xWrite(0x26, 0x29, 3);
	return status;
}

ATBM78x_STATUS ATBM78xTSLockFlag(u8 *lock)
{
	ATBM78x_STATUS status = 0, one;
	int i, set = 0, counting = 1;
	u8 value;

	*lock = 0;
	// Five samples are taken and two set ones are enough, so a single stray 1 does not report
	// lock. After a failed read, later samples no longer count but earlier ones do: 1, 1, failure
	// still gives lock, with an error status.
	for (i = 0; i < 5; i++) {
		value = 0;
		one = ATBM78xRead(0x18, 0x2a, &value);
		status |= one;
		if (one)
			counting = 0;
		if (counting && (value & 0x01))
			set++;
	}
	if (set >= 2)
		*lock = 1;
	return status;
}

/* Latched 20-bit counter of three registers, low byte first. */
static ATBM78x_STATUS ATBM78xRead20(u8 base, u8 offset, u32 *count)
{
	ATBM78x_STATUS status = 0;
	u8 b0 = 0, b1 = 0, b2 = 0;

	// The caller must hold the latch, or the three bytes may come from different counts. Only the
	// low nibble of the third byte is used: 0x34, 0x12, 0xf5 gives 0x51234.
	status |= ATBM78xRead(base, offset, &b0);
	status |= ATBM78xRead(base, offset + 1, &b1);
	status |= ATBM78xRead(base, offset + 2, &b2);
	*count = ((u32)(b2 & 0x0f) << 16) | ((u32)b1 << 8) | b0;
	return status;
}

ATBM78x_STATUS ATBM78xGetPER(u32 *per)
{
	ATBM78x_STATUS status = 0;
	u32 packets = 0, errors = 0;
	st64Data product, divisor;

	status |= ATBM78xLatchOn();
	status |= ATBM78xRead20(0x18, 0x90, &packets);
	status |= ATBM78xRead20(0x18, 0x93, &errors);
	status |= ATBM78xLatchOff();
	// No packets, also the outcome when the reads fail, is reported as the worst rate, 1000000000,
	// instead of dividing by zero.
	if (packets == 0) {
		*per = 1000000000u;
		return status;
	}
	// The rate is scaled by 10^9: 5 errors in 1000 packets give 5000000. The product needs 64
	// bits, since a 20-bit count times 10^9 far exceeds 32.
	ATBM78x64Mult(&product, errors, 1000000000u);
	divisor.ui32Low = packets;
	divisor.ui32High = 0;
	*per = ATBM78x64Div(product, divisor);
	return status;
}

ATBM78x_STATUS ATBM78xGetPERNum(u32 *errors)
{
	ATBM78x_STATUS status = 0;

	status |= ATBM78xLatchOn();
	status |= ATBM78xRead20(0x18, 0x93, errors);
	status |= ATBM78xLatchOff();
	return status;
}

ATBM78x_STATUS ATBM78xSignalIFAGC(u16 *agc)
{
	ATBM78x_STATUS status = 0;
	u8 unused = 0, lo = 0, hi = 0;

	status |= ATBM78xLatchOn();
	// The value is dropped, but a failure of this read still shows in the status.
	status |= ATBM78xRead(0x00, 0x20, &unused);
	status |= ATBM78xRead(0x10, 0x28, &lo);
	status |= ATBM78xRead(0x10, 0x29, &hi);
	status |= ATBM78xLatchOff();
	*agc = (u16)(((hi & 0x03) << 8) | lo);
	return status;
}

ATBM78x_STATUS ATBM78xAGCFlag(u8 *flag)
{
	ATBM78x_STATUS status;
	u8 value = 0;

	status = ATBM78xRead(0x10, 0x27, &value);
	*flag = value & 0x01;
	return status;
}

/* Makes a chip pin a plain output (function 4) and sets its level bit. */
static ATBM78x_STATUS ATBM78xSetPinLevel(u8 base, u8 offset, u8 high_nibble, u8 bit, u8 level)
{
	ATBM78x_STATUS status = 0;
	u8 levels = 0, func = 0;

	// Register 0x30 holds the level bits of several pins and each function register holds two
	// pins, so both are read and changed in place; a plain write would disturb the neighbours.
	status |= ATBM78xRead(0x00, 0x30, &levels);
	status |= ATBM78xRead(base, offset, &func);
	if (high_nibble)
		func = (func & 0x0f) | 0x40;
	else
		func = (func & 0xf0) | 0x04;
	status |= ATBM78xWrite(base, offset, func);
	if (level)
		levels |= (u8)(1u << bit);
	else
		levels &= (u8)~(1u << bit);
	status |= ATBM78xWrite(0x00, 0x30, levels);
	return status;
}

ATBM78x_STATUS ATBM78xSetGPIOHighLowGPOStatus(u8 level)
{
	return ATBM78xSetPinLevel(0x00, 0x23, 1, 0, level);
}

ATBM78x_STATUS ATBM78xSetGPIOHighLowGPO2(u8 level)
{
	return ATBM78xSetPinLevel(0x00, 0x21, 1, 2, level);
}

ATBM78x_STATUS ATBM78xSetGPIOHighLowGPO4(u8 level)
{
	// Shares function register 0x37 with GPO5: this pin uses the high nibble, GPO5 the low one.
	return ATBM78xSetPinLevel(0x00, 0x37, 1, 7, level);
}

ATBM78x_STATUS ATBM78xSetGPIOHighLowGPO5(u8 level)
{
	return ATBM78xSetPinLevel(0x00, 0x37, 0, 6, level);
}

/* Function code of a pin role for the configured standard; 0: none. */
static u8 ATBM78xPinCode(ATBM78x_GPIO_PIN_TYPE role)
{
	// The AGC roles depend on the configured standard, so the DVB type must be set before pins are
	// assigned. With the wrong standard the code is 0 and ATBM78xSetGPOProperty leaves the pin as
	// it was.
	u8 type = gpstATBM78xChip->gstATBM78xDvbConfig.ui8ConfigDVBType;

	switch (role) {
	case ATBM78x_PIN_IF_AGC_T:
		return (type == ATBM78x_DVB_TYPE_CABLE || ATBM78xIsTerrestrialType(type)) ? 1 : 0;
	case ATBM78x_PIN_IF_AGC_S:
		return ATBM78xIsSatelliteType(type) ? 3 : 0;
	case ATBM78x_PIN_TS_LOCK:
		return 8;
	case ATBM78x_PIN_TS_ERROR:
		return 7;
	case ATBM78x_PIN_FEC_LOCK:
		return 0x0a;
	case ATBM78x_PIN_FEC_ERROR:
		return 9;
	case ATBM78x_PIN_AGC_FREEZE:
		return ATBM78xIsTerrestrialType(type) ? 5 : 0;
	default:
		return 0;
	}
}

ATBM78x_STATUS ATBM78xSetGPOProperty(ATBM78x_GPIO_PIN_TYPE role, u16 reg, u8 high_nibble, u8 on)
{
	ATBM78x_STATUS status = 0;
	// The register is packed as base in the high byte and offset in the low byte: 0x0023 means
	// base 0x00, offset 0x23.
	u8 base = (u8)(reg >> 8), offset = (u8)(reg & 0xff);
	u8 value = 0, code = ATBM78xPinCode(role);

	status |= ATBM78xRead(base, offset, &value);
	// Switching off clears the pin's whole nibble, whatever the role, as long as the role has a
	// code; the other pin's nibble is kept.
	if (code && high_nibble == 1)
		value = on ? (u8)(value | (code << 4)) : (u8)(value & 0x0f);
	else if (code && high_nibble == 0)
		value = on ? (u8)(value | code) : (u8)(value & 0xf0);
	status |= ATBM78xWrite(base, offset, value);
	return status;
}

ATBM78x_STATUS ATBM78xTSBitAccu(u32 *kbits)
{
	ATBM78x_STATUS status = 0;
	u32 count = 0;

	status |= ATBM78xLatchOn();
	status |= ATBM78xRead20(0x18, 0x8c, &count);
	status |= ATBM78xLatchOff();
	*kbits = count * 1504 / 1000;
	return status;
}

ATBM78x_STATUS ATBM78xGetDVBPktErrorCounter(u32 *count)
{
	ATBM78x_STATUS status = 0;
	u8 lo = 0, hi = 0;

	status |= ATBM78xLatchOn();
	status |= ATBM78xRead(0x18, 0x9a, &lo);
	status |= ATBM78xRead(0x18, 0x9b, &hi);
	status |= ATBM78xLatchOff();
	*count = ((u32)hi << 8) | lo;
	return status;
}

u32 ATBM78xTSAdaptiveClockRateKHz(void)
{
	u8 rate = 0, div = 0;

	// The read statuses are dropped, but both variables start at 0, so a failure of either read
	// gives a rate of 0. A rate field of 8 with divider 2 gives 96000 kHz.
	ATBM78xRead(0x18, 0x9e, &rate);
	ATBM78xRead(0x00, 0x3d, &div);
	if (div == 0)
		return 0;
	return (u32)(rate & 0x7f) * 24000 / div;
}

static ATBM78x_STATUS ATBM78xWriteThresh(u32 thresh, int high_first)
{
	ATBM78x_STATUS status = 0;
	int i;

	for (i = 0; i < 4; i++) {
		// The index picks both the register and the byte, so the order argument changes only the
		// write sequence: 0xa0 gets the lowest byte either way.
		int b = high_first ? 3 - i : i;

		status |= ATBM78xWrite(0x18, (u8)(0xa0 + b), (u8)(thresh >> (8 * b)));
	}
	return status;
}

ATBM78x_STATUS ATBM78xSetTSVarThresh(u8 nvco)
{
	u8 type = gpstATBM78xChip->gstATBM78xDvbConfig.ui8ConfigDVBType;
	bool sat = ATBM78xIsSatelliteType(type);
	u32 n, lo, hi;

	// Three pairs of nvco and standard use fixed thresholds instead of the computed mask below.
	if (nvco == 51 && sat)
		return ATBM78xWriteThresh(0xffffffc0u, 0);
	if (nvco == 50 && ATBM78xIsTerrestrialType(type))
		return ATBM78xWriteThresh(0xffff0000u, 0);
	if (nvco == 40 && type == ATBM78x_DVB_TYPE_CABLE)
		return ATBM78xWriteThresh(0xffff0000u, 0);

	// Clamping keeps the subtraction from going below zero and the top bit between 18 and 25, so
	// the shifts stay within 32 bits.
	n = clamp_val((u32)nvco, 40u, 55u);
	hi = 18 + (n - 40) / 2;
	if (sat)
		lo = n == 40 ? 7 : n <= 46 ? 8 : n <= 51 ? 9 : 10;
	else
		lo = n <= 44 ? 11 : n <= 48 ? 12 : 13;
	// Sets bits lo to hi inclusive. For nvco 48 on satellite, hi is 22 and lo is 9, so the mask is
	// 0x7fffff without 0x1ff, or 0x7ffe00, written from the highest byte down.
	return ATBM78xWriteThresh(((2u << hi) - 1) & ~((1u << lo) - 1), 1);
}

void ATBM78xPrintStr(const char *name, const char *value)
{
	if (atbm7821_debug >= 4)
		pr_info("%-20s = %s\r\n", name, value);
}
