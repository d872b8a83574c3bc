// SPDX-License-Identifier: GPL-2.0
/*
 * RDA5815M satellite tuner driver: module start and stop, parameters,
 * attach and the tuner operations. Each attached frontend has its own tuner
 * record; one module mutex serialises them all.
 */
#include "rda5815m.h"

#include <linux/build_bug.h>
#include <linux/i2c.h>
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/moduleparam.h>
#include <linux/mutex.h>
#include <linux/string.h>

#include <tvndvb/torvane_dvb.h>

#ifndef TVN_BUILD_DATE
#error "TVN_BUILD_DATE and TVN_BUILD_TIME come from the build"
#endif

// Binds a satellite tuner chip to a DVB frontend: module start registers the attach callback, and
// attach claims one of two records, fills it from the board config and copies the operations table
// into the frontend. From then on the DVB core calls those operations, which find the record
// through tuner_priv, take the module mutex and hand the work to the chip layer. The inited and
// suspended flags decide whether power-on, sleep and wake-up touch the chip at all. Operations
// that fail in the chip layer unlock before they log and return -1.
int rda5815m_debug;
module_param(rda5815m_debug, int, 0644);
// Attach overwrites this with the board's value, so a value set by hand lasts only until the next
// attach.
unsigned char RDA5815M_XTAL_CAP = 30;
module_param(RDA5815M_XTAL_CAP, byte, 0644);
// In kHz. A known crystal code overwrites it at attach; an unknown code uses whatever is here,
// which may be the crystal of an earlier attach.
unsigned short RDA5815M_Xtal = 24000;
module_param(RDA5815M_Xtal, ushort, 0644);

struct rda5815m_device rda5815m_devp[RDA5815M_MAX_TUNERS];
DEFINE_MUTEX(rda5815m_mutex);

// Declared ahead because attach copies the table, while its initialiser at the end needs the
// operations defined in between.
static const struct dvb_tuner_ops rda5815m_tuner_ops;

#define rda5815m_dbg(fmt, ...)                        \
	do {                                          \
		if (rda5815m_debug)                   \
			pr_info(fmt, ##__VA_ARGS__);  \
	} while (0)

/* The record serving fe, or a free one for it; NULL when both are taken. */
static struct rda5815m_device *rda5815m_record_for(struct dvb_frontend *fe)
{
	// The first free record is only remembered while the scan goes on, because a later record may
	// already serve fe and must win. fe must not be NULL, or it would match a free record.
	struct rda5815m_device *free_dev = NULL;
	int i;

	for (i = 0; i < RDA5815M_MAX_TUNERS; i++) {
		if (rda5815m_devp[i].fe == fe)
			return &rda5815m_devp[i];
		if (!rda5815m_devp[i].fe && !free_dev)
			free_dev = &rda5815m_devp[i];
	}
	return free_dev;
}

struct dvb_frontend *rda5815m_attach(struct dvb_frontend *fe, const struct tuner_config *cfg)
{
	static const unsigned short xtal_khz[] = { 16000, 24000, 27000, 28800 };
	struct rda5815m_device *dev;

	if (!fe || !cfg || !cfg->i2c_adap) {
		pr_err("%s NULL pointer of fe or i2c_adap.\n", __func__);
		return NULL;
	}
	mutex_lock(&rda5815m_mutex);
	dev = rda5815m_record_for(fe);
	if (!dev) {
		mutex_unlock(&rda5815m_mutex);
		pr_err("%s: no tuner record left, %d frontends are attached\n", __func__,
		       RDA5815M_MAX_TUNERS);
		return NULL;
	}
	// Attaching the same frontend again also starts from zero: both flags and the last tuning are
	// lost, so the next init runs the full power-on.
	memset(dev, 0, sizeof(*dev));
	dev->fe = fe;
	fe->tuner_priv = dev;
	dev->tuner_client.adapter = cfg->i2c_adap;
	dev->tuner_client.addr = cfg->i2c_addr;
	// Only the low byte is kept: 0x11e becomes 0x1e, which is 30.
	RDA5815M_XTAL_CAP = (unsigned char)(cfg->xtal_cap & 0xff);
	// The code is an index: 2 selects 27000 kHz. Codes from 4 up keep the current value, and the
	// message shows it in whole MHz, so 28800 prints as 28.
	if (cfg->xtal < ARRAY_SIZE(xtal_khz))
		RDA5815M_Xtal = xtal_khz[cfg->xtal];
	else
		pr_err("%s nonsupport xtal %d, use default [%dMHz].\n", __func__, cfg->xtal,
		       RDA5815M_Xtal / 1000);
	// Each record keeps its own copy, so attaching a second tuner with another crystal does not
	// change the first one.
	dev->Xtal = RDA5815M_Xtal;
	dev->XTAL_CAP = RDA5815M_XTAL_CAP;
	memcpy(&fe->ops.tuner_ops, &rda5815m_tuner_ops, sizeof(fe->ops.tuner_ops));
	mutex_unlock(&rda5815m_mutex);
	printk(KERN_INFO "[VEXO][rda5815m] %s done.\n", __func__);
	return fe;
}
EXPORT_SYMBOL(rda5815m_attach);

/* Takes the module mutex and returns fe's tuner record. */
static struct rda5815m_device *rda5815m_lock(struct dvb_frontend *fe)
{
	// The caller must unlock on every path. fe must have been attached, since the operations use
	// the returned record without a check.
	mutex_lock(&rda5815m_mutex);
	return fe->tuner_priv;
}

/* Power-on when not inited; 0, or -1 after the error line. */
static int rda5815m_power_on(struct rda5815m_device *dev)
{
	int ret;

	if (dev->inited)
		return 0;
	ret = RDA5815mInitial(dev);
	if (ret) {
		pr_err("RDA5815mInitial error %d.\n", ret);
		return -1;
	}
	// Set only after success, so a failed power-on is tried again by the next init or set_config.
	dev->inited = 1;
	return 0;
}

/* The sleep road of release, sleep and suspend. */
static int rda5815m_sleep_road(struct dvb_frontend *fe, const char *name)
{
	struct rda5815m_device *dev = rda5815m_lock(fe);
	int ret = 0;

	// An already suspended tuner is not accessed; ret stays 0 and the call still succeeds.
	if (!dev->suspended) {
		ret = RDA5815m_Sleep(dev);
		// Only 2 is a failure, and it leaves both flags as they were. A result of 1 passes as
		// success and shows up in the log line as "ret 1 OK".
		if (ret == 2) {
			mutex_unlock(&rda5815m_mutex);
			pr_err("RDA5815m_Sleep error %d.\n", ret);
			return -1;
		}
		dev->suspended = 1;
	}
	// Cleared even when the chip was already asleep, so that the next init writes the whole
	// power-on sequence again.
	dev->inited = 0;
	mutex_unlock(&rda5815m_mutex);
	pr_info("%s ret %d OK.\n", name, ret);
	return 0;
}

static void rda5815m_release(struct dvb_frontend *fe)
{
	rda5815m_sleep_road(fe, __func__);
}

static int rda5815m_init(struct dvb_frontend *fe)
{
	struct rda5815m_device *dev = rda5815m_lock(fe);
	int ret = rda5815m_power_on(dev);

	mutex_unlock(&rda5815m_mutex);
	if (ret)
		return ret;
	pr_info("%s OK.\n", __func__);
	return 0;
}

static int rda5815m_sleep(struct dvb_frontend *fe)
{
	return rda5815m_sleep_road(fe, __func__);
}

static int rda5815m_suspend(struct dvb_frontend *fe)
{
	return rda5815m_sleep_road(fe, __func__);
}

static int rda5815m_resume(struct dvb_frontend *fe)
{
	struct rda5815m_device *dev = rda5815m_lock(fe);
	int ret = 0;

	// Wakes only a tuner marked suspended. inited is left alone, so after a sleep it is still 0
	// and a later init powers on in full.
	if (dev->suspended) {
		ret = RDA5815m_Wakeup(dev);
		if (ret == 2) {
			mutex_unlock(&rda5815m_mutex);
			pr_err("RDA5815m_Wakeup error %d.\n", ret);
			return -1;
		}
		dev->suspended = 0;
	}
	mutex_unlock(&rda5815m_mutex);
	pr_info("%s ret %d OK.\n", __func__, ret);
	return 0;
}

static int rda5815m_set_params(struct dvb_frontend *fe)
{
	const struct dtv_frontend_properties *c = &fe->dtv_property_cache;
	struct rda5815m_device *dev = rda5815m_lock(fe);
	int ret;

	dev->SymbolRate_Kbps = c->symbol_rate / 1000;
	// The frequency unit depends on the frontend type: kHz for FE_QPSK, Hz for the others. Both
	// 1550000 kHz and 1550000000 Hz give 1550 MHz.
	dev->RF_MHz = fe->ops.info.type == FE_QPSK ? c->frequency / 1000 : c->frequency / 1000000;
	// Any non-zero result is a failure; the caller sees -1 and the log keeps the chip layer's own
	// number.
	ret = RDA5815mSet(dev, dev->RF_MHz, dev->SymbolRate_Kbps);
	if (ret) {
		mutex_unlock(&rda5815m_mutex);
		pr_err("RDA5815mSet error %d.\n", ret);
		return -1;
	}
	rda5815m_dbg("%s: frequency %ld MHz, SymbolRate %ld Kbps.\n", __func__, (long)dev->RF_MHz,
		     (long)dev->SymbolRate_Kbps);
	dev->inited = 1;
	mutex_unlock(&rda5815m_mutex);
	return 0;
}

static int rda5815m_set_analog_params(struct dvb_frontend *fe, struct analog_parameters *p)
{
	return 0;
}

static int rda5815m_set_config(struct dvb_frontend *fe, void *priv_cfg)
{
	struct rda5815m_device *dev;
	int ret;

	// The type only selects the log line; power-on follows for every type.
	if (fe->ops.info.type == FE_QPSK)
		rda5815m_dbg("%s: set DVB-S mode: %d.\n", __func__, FE_QPSK);
	else
		pr_info("%s: unsupport mode: %d.\n", __func__, fe->ops.info.type);
	dev = rda5815m_lock(fe);
	ret = rda5815m_power_on(dev);
	if (!ret)
		dev->suspended = 0;
	mutex_unlock(&rda5815m_mutex);
	if (ret)
		return ret;
	pr_info("%s OK.\n", __func__);
	return 0;
}

static int rda5815m_get_frequency(struct dvb_frontend *fe, u32 *frequency)
{
	return 0;
}

static int rda5815m_get_bandwidth(struct dvb_frontend *fe, u32 *bandwidth)
{
	return 0;
}

static int rda5815m_get_if_frequency(struct dvb_frontend *fe, u32 *frequency)
{
	if (frequency)
		*frequency = 0;
	return 0;
}

static int rda5815m_get_status(struct dvb_frontend *fe, u32 *status)
{
	// The mutex is held for the whole lock poll, so operations on the other tuner wait too. The
	// return value is 0 either way; the answer is in *status.
	struct rda5815m_device *dev = rda5815m_lock(fe);

	*status = RDA5815m_LockStatus(dev) ? FE_HAS_LOCK : FE_TIMEDOUT;
	mutex_unlock(&rda5815m_mutex);
	return 0;
}

static int rda5815m_get_rf_strength(struct dvb_frontend *fe, u16 *strength)
{
	pr_info("%s: please use get_strength.\n", __func__);
	return 0;
}

static int rda5815m_get_afc(struct dvb_frontend *fe, s32 *afc)
{
	return 0;
}

/* One tuner's state dump into buf (size RDA5815M_STATE_TEXT_MAX); its length. */
static int rda5815m_state_text(struct rda5815m_device *dev, char *buf)
{
	const size_t size = RDA5815M_STATE_TEXT_MAX;
	// Reads the chip, so the caller must hold the module mutex.
	int lock = RDA5815m_LockStatus(dev);
	int n = 0;

	// scnprintf returns the characters really stored, without the NUL, so n stays below size and
	// size - n cannot wrap, even if the text were cut.
	n += scnprintf(buf + n, size - n, "[RDA5815M state]:\n");
	n += scnprintf(buf + n, size - n, "inited: %d, suspended: %d\n", dev->inited, dev->suspended);
	n += scnprintf(buf + n, size - n, "pll_state: %d (%s)\n", lock, lock ? "locked" : "unlocked");
	n += scnprintf(buf + n, size - n, "Frequncy: %ld MHz\n", (long)dev->RF_MHz);
	n += scnprintf(buf + n, size - n, "SymbolRate: %ld Kbps\n", (long)dev->SymbolRate_Kbps);
	n += scnprintf(buf + n, size - n, "Xtal: %d MHz\n", dev->Xtal / 1000);
	n += scnprintf(buf + n, size - n, "XTAL_CAP: %d\n", dev->XTAL_CAP);
	n += scnprintf(buf + n, size - n, "i2c address: 0x%x, adapter: 0x%p\n",
		       dev->tuner_client.addr, dev->tuner_client.adapter);
	n += scnprintf(buf + n, size - n, "VERSION: %s\n", RDA5815M_CHIP_VERSION);
	n += scnprintf(buf + n, size - n, "tuner release version: %s (%s %s)\n",
		       RDA5815M_DRIVER_VERSION, TVN_BUILD_DATE, TVN_BUILD_TIME);
	return n;
}

/* Logs the dump text line by line. */
static void rda5815m_log_text(const char *text)
{
	const char *line = text, *end;

	while (*line) {
		// A last line without a newline runs to the NUL, and an empty text logs nothing.
		end = strchr(line, '\n');
		if (!end)
			end = line + strlen(line);
		printk(KERN_INFO "%.*s\n", (int)(end - line), line);
		// Steps over the newline, or stays on the NUL so that the loop ends.
		line = *end ? end + 1 : end;
	}
}

/*
 * The state dump (fe NULL): with buf NULL every attached tuner's block goes to
 * the kernel log; with buf and buf_len 0 the first tuner's block is written
 * into buf, which holds RDA5815M_STATE_TEXT_MAX characters, and its length is
 * returned; a non-zero buf_len writes nothing.
 */
static int rda5815m_calc_regs(struct dvb_frontend *fe, u8 *buf, int buf_len)
{
	// One buffer shared by all calls, so it is filled and logged only under the mutex.
	static char text[RDA5815M_STATE_TEXT_MAX];
	int i, n = 0, logged = 0;

	// The sizes include the NUL: 11 characters of date and 8 of time, as counted in
	// RDA5815M_STATE_TEXT_MAX.
	BUILD_BUG_ON(sizeof(TVN_BUILD_DATE) > 12 || sizeof(TVN_BUILD_TIME) > 9);
	if (fe || (buf && buf_len != 0))
		return 0;
	mutex_lock(&rda5815m_mutex);
	if (buf) {
		n = rda5815m_state_text(&rda5815m_devp[0], (char *)buf);
	} else {
		for (i = 0; i < RDA5815M_MAX_TUNERS; i++) {
			// Record 0 is dumped even when free, so the log gets at least one block; record 1 only
			// when attached.
			if (!rda5815m_devp[i].fe && (i > 0 || logged))
				continue;
			rda5815m_state_text(&rda5815m_devp[i], text);
			rda5815m_log_text(text);
			logged++;
		}
	}
	mutex_unlock(&rda5815m_mutex);
	return n;
}

static int rda5815m_set_frequency(struct dvb_frontend *fe, u32 frequency)
{
	struct rda5815m_device *dev = rda5815m_lock(fe);

	// Takes Hz for every frontend type, unlike set_params, and reuses the last symbol rate. RF_MHz
	// keeps the value from set_params, so the dump goes on showing that one.
	RDA5815mSet(dev, frequency / 1000000, dev->SymbolRate_Kbps);
	mutex_unlock(&rda5815m_mutex);
	return 0;
}

static int rda5815m_set_bandwidth(struct dvb_frontend *fe, u32 bandwidth)
{
	return 0;
}

static int rda5815m_get_strength(struct dvb_frontend *fe, s16 *strength)
{
	struct rda5815m_device *dev = rda5815m_lock(fe);

	*strength = (s16)L1_RF_RDA5815m_RSSI(dev);
	mutex_unlock(&rda5815m_mutex);
	rda5815m_dbg("%s strength %d dBm\n", __func__, *strength);
	return 0;
}

static int __init rda5815m_tuner_init(void)
{
	tuner_attach_register_cb(QV_TUNER_RDA5815M, rda5815m_attach);
	/*
	 * The DVB core can only register callbacks, never withdraw them: the
	 * module stays pinned, so it is never unloaded under a live callback.
	 */
	__module_get(THIS_MODULE);
	pr_info("%s: tuner release version: %s (%s %s).\n", __func__, RDA5815M_DRIVER_VERSION,
		TVN_BUILD_DATE, TVN_BUILD_TIME);
	return 0;
}

static void __exit rda5815m_tuner_exit(void)
{
	pr_info("%s: driver removed ok.\n", __func__);
}

// Completes the declaration near the top. The frequency limits are in Hz, 850 to 2300 MHz, and
// operations not named here stay NULL.
static const struct dvb_tuner_ops rda5815m_tuner_ops = {
	.info = {
		.name = "rda5815m",
		.frequency_min_hz = 850000000,
		.frequency_max_hz = 2300000000u,
		.frequency_step_hz = 0,
		.bandwidth_min = 4000000,
		.bandwidth_max = 40000000,
		.bandwidth_step = 0,
	},
	.release = rda5815m_release,
	.init = rda5815m_init,
	.sleep = rda5815m_sleep,
	.suspend = rda5815m_suspend,
	.resume = rda5815m_resume,
	.set_params = rda5815m_set_params,
	.set_analog_params = rda5815m_set_analog_params,
	.set_config = rda5815m_set_config,
	.get_frequency = rda5815m_get_frequency,
	.get_bandwidth = rda5815m_get_bandwidth,
	.get_if_frequency = rda5815m_get_if_frequency,
	.get_status = rda5815m_get_status,
	.get_rf_strength = rda5815m_get_rf_strength,
	.get_afc = rda5815m_get_afc,
	.calc_regs = rda5815m_calc_regs,
	.set_frequency = rda5815m_set_frequency,
	.set_bandwidth = rda5815m_set_bandwidth,
	.get_strength = rda5815m_get_strength,
};

module_init(rda5815m_tuner_init);
module_exit(rda5815m_tuner_exit);

MODULE_DESCRIPTION("rda5815m tuner device driver");
MODULE_VERSION(RDA5815M_DRIVER_VERSION);
MODULE_LICENSE("GPL");
// A hint for modprobe to load torvane_dvb first; it does not make loading depend on it.
MODULE_SOFTDEP("pre: torvane_dvb");
