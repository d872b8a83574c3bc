// SPDX-License-Identifier: GPL-2.0
/*
 * ATBM78xx demodulator driver: module start and stop, module parameters,
 * attach, the first chip initialisation and the frontend operations (the
 * delivery-system switch, the tune road of each standard, status and quality
 * reads, sleep and wake-up, the status dump).
 */
#include "atbm78x.h"

#include <linux/delay.h>
#include <linux/errno.h>
#include <linux/i2c.h>
#include <linux/jiffies.h>
#include <linux/kthread.h>
#include <linux/kernel.h>
#include <linux/lockdep.h>
#include <linux/module.h>
#include <linux/moduleparam.h>
#include <linux/mutex.h>
#include <linux/sched/task.h>
#include <linux/string.h>
#include <linux/uaccess.h>

#include <tvndvb/torvane_dvb.h>

#include "atbm78x_frontend.h"

#ifndef TVN_BUILD_DATE
#error "TVN_BUILD_DATE and TVN_BUILD_TIME come from the build"
#endif

// Connects up to MAX_DEMOD_NUM demodulator chips to the DVB core, with attach giving each one a
// slot in a static table and its own copy of the operations. The chip layer works on one global
// chip pointer, so an operation takes the device mutex and selects its chip before it touches
// hardware. The standard is chosen first through the delivery-system property; a later tune moves
// the tuner, runs that standard's road and records what was found for the read calls. Sleep
// forgets the standard, so after a wake-up it has to be selected again. A blind scan runs in its
// own kernel thread and shares the same mutex step by step.
int atbm7821_debug;
module_param(atbm7821_debug, int, 0644);
// The three IQ swap parameters are copied into the chip configuration by ATBM78x_demod_init, so a
// value written at run time takes effect at the next initialisation.
static bool dvbt_iq_swap;
module_param(dvbt_iq_swap, bool, 0644);
static bool dvbc_iq_swap;
module_param(dvbc_iq_swap, bool, 0644);
// Besides the copy made at initialisation, the blind-scan thread reads this value when it starts
// and uses it as the IQ setting of the first pass and the one to restore at the end.
static bool dvbs_iq_swap = 1;
module_param(dvbs_iq_swap, bool, 0644);
// When set, the satellite AGC polarity is 1 whatever the tuner. When clear, the polarity depends
// on tuner1: 1 for an RDA5815M, 0 for other tuners.
static bool dvbs_agc_polarity = 1;
module_param(dvbs_agc_polarity, bool, 0644);
// Chip output pin that switches the LNB supply when the board gives no valid lnb_en GPIO. Only 2,
// 4 and 5 are accepted, so the default 0 drives no pin and ends in an error line.
static unsigned char dvbs_lnb_en;
module_param(dvbs_lnb_en, byte, 0644);
// Chip output pin that selects 13 V or 18 V when the board has no valid lnb_sel GPIO; the accepted
// pins are the same as for dvbs_lnb_en.
static unsigned char dvbs_lnb_sel;
module_param(dvbs_lnb_sel, byte, 0644);
static unsigned char dvbs_clock_mode = 2;
module_param(dvbs_clock_mode, byte, 0644);
static unsigned char dvbc_clock_mode;
module_param(dvbc_clock_mode, byte, 0644);
// While this is clear, a DVB-T2 tune to the frequency and bandwidth already in use only checks the
// lock. Setting it forces the full tune each time.
static bool dvbt2_mplp_retune;
module_param(dvbt2_mplp_retune, bool, 0644);
// Wait passed to ATBM78xSleep after a PLP has been selected on a signal with two or more PLPs; a
// signal with a single PLP is not delayed.
static int dvbt2_mplp_delay = 800;
module_param(dvbt2_mplp_delay, int, 0644);
// Wait after a terrestrial channel lock check that found no lock. Up to two checks are made and
// each failed one waits, so with 500 an unlocked channel adds 1000 in total.
static int dvbt2_t_delay = 500;
module_param(dvbt2_t_delay, int, 0644);
static bool clk_const = 1;
module_param(clk_const, bool, 0644);
static bool clk_pol = 1;
module_param(clk_pol, bool, 0644);
static bool i2c_repeater;
module_param(i2c_repeater, bool, 0644);
static unsigned char tone_level = 4;
module_param(tone_level, byte, 0644);
int dvbc_tune_timeout = 1800;
module_param(dvbc_tune_timeout, int, 0644);
int dvbc_tune_lock_timeout = 600;
module_param(dvbc_tune_lock_timeout, int, 0644);
int dvbc_tune_symbol_timeout = 100;
module_param(dvbc_tune_symbol_timeout, int, 0644);

// The one device shared by the demodulators: its mutex guards the list, the attach index, the
// state of each demodulator and the global chip pointer.
struct atbm78x_device atbm78x_dev;
// Slots are static storage, so a pointer to one stays valid while the module is loaded. Loops over
// this table recognise an attached slot by a non-NULL fe.demodulator_priv.
struct atbm78x_demod atbm78x_demod_list[MAX_DEMOD_NUM];

// Declared here because attach copies the table, while its initialiser at the end needs the
// operations defined in between.
static const struct dvb_frontend_ops atbm78x_ops;

/* The first chip initialisation; the device mutex held, demod's chip selected. */
int ATBM78x_demod_init(struct atbm78x_demod *demod)
{
	// This is the configuration of the chip selected last, not one derived from demod, which is
	// why the caller must have pointed gpstATBM78xChip at demod's chip.
	stATBM78xDvbConfig *c = &gpstATBM78xChip->gstATBM78xDvbConfig;
	ATBM78x_STATUS status;

	// Overwrites whatever order the board's configuration brought.
	demod->config.ts_out_order = 1;
	c->stMPEGTSMode.ui8TSTransferType = demod->config.ts_out_mode ? 1 : 0;
	c->stMPEGTSMode.ui8OutputEdge = clk_pol;
	c->stMPEGTSMode.ui8TSSPIMSBSelection = 1;
	c->stMPEGTSMode.ui8TSSSIOutputSelection = 0;
	c->stMPEGTSMode.ui8TSSSISyncWidth = 1;
	c->stMPEGTSMode.ui8SPIClockConstantOutput = clk_const;
	c->stMPEGTSMode.ui8DVBTxCTSClockVariableMode = 0;
	c->stMPEGTSMode.ui8DVBSxTSClockVariableMode = 0;
	c->ui32DemodClkKHz = 24000;
	c->GpioPinConfigs.GPOPinStatus = ATBM78x_PIN_RESERVED;
	c->GpioPinConfigs.GPO1PinAgcDvbS = ATBM78x_PIN_IF_AGC_S;
	c->GpioPinConfigs.GPO2PinRFAgcDvbT = ATBM78x_PIN_RESERVED;
	c->GpioPinConfigs.GPO3PinAgcDvbT = ATBM78x_PIN_RESERVED;
	c->GpioPinConfigs.GPO4PinStatus = ATBM78x_PIN_RESERVED;
	c->GpioPinConfigs.GPO5PinStatus = ATBM78x_PIN_RESERVED;
	c->gUseI2CRepeaterEnable = i2c_repeater;
	c->ui8ConfigDVBType = ATBM78x_DVB_TYPE_NONE;
	c->DvbTxTunerInput.ui8IQSwapMode = dvbt_iq_swap;
	c->DvbTxTunerInput.ui8BandwidthType = 255;
	c->DvbTxTunerInput.u32IFFrequencyKHz = 5000;
	c->DvbTxTunerInput.ui8TxIFAgcPolarity = 0;
	c->DvbSxTunerInput.ui8IQSwapMode = dvbs_iq_swap;
	// The parameter wins when set. With it cleared, an RDA5815M as tuner1 still gets polarity 1
	// and another tuner gets 0.
	c->DvbSxTunerInput.ui8SxIFAgcPolarity =
		dvbs_agc_polarity ? 1 : (demod->config.tuner1.id == QV_TUNER_RDA5815M ? 1 : 0);
	// Start value only: the satellite road hands the requested symbol rate to ATBM78xSetDvbSxMode
	// on each tune.
	c->DvbSxTunerInput.ui32SymbolRateHz = 27000000;
	c->DemodDiSEqCOutputMode = 0;
	c->DemodDiSEqCOutputToneLevel = tone_level;
	c->DvbCTunerInput.ui8IQSwapMode = dvbc_iq_swap;
	c->DvbCTunerInput.ui8CxIFAgcPolarity = 0;
	c->DvbCTunerInput.u32IFFrequencyKHz = 5000;
	c->DvbCTunerInput.ui8BandwidthType = 255;
	// Start value for cable, in kBd. The first cable tune with a non-zero symbol rate replaces it,
	// and a new initialisation, for example after sleep, brings it back to 6875.
	c->DvbCTunerInput.u32SymbolRateK = 6875;
	c->DvbcModu = ATBM78x_DVBC_AUTO_QAM;
	// The first attached demodulator (id 0) gets 0, a later one gets 1.
	c->ui8DualDemod = demod->id ? 1 : 0;

	// The configuration above is complete before this call, the first one here that goes to the
	// chip layer. On failure the function returns before the clock modes are set, and the caller
	// leaves inited false so that a later call can try again.
	status = ATBM78xPowerOnInit();
	if (status) {
		pr_err("%s: ATBM78xPowerOnInit fail, ret %d\n", __func__, status);
		return status;
	}
	/* Out-of-range or unsupported modes are refused (logged) and the
	 * current modes stay; the chip is usable either way.
	 */
	ATBM78xSetWagtailDVBSxClkMode(dvbs_clock_mode);
	ATBM78xSetWagtailDVBCxClkMode(dvbc_clock_mode);
	pr_info("%s: [id %d] ok.\n", __func__, demod->id);
	return 0;
}

static int atbm78x_gpio_valid(const struct gpio_config *gpio)
{
	return tvn_gpio_is_valid(gpio->pin) != 0;
}

/* Takes over "reset done" from an attached demodulator on the same line. */
static bool atbm78x_shared_reset(const struct atbm78x_demod *demod)
{
	// Chips wired to one reset line must not be pulsed again once one of them is running, because
	// the pulse would wipe its setup too. A match needs the same pin and the same value, and a
	// sibling whose own reseted flag is set.
	struct atbm78x_demod *other;

	if (!atbm78x_gpio_valid(&demod->config.reset))
		return false;
	list_for_each_entry(other, &atbm78x_dev.demod_list, list) {
		// The test against demod itself matters when the init operation calls this, since demod is
		// on the list by then; during attach it is not yet on it.
		if (other != demod && other->reseted && atbm78x_gpio_valid(&other->config.reset) &&
		    other->config.reset.pin == demod->config.reset.pin &&
		    other->config.reset.value == demod->config.reset.value)
			return true;
	}
	return false;
}

// Pulses the reset line for 10 ms and then gives the chip 20 ms to come up. For an ordinary
// output, reset.value is the level that holds the chip in reset: with value 0 the pin goes low,
// then high. An invalid pin returns -1, and the callers then leave reseted false.
int ATBM78x_hardware_reset(struct atbm78x_demod *demod)
{
	const struct gpio_config *reset = &demod->config.reset;
	int level = reset->value ? 1 : 0;

	if (!atbm78x_gpio_valid(reset)) {
		pr_err("%s: reset gpio invalid\n", __func__);
		return -1;
	}
	// With dir 1 the meaning of the level is turned round: the pin is driven to the opposite of
	// value for the pulse and afterwards released as an input set to value. atbm78x_hold_in_reset
	// must use the same rule.
	if (reset->dir == 1) {
		tvn_gpio_direction_output(reset->pin, !level);
		msleep(10);
		tvn_gpio_direction_input(reset->pin);
		tvn_gpio_set_value(reset->pin, level);
	} else {
		tvn_gpio_direction_output(reset->pin, level);
		msleep(10);
		tvn_gpio_direction_output(reset->pin, !level);
	}
	// The chip is first addressed after this wait, by the initialisation that follows.
	msleep(20);
	return 0;
}

// Runs under the mutex from the slot check to the end, so two attaches cannot take the same slot.
// NULL comes back only for a missing configuration or adapter, or a full table. A failed chip
// initialisation still returns a frontend with inited false, and the init operation or
// ATBM78x_enter_mode tries it again.
struct dvb_frontend *atbm7821_attach(const struct demod_config *cfg)
{
	struct atbm78x_device *dev = &atbm78x_dev;
	struct atbm78x_demod *demod;
	int ret;

	if (!cfg || !cfg->i2c_adap) {
		pr_err("%s: NULL pointer of cfg(0x%p) or i2c_adap\n", __func__, cfg);
		return NULL;
	}
	mutex_lock(&dev->mutex);
	// Valid slots are 0 to MAX_DEMOD_NUM - 1. The index only grows in this driver, so releasing a
	// frontend does not make its slot available again.
	if (dev->index >= MAX_DEMOD_NUM) {
		pr_err("%s: attach index(%d) overflow MAX_DEMOD_NUM(%d)\n", __func__,
		       dev->index, MAX_DEMOD_NUM);
		mutex_unlock(&dev->mutex);
		return NULL;
	}
	demod = &atbm78x_demod_list[dev->index];
	// 65535 stands for no PLP chosen: it lies above any 8-bit PLP id, so the search in
	// atbm78x_choose_plp finds no match and falls back to the first PLP of the list.
	demod->cur_plp_id = 65535;
	demod->tuned = false;
	demod->inited = false;
	demod->suspended = false;
	demod->reseted = false;
	demod->blind_scan = false;
	demod->blind_scantask = NULL;
	demod->bs_joining = false;
	demod->singlecable_send_cmd = NULL;
	demod->dvbc_tune_cnt = 0;
	// As long as the system is undefined, reads are refused and tune does nothing; the
	// delivery-system property ends this state.
	demod->delivery_system = SYS_UNDEFINED;
	demod->id = dev->index;
	demod->priv = dev;
	// Besides giving the operations their demodulator, this marks the slot as attached for the
	// loops over the table.
	demod->fe.demodulator_priv = demod;
	memcpy(&demod->config, cfg, sizeof(demod->config));
	// A copy per frontend is needed because ATBM78x_enter_mode rewrites the type and frequency
	// range of the frontend it switches, while the shared table is const.
	memcpy(&demod->fe.ops, &atbm78x_ops, sizeof(demod->fe.ops));

	ATBM78xChipInit(&demod->chip, cfg->i2c_adap, cfg->i2c_addr);
	// Must precede ATBM78x_demod_init, which fills the configuration through this pointer.
	gpstATBM78xChip = &demod->chip;
	// Looked up before the demodulator joins the list. A hit skips the whole block below and with
	// it a second pulse on a line whose other chip is already running.
	if (atbm78x_shared_reset(demod))
		demod->reseted = true;
	list_add_tail(&demod->list, &dev->demod_list);

	if (!demod->reseted) {
		tvn_demod_gpio_config(&demod->config.reset, "atbm78x_reset");
		tvn_demod_gpio_config(&demod->config.ant_power, "atbm78x_ant_power");
		tvn_demod_gpio_config(&demod->config.lnb_en, "atbm78x_lnb_en");
		tvn_demod_gpio_config(&demod->config.lnb_sel, "atbm78x_lnb_sel");
		if (ATBM78x_hardware_reset(demod) == 0)
			demod->reseted = true;
	}

	// A failure is logged and does not undo the attach; only inited tells later calls that the
	// chip still needs its setup.
	ret = ATBM78x_demod_init(demod);
	if (ret)
		pr_err("%s: ATBM78x_demod_init fail, ret %d\n", __func__, ret);
	else
		demod->inited = true;

	// Raised after the id was taken from it, so the first demodulator has id 0 while the log line
	// shows a total of 1.
	dev->index++;
	pr_info("[VEXO] %s [id = %d, total attach: %d] OK", __func__, demod->id,
		dev->index);
	mutex_unlock(&dev->mutex);
	return &demod->fe;
}
EXPORT_SYMBOL(atbm7821_attach);

/* Takes the device mutex and points the chip layer at this frontend's chip. */
static struct atbm78x_demod *atbm78x_lock(struct dvb_frontend *fe)
{
	// The chip pointer is global, so the mutex has to be held until the last chip-layer call of an
	// operation. Kernel mutexes are not recursive: code that already holds it must use the helpers
	// that expect it held and not the frontend operations, which would deadlock.
	struct atbm78x_demod *demod = fe->demodulator_priv;

	mutex_lock(&demod->priv->mutex);
	// Set only after the mutex is taken, since another frontend may have selected its own chip in
	// the meantime.
	gpstATBM78xChip = &demod->chip;
	return demod;
}

static void atbm78x_unlock(struct atbm78x_demod *demod)
{
	mutex_unlock(&demod->priv->mutex);
}

// Declared early because sleep, release and the system switch end a scan, while the scan code
// stands further down.
static void atbm78x_ask_scan_end(struct atbm78x_demod *demod);
static void atbm78x_end_scan(struct atbm78x_demod *demod);

static bool atbm78x_is_satellite(u32 system)
{
	return system == SYS_DVBS || system == SYS_DVBS2;
}

static bool atbm78x_is_terrestrial(u32 system)
{
	return system == SYS_DVBT || system == SYS_DVBT2;
}

static bool atbm78x_is_cable(u32 system)
{
	return system == SYS_DVBC_ANNEX_A || system == SYS_DVBC_ANNEX_C;
}

/* 0 when the chip can serve a read, else -ECANCELED after the line saying why. */
static int atbm78x_ready(const struct atbm78x_demod *demod, const char *func)
{
	// All three conditions are needed: the chip is set up, it is not in standby, and a standard
	// has been chosen. The last is missing after attach, after a wake-up and after leaving a
	// system.
	if (demod->inited && !demod->suspended && demod->delivery_system != SYS_UNDEFINED)
		return 0;
	pr_err("%s: [id %d] inited(%d)/suspended(%d)/delivery_system(%d)\n", func, demod->id,
	       demod->inited, demod->suspended, demod->delivery_system);
	return -ECANCELED;
}

/* Logs a failed chip-layer step of func; returns the status. */
static ATBM78x_STATUS atbm78x_step(const char *func, const char *step, ATBM78x_STATUS status)
{
	// Returning the status unchanged lets callers log and test a step in one expression. Most
	// steps of a tune are only logged and the sequence goes on.
	if (status)
		pr_err("%s: %s fail %d\n", func, step, status);
	return status;
}

static ATBM78x_STATUS atbm78x_step_id(const char *func, const struct atbm78x_demod *demod,
				      const char *step, ATBM78x_STATUS status)
{
	if (status)
		pr_err("%s: [id %d] %s fail %d\n", func, demod->id, step, status);
	return status;
}

/* Drives a board GPIO to level: with dir 1 as an input set to it, else as an output. */
static void atbm78x_gpio_drive(const struct gpio_config *gpio, int level)
{
	if (gpio->dir == 1) {
		tvn_gpio_direction_input(gpio->pin);
		tvn_gpio_set_value(gpio->pin, level);
	} else {
		tvn_gpio_direction_output(gpio->pin, level);
	}
}

/* Sets one of the chip's output pins 2, 4 or 5; false for any other pin. */
static bool atbm78x_chip_pin(u8 pin, u8 level)
{
	// The result tells ATBM78x_set_lnb_power whether a pin was driven at all, so that a wrong
	// module parameter shows up in the log.
	switch (pin) {
	case 2:
		ATBM78xSetGPIOHighLowGPO2(level);
		return true;
	case 4:
		ATBM78xSetGPIOHighLowGPO4(level);
		return true;
	case 5:
		ATBM78xSetGPIOHighLowGPO5(level);
		return true;
	default:
		return false;
	}
}

/*
 * LNB supply: 0 = 13 V, 1 = 18 V, anything else = off. lnb_en.value is the
 * level that switches the supply off, lnb_sel.value the one that selects 13 V;
 * without those board GPIOs the chip pins dvbs_lnb_en and dvbs_lnb_sel serve.
 */
void ATBM78x_set_lnb_power(struct atbm78x_demod *demod, int voltage)
{
	// Example: with lnb_en.value 1 and lnb_sel.value 0, 13 V drives the enable pin to 0 and the
	// select pin to 0, 18 V drives them to 0 and 1, and off drives the enable pin to 1.
	const struct gpio_config *en = &demod->config.lnb_en, *sel = &demod->config.lnb_sel;
	bool on = voltage == SEC_VOLTAGE_13 || voltage == SEC_VOLTAGE_18;
	int off_level = en->value ? 1 : 0, v13_level = sel->value ? 1 : 0;

	// A valid board GPIO takes precedence; the chip pin is tried only without one, and there 1
	// means on, whatever lnb_en.value says.
	if (atbm78x_gpio_valid(en))
		atbm78x_gpio_drive(en, on ? !off_level : off_level);
	else if (!atbm78x_chip_pin(dvbs_lnb_en, on ? 1 : 0))
		pr_err("error LNB EN GPIO pin %d\n", dvbs_lnb_en);
	// With the supply off the voltage selection has no meaning, so the select pin keeps its last
	// level.
	if (!on)
		return;
	if (atbm78x_gpio_valid(sel))
		atbm78x_gpio_drive(sel, voltage == SEC_VOLTAGE_13 ? v13_level : !v13_level);
	else if (!atbm78x_chip_pin(dvbs_lnb_sel, voltage == SEC_VOLTAGE_13 ? 0 : 1))
		pr_err("error LNB SEL GPIO pin %d\n", dvbs_lnb_sel);
}

/* Puts the chip back into reset; false when the reset GPIO is not valid. */
static bool atbm78x_hold_in_reset(struct atbm78x_demod *demod, const char *func)
{
	const struct gpio_config *reset = &demod->config.reset;
	// Drives the level that starts the pulse in ATBM78x_hardware_reset and leaves it there. The
	// caller clears reseted afterwards, so the next init goes through a full reset pulse.
	int level = reset->value ? 1 : 0;

	if (!atbm78x_gpio_valid(reset)) {
		pr_err("%s: reset gpio is invalid\n", func);
		return false;
	}
	tvn_gpio_direction_output(reset->pin, reset->dir == 1 ? !level : level);
	return true;
}

static bool atbm78x_delsys_offered(const struct dvb_frontend *fe, u32 mode)
{
	int i;

	// The list ends at its first zero entry or at the array's end. An undefined system (0) is
	// therefore not found, even in a list with free places.
	for (i = 0; i < TVNDVB_MAX_DELSYS && fe->ops.delsys[i]; i++)
		if (fe->ops.delsys[i] == mode)
			return true;
	return false;
}

static void atbm78x_set_range(struct dvb_frontend *fe, u32 min_hz, u32 max_hz)
{
	fe->ops.info.frequency_min_hz = min_hz;
	fe->ops.info.frequency_max_hz = max_hz;
}

// Switches the chip to another standard; the caller holds the mutex. A standard that is already
// selected or not offered gives 0 without a change of standard. The other results mix negative
// errno values with the chip layer's own status codes.
int ATBM78x_enter_mode(struct dvb_frontend *fe, u32 mode)
{
	struct atbm78x_demod *demod = fe->demodulator_priv;
	struct dvb_tuner_ops *tuner = &fe->ops.tuner_ops;
	u32 old = demod->delivery_system;
	ATBM78x_STATUS status;
	int ret;

	lockdep_assert_held(&demod->priv->mutex);
	gpstATBM78xChip = &demod->chip;
	// Tested before the scan is ended, so selecting the current system again does not disturb a
	// running scan.
	if (mode == old) {
		pr_info("%s: same delivery_system %d\n", __func__, mode);
		return 0;
	}
	/* The scan of this demodulator ends before its chip changes standard. */
	atbm78x_end_scan(demod);
	// Ending a scan releases the mutex while the thread is joined, and another frontend may have
	// selected its chip in that time, so this chip is selected again.
	gpstATBM78xChip = &demod->chip;
	// This comes after the scan was ended: a request for a standard that is not offered still
	// stops a running scan, although it changes nothing else.
	if (!atbm78x_delsys_offered(fe, mode)) {
		pr_info("[id %d] delivery_system %d not support\n", demod->id, mode);
		return 0;
	}
	// Second chance for a chip whose initialisation failed at attach. Leaving a system needs no
	// working chip, so it goes on without one.
	if (mode != TVNDVB_SYS_LEAVE && !demod->inited) {
		ret = ATBM78x_demod_init(demod);
		if (ret) {
			pr_err("%s: ATBM78x_demod_init fail, ret %d\n", __func__, ret);
			return ret;
		}
		demod->inited = true;
	}
	// DVB-S and DVB-S2 share one chip mode and the decoder tells them apart after locking, so only
	// the selected system is recorded; the tuner setup and the remembered channel stay.
	if (atbm78x_is_satellite(mode) && atbm78x_is_satellite(old)) {
		demod->delivery_system = mode;
		return 0;
	}
	if (atbm78x_is_satellite(mode)) {
		fe->ops.info.type = FE_QPSK;
		// On failure the function returns before delivery_system is changed, so the demodulator
		// still counts as being in the old system.
		status = ATBM78xSetDvbSxModeOnly();
		if (atbm78x_step(__func__, "ATBM78xSetDvbSxModeOnly", status))
			return status;
		// In Hz. 2300000000 is above 2147483647, the largest signed 32-bit number, hence the
		// unsigned suffix and the u32 parameters.
		atbm78x_set_range(fe, 850000000, 2300000000u);
	} else if (atbm78x_is_terrestrial(mode) || atbm78x_is_cable(mode) ||
		   mode == TVNDVB_SYS_LEAVE) {
		// Leaving a system passes through this branch as well but keeps the frontend type of the
		// system it leaves.
		if (atbm78x_is_terrestrial(mode))
			fe->ops.info.type = FE_OFDM;
		else if (atbm78x_is_cable(mode))
			fe->ops.info.type = FE_QAM;
		atbm78x_set_range(fe, 42000000, 1002000000);
		fe->ops.info.frequency_stepsize_hz = 0;
		fe->ops.info.frequency_tolerance_hz = 0;
	} else {
		// With the present table no mode gets here, as each offered entry belongs to one of the
		// groups above. It catches an entry added to the table without support in this function.
		return -EINVAL;
	}
	demod->delivery_system = mode;
	atbm78x_dbg("%s: set delivery_system %d", __func__, mode);

	// The tuner sits behind the demodulator's I2C gate, so the gate has to be open for the release
	// or set_config call below.
	atbm78x_step(__func__, "ATBM78xTunerI2CViaDemodOn", ATBM78xTunerI2CViaDemodOn());
	// Clearing the remembered channel makes the next DVB-T2 tune miss the shortcut in
	// ATBM78x_set_frontend and go through the full sequence.
	demod->cur_frequency = 0;
	demod->cur_bandwidth = 0;
	if (mode == TVNDVB_SYS_LEAVE) {
		if (tuner->release)
			tuner->release(fe);
		demod->cur_plp_id = 65535;
		demod->tuned = false;
		// The leave mode is recorded only for the duration of the switch and ends as undefined, so
		// reads and tunes are refused until a new system is selected.
		demod->delivery_system = SYS_UNDEFINED;
	} else if (!(atbm78x_is_terrestrial(mode) && atbm78x_is_terrestrial(old)) &&
		   tuner->set_config) {
		// Skipped between DVB-T and DVB-T2, where the tuner's configuration stays as it is. Other
		// changes of group have the tuner set itself up again.
		tuner->set_config(fe, NULL);
	}
	// The result of closing the gate is the result of the switch. The new system has been recorded
	// by now, so an error here does not bring back the old one.
	return atbm78x_step(__func__, "ATBM78xTunerI2CViaDemodOff", ATBM78xTunerI2CViaDemodOff());
}

/* DSP held while the tuner (behind the open gate) moves to the cache's channel. */
static void atbm78x_tune_tuner(const char *func, struct dvb_frontend *fe)
{
	// The demodulator's DSP is stopped first, so that it does not work on the signal while the
	// tuner is moving. The order is hold, open the gate, tune, close the gate, start; a failed
	// step is logged and the rest still runs, so the gate is closed and the DSP restarted in any
	// case.
	atbm78x_step(func, "ATBM78xHoldDSP", ATBM78xHoldDSP());
	atbm78x_step(func, "ATBM78xTunerI2CViaDemodOn", ATBM78xTunerI2CViaDemodOn());
	if (fe->ops.tuner_ops.set_params) {
		fe->ops.tuner_ops.set_params(fe);
		// This settling time belongs to the tuner and is left out when no set_params exists; the
		// wait after the DSP start applies to both cases.
		ATBM78xSleep(50);
	}
	atbm78x_step(func, "ATBM78xTunerI2CViaDemodOff", ATBM78xTunerI2CViaDemodOff());
	atbm78x_step(func, "ATBM78xStartDSP", ATBM78xStartDSP());
	ATBM78xSleep(50);
}

static enum fe_modulation atbm78x_satellite_modulation(u32 modu)
{
	// An unlisted number, 0 included, is reported as QPSK.
	switch (modu) {
	case 1:
		return PSK_8;
	case 2:
		return APSK_16;
	case 3:
		return APSK_32;
	default:
		return QPSK;
	}
}

/* QPSK, 16QAM, 64QAM and (T2) 256QAM as the chip numbers them. */
static enum fe_modulation atbm78x_terrestrial_modulation(u32 constellation, bool t2)
{
	switch (constellation) {
	case 1:
		return QAM_16;
	case 2:
		return QAM_64;
	case 3:
		// Number 3 exists only for DVB-T2: it means 256QAM there, and on DVB-T it falls back to
		// QPSK.
		return t2 ? QAM_256 : QPSK;
	default:
		return QPSK;
	}
}

/* The satellite road; the channel lock status. A refused mode set is -EINVAL. */
static int atbm78x_tune_satellite(const char *func, struct atbm78x_demod *demod, u8 *channel_lock)
{
	struct dtv_frontend_properties *c = &demod->fe.dtv_property_cache;
	stATBM78x_LOCKING_STATUS locking = {};
	ATBM78x_DVBSx_SIGNAL_PARAMS params;
	ATBM78x_STATUS status;
	u8 mode = 0;
	s32 cfo = 0;

	// The rate goes down in symbols per second. Only ATBM78x_BAD_PARAMETER ends the tune; another
	// error is logged and the lock checks still run, so the real lock state decides.
	status = ATBM78xSetDvbSxMode(c->symbol_rate);
	if (atbm78x_step(func, "ATBM78xSetDvbSxMode", status) == ATBM78x_BAD_PARAMETER)
		return -EINVAL;
	if (!atbm78x_step(func, "ATBM78xDVBSxChannelLockCheck",
			  ATBM78xDVBSxChannelLockCheck(channel_lock)))
		pr_info("%s: DVBS/S2 channel_lock_status %d\n", func, *channel_lock);
	if (!atbm78x_step(func, "ATBM78xDVBSxGetLockingStatus",
			  ATBM78xDVBSxGetLockingStatus(&locking)))
		pr_info("%s: DVBS/S2 Timing %d, PLL %d, Sync %d, Fec %d, TS %d\n", func,
			locking.u8TimingLockFlag, locking.u8PLLLockFlag, locking.u8SyncLockFlag,
			locking.u8FecLockFlag, locking.u8TSLockFlag);
	// What follows describes a decoded signal. Without a lock the modulation, the parameters and
	// the detected system of the previous lock are kept.
	if (*channel_lock) {
		atbm78x_step(func, "ATBM78xDVBSxModeDetected", ATBM78xDVBSxModeDetected(&mode));
		pr_info("%s: dvbs_s2_mode %d(%s)\n", func, mode,
			mode == ATBM78x_DVBSX_MODE_DVBS ? "S" : "S2");
		// A mode other than DVBS counts as DVB-S2. This detected system, not the selected one, is
		// what ATBM78x_get_property reports for satellite.
		demod->actual_delivery_system = mode == ATBM78x_DVBSX_MODE_DVBS ? SYS_DVBS : SYS_DVBS2;
		if (!atbm78x_step(func, "ATBM78xGetDVBSxSignalParams",
				  ATBM78xGetDVBSxSignalParams(&params))) {
			atbm78x_dbg("%-19s%d\n", "DVBSxModu:", params.DVBSxModu);
			atbm78x_dbg("%-19s%d\n", "DVBSxType:", params.DVBSxType);
			atbm78x_dbg("%-19s%d\n", "DVBSCodeRate:", params.DVBSCodeRate);
			atbm78x_dbg("%-19s%d\n", "DVBS2CodeRate:", params.DVBS2CodeRate);
			atbm78x_dbg("%-19s%d\n", "DVBS2XCodeRate:", params.DVBS2XCodeRate);
			atbm78x_dbg("%-19s%d\n", "DVBSxSymbolRateHz:", params.DVBSxSymbolRateHz);
			atbm78x_dbg("%-19s%d\n", "u8DVBSxISINumber:", params.u8DVBSxISINumber);
			demod->modulation = atbm78x_satellite_modulation(params.DVBSxModu);
			// Kept for atbm78x_get_system, which takes the code rate from here without asking the
			// chip again.
			demod->dvbsx_params = params;
		}
	}
	if (!atbm78x_step_id(func, demod, "ATBM78xGetDVBSxLockedCFO",
			     ATBM78xGetDVBSxLockedCFO(&cfo)))
		atbm78x_dbg("%s: [id %d] CFO %d\n", func, demod->id, cfo);
	// An unlocked channel also gives 0: the caller learns about it from channel_lock and from the
	// TS lock flag it reads afterwards.
	return 0;
}

static void atbm78x_dump_dvbt(const ATBM78x_DVBT_PARAMS *p)
{
	atbm78x_dbg("%-18s%d\n", "DvbtFFTMode", p->DvbtFFTMode);
	atbm78x_dbg("%-18s%d\n", "DvbtGuardInterval", p->DvbtGuardInterval);
	atbm78x_dbg("%-18s%d\n", "DvbtHierarchy", p->DvbtHierarchy);
	atbm78x_dbg("%-18s%d\n", "DvbtConstellation", p->DvbtConstellation);
	atbm78x_dbg("%-18s%d\n", "DvbtHpCodeRate", p->DvbtHpCodeRate);
	atbm78x_dbg("%-18s%d\n", "DvbtLpCodeRate", p->DvbtLpCodeRate);
	atbm78x_dbg("%-18s%d\n", "DvbtProfile", p->DvbtProfile);
	atbm78x_dbg("%-18s%d\n", "DvbtCellId", p->DvbtCellId);
}

static void atbm78x_dump_dvbt2(const ATBM78x_DVBT2_PARAMS *p)
{
	atbm78x_dbg("%-24s%d\n", "Dvbt2FFTMode", p->Dvbt2FFTMode);
	atbm78x_dbg("%-24s%d\n", "Dvbt2BandwidthExt", p->Dvbt2BandwidthExt);
	atbm78x_dbg("%-24s%d\n", "Dvbt2GuardInterval", p->Dvbt2GuardInterval);
	atbm78x_dbg("%-24s%d\n", "Dvbt2PilotPattern", p->Dvbt2PilotPattern);
	atbm78x_dbg("%-24s%d\n", "Dvbt2SisoMiso", p->Dvbt2SisoMiso);
	atbm78x_dbg("%-24s%d\n", "Dvbt2Version", p->Dvbt2Version);
	atbm78x_dbg("%-24s%d\n", "Dvbt2BaseOrLiteType", p->Dvbt2BaseOrLiteType);
	atbm78x_dbg("%-24s%d\n", "Dvbt2CellId", p->Dvbt2CellId);
	atbm78x_dbg("%-24s%d\n", "Dvbt2NetworkId", p->Dvbt2NetworkId);
	atbm78x_dbg("%-24s%d\n", "Dvbt2T2SystemId", p->Dvbt2T2SystemId);
	atbm78x_dbg("%-24s%d\n", "u8FefType", p->u8FefType);
	atbm78x_dbg("%-24s%d\n", "u32FefLength", p->u32FefLength);
	atbm78x_dbg("%-24s%d\n", "u8FefInterval", p->u8FefInterval);
	atbm78x_dbg("%-24s%d\n", "Dvbt2IQSwap", p->Dvbt2IQSwap);
	atbm78x_dbg("%-24s%d\n", "u8DataPlpNumber", p->u8DataPlpNumber);
	atbm78x_dbg("%-24s%d\n", "u8ActivePlpId", p->u8ActivePlpId);
	atbm78x_dbg("%-24s%d\n", "Dvbt2DataPLPType", p->Dvbt2DataPLPType);
	atbm78x_dbg("%-24s%d\n", "Dvbt2PayloadType", p->Dvbt2PayloadType);
	atbm78x_dbg("%-24s%d\n", "Dvbt2Constellation", p->Dvbt2Constellation);
	atbm78x_dbg("%-24s%d\n", "Dvbt2CodeRate", p->Dvbt2CodeRate);
	atbm78x_dbg("%-24s%d\n", "u8ConstellationRotation", p->u8ConstellationRotation);
	atbm78x_dbg("%-24s%d\n", "Dvbt2FecLengthType", p->Dvbt2FecLengthType);
	atbm78x_dbg("%-24s%d\n", "Dvbt2IssyType", p->Dvbt2IssyType);
	atbm78x_dbg("%-24s%d\n", "Dvbt2StreamType", p->Dvbt2StreamType);
}

/* The wanted PLP when the signal carries several and is decodable, else the active one. */
static u8 atbm78x_choose_plp(const struct atbm78x_demod *demod, bool params_locked)
{
	// Example: with PLP ids 0, 1 and 5 in the signal and 5 wanted, the result is 5; with 7 wanted,
	// or none chosen yet, it is 0, the first of the list.
	const ATBM78x_DVBT2_PARAMS *p = &demod->dvbt2_params;
	int i;

	// With fewer than two PLPs there is nothing to choose, and without locked parameters the list
	// cannot be relied on, so the PLP the chip itself reports as active is taken.
	if (p->u8DataPlpNumber < 2 || !params_locked)
		return p->u8ActivePlpId;
	for (i = 0; i < p->u8DataPlpNumber; i++)
		if (p->u8DataPlpIdArray[i] == demod->cur_plp_id)
			return p->u8DataPlpIdArray[i];
	return p->u8DataPlpIdArray[0];
}

static void atbm78x_tune_dvbt2_plp(const char *func, struct atbm78x_demod *demod, bool params_locked)
{
	ATBM78x_STATUS status;
	s32 cfo = 0;
	u8 plp;

	// Comes first because the choice of the PLP below reads the number of PLPs and their ids from
	// this structure.
	status = ATBM78xGetSignalParamsT2(&demod->dvbt2_params);
	if (!atbm78x_step(func, "ATBM78xGetSignalParamsT2", status)) {
		atbm78x_dump_dvbt2(&demod->dvbt2_params);
		demod->modulation =
			atbm78x_terrestrial_modulation(demod->dvbt2_params.Dvbt2Constellation, true);
	}
	// Counterpart of the disable call in atbm78x_tune_terrestrial, which keeps PLP decoding off
	// until the signal parameters have been looked at.
	atbm78x_step(func, "ATBM78xSetDVBT2EnablePLPDecode", ATBM78xSetDVBT2EnablePLPDecode());
	plp = atbm78x_choose_plp(demod, params_locked);
	status = ATBM78xSetPLPForMultiPLPDVBT2(plp);
	if (status)
		pr_err("%s: ATBM78xSetPLPForMultiPLPDVBT2(plp id %d) fail %d\n", func, plp, status);
	if (!atbm78x_step_id(func, demod, "ATBM78xGetDVBT2CFO", ATBM78xGetDVBT2CFO(&cfo)))
		atbm78x_dbg("%s: [id %d] CFO %d\n", func, demod->id, cfo);
	// A signal with several PLPs needs time after the selection before the caller's lock check
	// gives a useful answer.
	if (demod->dvbt2_params.u8DataPlpNumber >= 2)
		ATBM78xSleep(dvbt2_mplp_delay);
}

/*
 * The terrestrial road; the channel lock status. A refused mode set is
 * -EINVAL, a detected standard other than the selected one -EAGAIN.
 */
static int atbm78x_tune_terrestrial(const char *func, struct atbm78x_demod *demod, u8 *channel_lock)
{
	struct dtv_frontend_properties *c = &demod->fe.dtv_property_cache;
	u32 system = demod->delivery_system;
	u8 params_lock = 0, mode = 0;
	ATBM78x_STATUS status;
	s32 cfo = 0;
	int check;

	// The chip layer takes kHz: 8000000 Hz becomes 8000. As on the satellite road, only a refused
	// parameter ends the tune.
	status = ATBM78xSetDVBTxMode(c->bandwidth_hz / 1000);
	if (atbm78x_step(func, "ATBM78xSetDVBTxMode", status) == ATBM78x_BAD_PARAMETER)
		return -EINVAL;
	// Done before the parameter lock check: the PLP choice is set to automatic and decoding stays
	// off until atbm78x_tune_dvbt2_plp has picked a PLP.
	if (system == SYS_DVBT2) {
		atbm78x_step(func, "ATBM78xSetAutoPLPT2", ATBM78xSetAutoPLPT2());
		atbm78x_step(func, "ATBM78xSetDVBT2DisablePLPDecode",
			     ATBM78xSetDVBT2DisablePLPDecode());
	}
	if (!atbm78x_step(func, "ATBM78xDVBTxSignalParamsLockCheck",
			  ATBM78xDVBTxSignalParamsLockCheck(&params_lock)))
		pr_info("%s: DVBT/T2 signal params lock_status %d\n", func, params_lock);
	if (!atbm78x_step(func, "ATBM78xDVBTxModeDetected", ATBM78xDVBTxModeDetected(&mode)))
		pr_info("%s: dvbt_t2_mode %d(2: T, 3: T2)\n", func, mode);
	// A result other than DVBT is recorded as DVB-T2, which includes the case where the detection
	// failed and mode is still 0.
	demod->actual_delivery_system = mode == ATBM78x_DVBTX_MODE_DVBT ? SYS_DVBT : SYS_DVBT2;
	// A mismatch counts only when the signal parameters are locked; before that the detected mode
	// proves nothing. Example: DVB-T2 is selected and mode is 2 with the lock set, so the tune
	// stops here with -EAGAIN.
	if (params_lock && ((system == SYS_DVBT2 && mode != ATBM78x_DVBTX_MODE_DVBT2) ||
			    (system == SYS_DVBT && mode != ATBM78x_DVBTX_MODE_DVBT))) {
		pr_info("%s: delivery_system(%d) != dvbt_t2_mode(%d), skip\n", func, system, mode);
		*channel_lock = 0;
		return -EAGAIN;
	}
	// When DVB-T is selected this branch is taken even without a parameter lock and whatever mode
	// says, so the PLP steps are not run for it.
	if (mode == ATBM78x_DVBTX_MODE_DVBT || system == SYS_DVBT) {
		status = ATBM78xGetSignalParamsT(&demod->dvbt_params);
		if (!atbm78x_step(func, "ATBM78xGetSignalParamsT", status)) {
			atbm78x_dump_dvbt(&demod->dvbt_params);
			demod->modulation = atbm78x_terrestrial_modulation(
				demod->dvbt_params.DvbtConstellation, false);
		}
		if (!atbm78x_step_id(func, demod, "ATBM78xGetDVBTCFO", ATBM78xGetDVBTCFO(&cfo)))
			atbm78x_dbg("%s: [id %d] CFO %d\n", func, demod->id, cfo);
	} else {
		atbm78x_tune_dvbt2_plp(func, demod, params_lock);
	}
	// Without locked parameters the channel checks and their waits are pointless. channel_lock
	// keeps the 0 given by the caller, and the 0 returned lets the caller still read the lock
	// flags.
	if (!params_lock)
		return 0;
	// A second look helps a signal that is slow to lock; the first check that reports a lock ends
	// the loop without a wait.
	for (check = 0; check < 2; check++) {
		if (!atbm78x_step(func, "ATBM78xDVBTxChannelLockCheck",
				  ATBM78xDVBTxChannelLockCheck(channel_lock)))
			pr_info("%s: DVBT/T2 channel_lock_status %d\n", func, *channel_lock);
		if (*channel_lock)
			break;
		ATBM78xSleep(dvbt2_t_delay);
	}
	return 0;
}

static ATBM78x_DVBC_MODE_TYPE atbm78x_cable_mode(enum fe_modulation modulation)
{
	// A modulation without an entry, QAM_AUTO included, lets the chip find the constellation
	// itself.
	switch (modulation) {
	case QAM_16:
		return ATBM78x_DVBC_16QAM;
	case QAM_32:
		return ATBM78x_DVBC_32QAM;
	case QAM_64:
		return ATBM78x_DVBC_64QAM;
	case QAM_128:
		return ATBM78x_DVBC_128QAM;
	case QAM_256:
		return ATBM78x_DVBC_256QAM;
	default:
		return ATBM78x_DVBC_AUTO_QAM;
	}
}

/* The cable road; the channel lock status. A refused mode set is -EINVAL. */
static int atbm78x_tune_cable(const char *func, struct atbm78x_demod *demod, u8 *channel_lock)
{
	struct dtv_frontend_properties *c = &demod->fe.dtv_property_cache;
	ATBM78x_DVBC_MODE_TYPE mode = atbm78x_cable_mode(c->modulation);
	ATBM78x_STATUS status;
	s32 cfo = 0, snr = 0;
	u32 rate = 0;
	u8 qam = 0, sqi = 0;

	/* The requested rate (kBd) is what the cable core is set for; 0 keeps the last one. */
	if (c->symbol_rate)
		demod->chip.gstATBM78xDvbConfig.DvbCTunerInput.u32SymbolRateK = c->symbol_rate / 1000;
	// The symbol rate must be in the configuration before this call, since the cable core is set
	// up from it here; only mode is passed as an argument.
	status = ATBM78xSetDVBCMode(mode);
	if (atbm78x_step(func, "ATBM78xSetDVBCMode", status) == ATBM78x_BAD_PARAMETER)
		return -EINVAL;
	if (!atbm78x_step(func, "ATBM78xDVBCChannelLockCheck",
			  ATBM78xDVBCChannelLockCheck(channel_lock)))
		pr_info("%s: DVBC channel_lock_status %d\n", func, *channel_lock);
	if (!atbm78x_step_id(func, demod, "ATBM78xGetDVBCCarrierOffset",
			     ATBM78xGetDVBCCarrierOffset(&cfo)))
		atbm78x_dbg("%s: [id %d] CFO %d\n", func, demod->id, cfo);
	if (*channel_lock) {
		// Only an automatic search has to ask the chip what it found. With a fixed modulation a
		// lock confirms the requested one, which is then stored as it is.
		if (mode == ATBM78x_DVBC_AUTO_QAM) {
			if (!atbm78x_step(func, "ATBM78xGetDVBCQAM", ATBM78xGetDVBCQAM(&qam)))
				atbm78x_dbg("%s: ATBM78xGetDVBCQAM %d\n", func, qam);
			// The conversion relies on both enums listing 16, 32, 64, 128 and 256QAM in this order
			// without gaps: ATBM78x_DVBC_64QAM lies two above the 16QAM value and gives QAM_16 +
			// 2, which is QAM_64. A number outside the range leaves the stored modulation alone.
			if (qam >= ATBM78x_DVBC_16QAM && qam <= ATBM78x_DVBC_256QAM)
				demod->modulation = (enum fe_modulation)(qam - ATBM78x_DVBC_16QAM + QAM_16);
		} else {
			demod->modulation = c->modulation;
		}
		// A requested rate is stored in symbols per second as it came. Otherwise the measured one
		// is used, which the chip gives in kBd: 6875 becomes 6875000.
		if (c->symbol_rate) {
			demod->symbol_rate = c->symbol_rate;
		} else if (!atbm78x_step(func, "ATBM78xGetDVBCSymbolRate",
					 ATBM78xGetDVBCSymbolRate(&rate))) {
			atbm78x_dbg("%s: ATBM78xGetDVBCSymbolRate %d\n", func, rate);
			demod->symbol_rate = rate * 1000;
		}
	}
	// SNR and quality are read for the debug line only and have no influence on the result. The
	// SNR is in tenths of a dB, so 325 means 32.5 dB.
	atbm78x_step(func, "ATBM78xGetDVBCSNR", ATBM78xGetDVBCSNR(&snr));
	atbm78x_step(func, "ATBM78xGetDVBCSignalQuality", ATBM78xGetDVBCSignalQuality(&sqi));
	atbm78x_dbg("%s: [id %d] SYS[%d] snr %d X10 dB, SQI %d%%\n", func, demod->id,
		    demod->delivery_system, snr, sqi);
	return 0;
}

/* FEC, then TS lock into one flag; logs both. */
static u8 atbm78x_lock_flags(struct atbm78x_demod *demod, const char *func)
{
	u32 frequency = demod->fe.dtv_property_cache.frequency;
	u8 lock = 0;

	// Both reads use the same variable. The FEC lock is only logged, and the value returned is
	// what the variable holds after the TS read.
	atbm78x_step_id(func, demod, "ATBM78xFECLockFlag", ATBM78xFECLockFlag(&lock));
	pr_info("%s: [id %d] FEC lock_status %d(%s)\n", func, demod->id, lock,
		lock ? "locked" : "unlocked");
	atbm78x_step_id(func, demod, "ATBM78xTSLockFlag", ATBM78xTSLockFlag(&lock));
	pr_info("%s: [id %d] delivery_system %d[%d] TS lock_status %d(%s)\n", func, demod->id,
		demod->delivery_system, frequency, lock, lock ? "locked" : "unlocked");
	return lock;
}

static int ATBM78x_set_frontend(struct dvb_frontend *fe)
{
	struct dtv_frontend_properties *c = &fe->dtv_property_cache;
	struct atbm78x_demod *demod = atbm78x_lock(fe);
	// The road is chosen by the system set through the property and not by the delivery_system in
	// the cache, which is merely logged.
	u32 system = demod->delivery_system;
	u8 channel_lock = 0, ts_lock = 0;
	int ret = 0;

	pr_info("%s: [id %d] delivery_system %d,frequency %d,symbol_rate %d,bandwidth_hz %d,modulation %d\n",
		__func__, demod->id, c->delivery_system, c->frequency, c->symbol_rate,
		c->bandwidth_hz, c->modulation);
	// Channels of one DVB-T2 multiplex share frequency and bandwidth and differ in the PLP, which
	// atbm78x_set_plp changes on its own. Leaving the tuner alone here keeps the lock. Other
	// standards take the full tune even for an unchanged channel.
	if (system == SYS_DVBT2 && c->frequency == demod->cur_frequency &&
	    c->bandwidth_hz == demod->cur_bandwidth && !dvbt2_mplp_retune) {
		pr_info("same frequency/bandwidth and mplp tune, will not retune, lock check\n");
		if (!atbm78x_step(__func__, "ATBM78xDVBTxChannelLockCheck",
				  ATBM78xDVBTxChannelLockCheck(&channel_lock)))
			pr_info("%s: DVBT2 channel_lock_status %d\n", __func__, channel_lock);
	} else {
		// The tuner must be on the new channel before the road starts, as the road begins by
		// setting the mode and checking for a lock.
		atbm78x_tune_tuner(__func__, fe);
		if (atbm78x_is_satellite(system))
			ret = atbm78x_tune_satellite(__func__, demod, &channel_lock);
		else if (atbm78x_is_terrestrial(system))
			ret = atbm78x_tune_terrestrial(__func__, demod, &channel_lock);
		else if (atbm78x_is_cable(system))
			ret = atbm78x_tune_cable(__func__, demod, &channel_lock);
		else
			ret = -EINVAL;
	}
	// A detected standard other than the selected one is reported as a plain failure. The channel
	// is not remembered, so the next request for it tunes again.
	if (ret == -EAGAIN) {
		ret = -1;
	} else if (!ret) {
		// The flags are read after the road has finished, as a stream may start after the channel
		// check. Either lock is enough for success.
		ts_lock = atbm78x_lock_flags(demod, __func__);
		// Set even without a lock: from now on atbm78x_set_plp writes a new PLP to the chip at
		// once and no longer just remembers it.
		demod->tuned = true;
		demod->cur_frequency = c->frequency;
		demod->cur_bandwidth = c->bandwidth_hz;
		ret = (ts_lock || channel_lock) ? 0 : -1;
	}
	atbm78x_unlock(demod);
	return ret;
}

static int ATBM78x_read_status(struct dvb_frontend *fe, enum fe_status *status);

static int ATBM78x_tune(struct dvb_frontend *fe, bool re_tune, unsigned int mode_flags,
			unsigned int *delay, enum fe_status *status)
{
	struct atbm78x_demod *demod = fe->demodulator_priv;
	int ret;

	// A blind scan moves the tuner itself, so no tune or status poll may interfere with it. The
	// two values are read without the mutex, and status and delay stay as the caller left them.
	if (demod->blind_scan || demod->delivery_system == SYS_UNDEFINED)
		return 0;
	if (re_tune) {
		// A failed tune is passed on twice, as FE_TIMEDOUT in status and as the return value. The
		// next call is asked for after 750 ms, against 83 ms for an ordinary status poll.
		ret = ATBM78x_set_frontend(fe);
		*status = ret == 0 ? (FE_HAS_SIGNAL | FE_HAS_CARRIER | FE_HAS_VITERBI | FE_HAS_SYNC |
				      FE_HAS_LOCK)
				   : FE_TIMEDOUT;
		*delay = msecs_to_jiffies(750);
		return ret;
	}
	ret = ATBM78x_read_status(fe, status);
	*delay = msecs_to_jiffies(83);
	return ret;
}

static enum dvbfe_algo ATBM78x_get_frontend_algo(struct dvb_frontend *fe)
{
	// With the hardware algorithm the DVB core calls the tune operation from its frontend thread
	// and does no frequency zigzag of its own.
	return DVBFE_ALGO_HW;
}

static int ATBM78x_get_tune_settings(struct dvb_frontend *fe,
				     struct dvb_frontend_tune_settings *settings)
{
	struct atbm78x_demod *demod = fe->demodulator_priv;

	// A step size and drift of 0 leave no room for software stepping around the requested
	// frequency.
	settings->min_delay_ms = 300;
	settings->step_size = 0;
	settings->max_drift = 0;
	atbm78x_dbg("%s: delivery_system %d, min_delay_ms %d, step_size %d, max_drift %d", __func__,
		    demod->delivery_system, settings->min_delay_ms, settings->step_size,
		    settings->max_drift);
	return 0;
}

static int ATBM78x_get_frontend(struct dvb_frontend *fe, struct dtv_frontend_properties *p)
{
	const struct dtv_frontend_properties *c = &fe->dtv_property_cache;
	struct atbm78x_demod *demod = atbm78x_lock(fe);
	u32 system = demod->delivery_system;

	// During a blind scan the caller gets the scan's latest find in place of a tuned channel. The
	// end of a scan shows as symbol rate 0 with 100 in the frequency field.
	if (atbm78x_is_satellite(system) && demod->blind_scan) {
		p->frequency = demod->bs_find_freq;
		p->symbol_rate = demod->bs_find_sr;
		p->delivery_system = system;
	} else if (atbm78x_is_satellite(system) || atbm78x_is_terrestrial(system) ||
		   atbm78x_is_cable(system)) {
		// The frequency is the requested one. The cable symbol rate comes from the last lock, so a
		// request with rate 0 still reads back the measured rate. With no system selected p is
		// left unchanged.
		p->frequency = c->frequency;
		if (atbm78x_is_satellite(system))
			p->symbol_rate = c->symbol_rate;
		else if (atbm78x_is_cable(system))
			p->symbol_rate = demod->symbol_rate;
		p->delivery_system = system;
		p->modulation = demod->modulation;
	}
	atbm78x_dbg("%s: [id %d] delivery_system %d, frequency %d, symbol_rate %d, modulation %d",
		    __func__, demod->id, p->delivery_system, p->frequency, p->symbol_rate,
		    p->modulation);
	atbm78x_unlock(demod);
	return 0;
}

/* Cable PER optimisation on every 6th consecutive locked poll of a fixed channel. */
static void atbm78x_cable_poll(const char *func, struct atbm78x_demod *demod, bool locked)
{
	const struct dtv_frontend_properties *c = &demod->fe.dtv_property_cache;

	// The count must consist of consecutive locked polls, so a lost lock, another standard, or a
	// channel with automatic rate or modulation starts it again at 0.
	if (!locked || !atbm78x_is_cable(demod->delivery_system) || !c->symbol_rate ||
	    c->modulation == QAM_AUTO) {
		demod->dvbc_tune_cnt = 0;
		return;
	}
	// The counter goes 0, 2, 4, 6, 8, 10 over five polls. The sixth finds 10, runs the
	// optimisation and starts again from 0.
	if (demod->dvbc_tune_cnt < 10) {
		demod->dvbc_tune_cnt += 2;
		return;
	}
	atbm78x_step_id(func, demod, "ATBM78xDVBCPerOptProcess", ATBM78xDVBCPerOptProcess());
	atbm78x_dbg("%s: [id %d] dvbc_tune_cnt %d\n", func, demod->id, demod->dvbc_tune_cnt);
	demod->dvbc_tune_cnt = 0;
}

static void atbm78x_dump(void);

static int ATBM78x_read_status(struct dvb_frontend *fe, enum fe_status *status)
{
	struct atbm78x_demod *demod;
	ATBM78x_STATUS st;
	s32 snr = 0;
	u8 sqi = 0, lock = 0;
	int ret;

	// A call without a frontend is the request for the dump of the attached demodulators; status
	// is not written then.
	if (!fe) {
		atbm78x_dump();
		return 0;
	}
	demod = atbm78x_lock(fe);
	ret = atbm78x_ready(demod, __func__);
	// A chip that is not ready leaves status untouched, so a caller needs a start value of its
	// own, as atbm78x_dump has.
	if (ret)
		goto out;
	ATBM78xGetDVBCSNR(&snr);
	ATBM78xGetDVBCSignalQuality(&sqi);
	atbm78x_dbg("%s: [id %d] SYS[%d] snr %d X10 dB, SQI %d%%\n", __func__, demod->id,
		    demod->delivery_system, snr, sqi);
	atbm78x_step_id(__func__, demod, "ATBM78xFECLockFlag", ATBM78xFECLockFlag(&lock));
	atbm78x_dbg("%s: [id %d] FEC lock_status %d(%s)\n", __func__, demod->id, lock,
		    lock ? "locked" : "unlocked");
	// The TS lock alone decides the reported status; the FEC lock read before it goes into the
	// debug line.
	st = ATBM78xTSLockFlag(&lock);
	if (st)
		pr_err("%s: [id %d] SYS[%d] ATBM78xTSLockFlag fail %d\n", __func__, demod->id,
		       demod->delivery_system, st);
	atbm78x_dbg("%s: [id %d] SYS[%d] TS lock_status %d(%s)\n", __func__, demod->id,
		    demod->delivery_system, lock, lock ? "locked" : "unlocked");
	*status = lock ? (FE_HAS_SIGNAL | FE_HAS_CARRIER | FE_HAS_VITERBI | FE_HAS_SYNC | FE_HAS_LOCK)
		       : FE_TIMEDOUT;
	// Runs with the mutex still held, because the optimisation talks to the chip.
	atbm78x_cable_poll(__func__, demod, lock);
out:
	atbm78x_unlock(demod);
	return ret;
}

/*
 * Takes the device mutex for a quality read of fe: 0 when the chip can serve
 * one, -ECANCELED when it is not ready, -EINVAL for a system outside the
 * three groups.
 */
static int atbm78x_lock_quality(struct dvb_frontend *fe, const char *func,
				struct atbm78x_demod **demod)
{
	// The mutex is held on return whatever the result, so callers have to unlock on the error path
	// too; their out label does this.
	u32 system;
	int ret;

	*demod = atbm78x_lock(fe);
	ret = atbm78x_ready(*demod, func);
	if (ret)
		return ret;
	system = (*demod)->delivery_system;
	if (atbm78x_is_satellite(system) || atbm78x_is_terrestrial(system) ||
	    atbm78x_is_cable(system))
		return 0;
	return -EINVAL;
}

static void atbm78x_quality_error(const char *func, const struct atbm78x_demod *demod,
				  ATBM78x_STATUS status)
{
	if (status)
		pr_err("%s: [id %d] error %d\n", func, demod->id, status);
}

static int ATBM78x_read_ber(struct dvb_frontend *fe, u32 *ber)
{
	struct atbm78x_demod *demod;
	u32 system, value = 0, per = 0, per_num = 0;
	ATBM78x_STATUS status = 0;
	int ret;

	ret = atbm78x_lock_quality(fe, __func__, &demod);
	if (ret)
		goto out;
	system = demod->delivery_system;
	if (atbm78x_is_satellite(system)) {
		// Each standard has its own counters. The packet error values are read for the debug line,
		// and only the bit error value goes to the caller.
		ATBM78xGetDVBSxBER(&value);
		status = ATBM78xGetDVBSxPER(&per);
	} else if (atbm78x_is_terrestrial(system)) {
		ATBM78xGetDVBTxBER(&value);
		ATBM78xGetDVBTxPER(&per);
		status = ATBM78xGetDVBTxPENum(&per_num);
	} else {
		ATBM78xGetDVBCBER(&value);
		ATBM78xGetDVBCPER(&per);
		status = ATBM78xGetDVBCPENum(&per_num);
	}
	// A failed read is logged but does not fail the operation: the value, 0 from its
	// initialisation unless the chip layer wrote one, is still handed out. When the chip is not
	// ready, ber is not written.
	atbm78x_quality_error(__func__, demod, status);
	atbm78x_dbg("%s: [id %d] SYS[%d] [ber %d x10E9] [per %d x10E9] [per num %d]\n", __func__,
		    demod->id, system, value, per, per_num);
	*ber = value;
out:
	atbm78x_unlock(demod);
	return ret;
}

static int ATBM78x_read_signal_strength(struct dvb_frontend *fe, u16 *strength)
{
	struct atbm78x_demod *demod;
	ATBM78x_STATUS status;
	s16 dbm = 0;
	u32 system;
	u8 ssi = 0;
	int ret;

	ret = atbm78x_lock_quality(fe, __func__, &demod);
	if (ret)
		goto out;
	system = demod->delivery_system;
	// The level comes from the tuner, so the gate is open only around that one read. Without a
	// get_strength callback the level stays 0.
	ATBM78xTunerI2CViaDemodOn();
	if (fe->ops.tuner_ops.get_strength)
		fe->ops.tuner_ops.get_strength(fe, &dbm);
	status = ATBM78xTunerI2CViaDemodOff();
	// Only the terrestrial strength index is calculated from the tuner's level; for the other
	// standards the debug line shows an index of 0.
	if (atbm78x_is_terrestrial(system))
		status = ATBM78xGetDVBTxSignalStrength(&ssi, (s8)dbm);
	// The caller receives the level in dBm in an unsigned field, as two's complement: -60 dBm
	// reads as 65476 and has to be taken as a signed 16-bit number.
	atbm78x_quality_error(__func__, demod, status);
	atbm78x_dbg("%s: [id %d] SYS[%d] strength %d dBm, SSI %d%%\n", __func__, demod->id, system,
		    dbm, ssi);
	*strength = (u16)dbm;
out:
	atbm78x_unlock(demod);
	return ret;
}

static int ATBM78x_read_snr(struct dvb_frontend *fe, u16 *snr)
{
	struct atbm78x_demod *demod;
	u32 system, t_snr = 0;
	ATBM78x_STATUS status;
	// The SNR in tenths of a dB serves the debug line only. What the caller gets in snr is the
	// signal quality in percent, or 0 when one of the two reads failed.
	s32 value = 0;
	u8 sqi = 0;
	int ret;

	ret = atbm78x_lock_quality(fe, __func__, &demod);
	if (ret)
		goto out;
	system = demod->delivery_system;
	if (atbm78x_is_satellite(system)) {
		status = ATBM78xGetDVBSxSNR(&value);
		status |= ATBM78xGetDVBSxSignalQuality(&sqi);
	} else if (atbm78x_is_terrestrial(system)) {
		status = ATBM78xGetDVBTxSNR(&t_snr);
		status |= ATBM78xDVBTxSignalQuality(&sqi);
		// The terrestrial read delivers an unsigned value; it is converted so that one debug line
		// serves the three groups.
		value = (s32)t_snr;
	} else {
		status = ATBM78xGetDVBCSNR(&value);
		status |= ATBM78xGetDVBCSignalQuality(&sqi);
	}
	atbm78x_quality_error(__func__, demod, status);
	atbm78x_dbg("%s: [id %d] SYS[%d] snr %d X10 dB, SQI %d%%\n", __func__, demod->id, system,
		    value, sqi);
	*snr = status ? 0 : sqi;
out:
	atbm78x_unlock(demod);
	return ret;
}

static int ATBM78x_read_ucblocks(struct dvb_frontend *fe, u32 *ucblocks)
{
	*ucblocks = 0;
	// Uncorrected blocks are not counted here, so callers get 0 with success and no chip access.
	return 0;
}

static int ATBM78x_i2c_gate_ctrl(struct dvb_frontend *fe, int enable)
{
	// Takes the mutex itself. Code running inside another operation, such as a tuner callback
	// during a tune, must not call this, because the mutex is already held there; those paths open
	// the gate directly.
	struct atbm78x_demod *demod = atbm78x_lock(fe);
	ATBM78x_STATUS status;

	if (enable)
		status = atbm78x_step(__func__, "ATBM78xTunerI2CViaDemodOn",
				      ATBM78xTunerI2CViaDemodOn());
	else
		status = atbm78x_step(__func__, "ATBM78xTunerI2CViaDemodOff",
				      ATBM78xTunerI2CViaDemodOff());
	atbm78x_unlock(demod);
	return status;
}

static int ATBM78x_init(struct dvb_frontend *fe)
{
	struct atbm78x_demod *demod = atbm78x_lock(fe);
	ATBM78x_STATUS status;
	int ret = 0;

	// A chip that is already set up keeps its running standard and channel; only a failed attach
	// or a sleep makes this call do work.
	if (demod->inited)
		goto out;
	// The reset line must be released before the chip can answer on the bus. A sibling on the same
	// line may have done this already, and then another pulse would reset that one as well.
	if (!demod->reseted) {
		if (atbm78x_shared_reset(demod))
			demod->reseted = true;
		else if (ATBM78x_hardware_reset(demod) == 0)
			demod->reseted = true;
	}
	if (demod->suspended) {
		// A failed wake-up is logged only; the full initialisation that follows decides whether
		// the chip is usable.
		status = ATBM78xStandByWakeUp();
		if (status)
			pr_err("%s: [id %d] ATBM783xStandByWakeUp fail %d\n", __func__, demod->id,
			       status);
		demod->suspended = false;
	}
	ret = ATBM78x_demod_init(demod);
	if (ret) {
		pr_err("%s: [id %d] ATBM78x_demod_init fail, ret %d\n", __func__, demod->id, ret);
		goto out;
	}
	demod->inited = true;
	demod->suspended = false;
	// The initialisation leaves no standard running, so the recorded one is dropped. Otherwise
	// ATBM78x_enter_mode would take a request for the old system as already fulfilled.
	demod->delivery_system = SYS_UNDEFINED;
	pr_info("%s: [id %d] ok\n", __func__, demod->id);
out:
	atbm78x_unlock(demod);
	return ret;
}

static int ATBM78x_sleep(struct dvb_frontend *fe)
{
	struct atbm78x_demod *demod;

	// Asked before the mutex is requested: the scan's current step then ends at its next check and
	// this call does not have to wait for the whole step.
	atbm78x_ask_scan_end(fe->demodulator_priv);
	demod = atbm78x_lock(fe);
	atbm78x_end_scan(demod);
	// A second sleep finds the LNB off and the reset held already and has nothing to do.
	if (demod->suspended)
		goto out;
	// Comes before the standby, since the LNB supply may hang on the chip's own output pins, which
	// are set through the chip.
	ATBM78x_set_lnb_power(demod, SEC_VOLTAGE_OFF);
	fe->dtv_property_cache.voltage = SEC_VOLTAGE_OFF;
	atbm78x_step_id(__func__, demod, "ATBM78xStandBy", ATBM78xStandBy());
	demod->inited = false;
	demod->suspended = true;
	demod->delivery_system = SYS_UNDEFINED;
	if (demod->reseted) {
		atbm78x_hold_in_reset(demod, __func__);
		// Clearing the flag makes the next init pulse the line again, unless a sibling on the same
		// line is running.
		demod->reseted = false;
	}
	pr_info("%s: [id %d] ok\n", __func__, demod->id);
out:
	atbm78x_unlock(demod);
	return 0;
}

static void ATBM78x_release(struct dvb_frontend *fe)
{
	struct atbm78x_demod *demod;

	// Same order as in sleep: ask the scan to end, take the mutex, then join the thread, so that
	// no thread uses the chip once it is back in reset.
	atbm78x_ask_scan_end(fe->demodulator_priv);
	demod = atbm78x_lock(fe);
	atbm78x_end_scan(demod);

	// The flag is cleared only if the line could really be driven. The demodulator keeps its slot
	// and its place in the list.
	if (demod->reseted && atbm78x_hold_in_reset(demod, __func__))
		demod->reseted = false;
	atbm78x_unlock(demod);
	pr_info("%s: [id %d] ok\n", __func__, demod->id);
}

static void atbm78x_dump_tuner(const char *name, const struct tuner_config *t, const char *end)
{
	pr_info("%s code: 0x%x, id: %d, i2c_addr: 0x%x, i2c_id: %d, xtal: %d; xtal_cap: %d, xtal_mode: %d, lt_out: %d%s",
		name, t->code, t->id, t->i2c_addr, t->i2c_id, t->xtal, t->xtal_cap, t->xtal_mode,
		t->lt_out, end);
}

/* The carrier offset of the selected system, under the mutex, for the dump. */
static void atbm78x_dump_cfo(struct atbm78x_demod *demod)
{
	ATBM78x_STATUS status;
	s32 cfo = 0;
	u32 system;

	// Takes the mutex itself, so the dump must call it without holding it.
	atbm78x_lock(&demod->fe);
	system = demod->delivery_system;
	if (atbm78x_is_cable(system))
		status = ATBM78xGetDVBCCarrierOffset(&cfo);
	else if (system == SYS_DVBT)
		status = ATBM78xGetDVBTCFO(&cfo);
	else if (atbm78x_is_satellite(system))
		status = ATBM78xGetDVBSxLockedCFO(&cfo);
	else if (system == SYS_DVBT2)
		status = ATBM78xGetDVBT2CFO(&cfo);
	else
		goto out;
	if (status)
		pr_info("%s: [id %d] get CFO fail %d\n", "ATBM78x_read_CFO", demod->id, status);
	else
		pr_info("%s: [id %d] CFO KHz %d\n", "ATBM78x_read_CFO", demod->id, cfo);
out:
	atbm78x_unlock(demod);
}

/* The status dump of every attached demodulator (read_status without a frontend). */
static void atbm78x_dump(void)
{
	// The pointers are collected under the mutex and used after it is released, because the read
	// operations called below take the mutex themselves. They stay valid since the slots are
	// static.
	struct atbm78x_demod *demods[MAX_DEMOD_NUM], *demod;
	int i, n = 0;

	mutex_lock(&atbm78x_dev.mutex);
	list_for_each_entry(demod, &atbm78x_dev.demod_list, list)
		if (n < MAX_DEMOD_NUM)
			demods[n++] = demod;
	mutex_unlock(&atbm78x_dev.mutex);

	for (i = 0; i < n; i++) {
		struct dvb_frontend *fe = &demods[i]->fe;
		const struct demod_config *cfg = &demods[i]->config;
		const struct dtv_frontend_properties *c = &fe->dtv_property_cache;
		// ATBM78x_read_status does not write status when the chip is not ready, so this start
		// value makes such a demodulator appear as unlocked.
		enum fe_status status = FE_TIMEDOUT;
		u16 strength = 0, snr = 0;

		pr_info("The demod type %d, code 0x%x:\n", cfg->id, cfg->code);
		pr_info("reset pin: %d, dir: %d, value: %d; ant power pin: %d, dir: %d, value: %d\n",
			cfg->reset.pin, cfg->reset.dir, cfg->reset.value, cfg->ant_power.pin,
			cfg->ant_power.dir, cfg->ant_power.value);
		pr_info("ts: %d, ts_out_mode: %d, ts_clk: %d\n", cfg->ts, cfg->ts_out_mode,
			cfg->ts_clk);
		pr_info("Current delivery_system: %d, frequency = %d, symbol_rate = %d, bw = %d, modulation = %d\n",
			c->delivery_system, c->frequency, c->symbol_rate, c->bandwidth_hz,
			c->modulation);
		pr_info("Satellite voltage: %d, sectone: %d\n", c->voltage, c->sectone);
		ATBM78x_read_status(fe, &status);
		atbm78x_dump_cfo(demods[i]);
		pr_info("Lock Status: %s\n", status == FE_TIMEDOUT ? "Unlocked" : "Locked");
		ATBM78x_read_signal_strength(fe, &strength);
		ATBM78x_read_snr(fe, &snr);
		pr_info("i2c_addr: 0x%x.\n", cfg->i2c_addr);
		atbm78x_dump_tuner("tuner0", &cfg->tuner0, "\n");
		atbm78x_dump_tuner("tuner1", &cfg->tuner1, ".\n");
	}
	pr_info("demod SDK version: %d.%d\n", u8ATBM78xSoftwareSEVersion, u8ATBM78xSoftwareVersion);
	pr_info("TVN tuner release version: %s (%s %s)\n", ATBM78X_DRIVER_VERSION, TVN_BUILD_DATE,
		TVN_BUILD_TIME);
}

/*
 * Readiness gate of set_voltage, set_tone and the master command: 1 to go on
 * (a satellite system), else the result (-ECANCELED not ready, 0 elsewhere).
 */
static int atbm78x_satellite_gate(const struct atbm78x_demod *demod, const char *func)
{
	if (atbm78x_ready(demod, func))
		return -ECANCELED;
	if (atbm78x_is_satellite(demod->delivery_system))
		return 1;
	pr_info("%s: [id %d] not in dvbs delsys(%d)\n", func, demod->id, demod->delivery_system);
	return 0;
}

/* set_voltage with the device mutex held (the scan thread's call). */
static int atbm78x_set_voltage_locked(struct atbm78x_demod *demod, enum fe_sec_voltage voltage,
				      const char *func)
{
	// func is the name of the operation the call stands for, so that lines logged for the scan
	// thread look like those of the public operation.
	int ret = atbm78x_satellite_gate(demod, func);

	if (ret == 1) {
		ATBM78x_set_lnb_power(demod, voltage);
		// The cache follows the pins only after the gate has passed; a refused request leaves the
		// recorded voltage as it was.
		demod->fe.dtv_property_cache.voltage = voltage;
		ret = 0;
		atbm78x_dbg("%s: [id %d] voltage %d, ret %d\n", func, demod->id, voltage, ret);
	}
	return ret;
}

static int ATBM78x_set_voltage(struct dvb_frontend *fe, enum fe_sec_voltage voltage)
{
	struct atbm78x_demod *demod = atbm78x_lock(fe);
	int ret = atbm78x_set_voltage_locked(demod, voltage, __func__);

	atbm78x_unlock(demod);
	return ret;
}

static int ATBM78x_set_tone(struct dvb_frontend *fe, enum fe_sec_tone_mode tone)
{
	struct atbm78x_demod *demod = atbm78x_lock(fe);
	int ret = atbm78x_satellite_gate(demod, __func__);

	if (ret == 1) {
		// SEC_TONE_ON is converted explicitly because its numeric value in the DVB API is 0, the
		// opposite of what the chip call expects.
		ret = ATBM78xSetContinuousTone(tone == SEC_TONE_ON ? 1 : 0);
		// The master command reads this field to decide whether the tone has to be interrupted and
		// restored around a message.
		fe->dtv_property_cache.sectone = tone;
		atbm78x_dbg("%s: [id %d] tone %d, ret %d\n", __func__, demod->id, tone, ret);
	}
	atbm78x_unlock(demod);
	return ret;
}

static int ATBM78x_diseqc_send_burst(struct dvb_frontend *fe, enum fe_sec_mini_cmd minicmd)
{
	struct atbm78x_demod *demod = atbm78x_lock(fe);
	int ret = atbm78x_ready(demod, __func__);

	if (!ret) {
		// Burst A is 0 in the DVB API and is sent as 0; burst B is sent as 1.
		ret = ATBM78xSendToneBurst(minicmd ? 1 : 0);
		atbm78x_dbg("%s: minicmd %d, ret %d\n", __func__, minicmd, ret);
	}
	atbm78x_unlock(demod);
	return ret;
}

static int ATBM78x_diseqc_reset_overload(struct dvb_frontend *fe)
{
	atbm78x_dbg("%s\n", __func__);
	return 0;
}

static int ATBM78x_enable_high_lnb_voltage(struct dvb_frontend *fe, long arg)
{
	return 0;
}

static int ATBM78x_diseqc_recv_slave_reply(struct dvb_frontend *fe,
					   struct dvb_diseqc_slave_reply *reply)
{
	struct atbm78x_demod *demod = fe->demodulator_priv;
	int ret, i;

	// Checked before the mutex is taken, so this error path has nothing to unlock.
	if (!reply) {
		pr_err("%s: [id %d] reply NULL\n", __func__, demod->id);
		return -EFAULT;
	}
	demod = atbm78x_lock(fe);
	ret = atbm78x_ready(demod, __func__);
	if (!ret) {
		reply->msg_len = 0;
		// Copies the bytes stored by the last command that asked for a reply. The loop is bounded
		// by the stored length and by the size of the caller's message array; msg_len ends as the
		// number of bytes really copied.
		for (i = 0; i < demod->diseqc_len && i < sizeof(reply->msg); i++) {
			reply->msg[i] = demod->diseqc_reply[i];
			reply->msg_len++;
			atbm78x_dbg("%s: data[%d]: 0x%02X", __func__, i, reply->msg[i]);
		}
		atbm78x_dbg("%s: [id %d] reply length %d, msg_len %d\n", __func__, demod->id,
			    demod->diseqc_len, reply->msg_len);
	}
	atbm78x_unlock(demod);
	return ret;
}

/* EN 50607 commands, and the EN 50494 ones (E0, address 00/10/11, 5A/5B). */
static bool atbm78x_single_cable_command(const u8 *m)
{
	// Example: E0 10 5A is a single-cable command and is sent with the 18 V sequence, while E0 10
	// 38, an ordinary switch command, goes out as normal DiSEqC.
	if (m[0] == 0x70 || m[0] == 0x71 || (m[0] >= 0x7a && m[0] <= 0x7e))
		return true;
	return m[0] == 0xe0 && (m[1] == 0x00 || m[1] == 0x10 || m[1] == 0x11) &&
	       (m[2] == 0x5a || m[2] == 0x5b);
}

/*
 * A single-cable command goes out at 18 V whatever the cache says: the LNB is
 * left at 13 V after each one while the cache keeps its value, so a test of
 * the cache would send the next command at 13 V.
 */
static int atbm78x_send_single_cable(struct atbm78x_demod *demod, struct dvb_diseqc_master_cmd *cmd)
{
	int ret;

	// The supply is raised first and given 4 to 5 ms to settle before the first bit. After the
	// message the level is held for another 2 to 3 ms before it drops to 13 V, which frees the
	// cable for other receivers.
	ATBM78x_set_lnb_power(demod, SEC_VOLTAGE_18);
	usleep_range(4000, 5000);
	// Commands 7A to 7E are the ones with an answer from the LNB; their reply and its length are
	// kept for ATBM78x_diseqc_recv_slave_reply.
	if (cmd->msg[0] >= 0x7a && cmd->msg[0] <= 0x7e)
		ret = ATBM78xSendDiseqcForUnicableBiDir(cmd->msg, cmd->msg_len, demod->diseqc_reply,
							&demod->diseqc_len);
	else
		ret = ATBM78xSendDiseqcForUnicable(cmd->msg, cmd->msg_len);
	usleep_range(2000, 3000);
	ATBM78x_set_lnb_power(demod, SEC_VOLTAGE_13);
	return ret;
}

/* The master command with the device mutex held (also the scan's single-cable hook). */
static int atbm78x_send_master_cmd_locked(struct dvb_frontend *fe, struct dvb_diseqc_master_cmd *cmd)
{
	struct atbm78x_demod *demod = fe->demodulator_priv;
	// Remembered before sending, so the tone is switched back on only if it was on before.
	bool tone = fe->dtv_property_cache.sectone == SEC_TONE_ON;
	static const char func[] = "ATBM78x_diseqc_send_master_cmd";
	int ret, st, i;

	lockdep_assert_held(&demod->priv->mutex);
	ret = atbm78x_satellite_gate(demod, func);
	if (ret != 1)
		return ret;
	// The length comes from the caller and is checked before the message is read or handed on,
	// since the array has a fixed size.
	if (cmd->msg_len > sizeof(cmd->msg)) {
		pr_err("%s: [id %d] DiSEqC message of %d bytes refused\n", func, demod->id,
		       cmd->msg_len);
		return -EINVAL;
	}
	for (i = 0; i < cmd->msg_len; i++)
		atbm78x_dbg("%s: DiSEqC cmd[%d] 0x%02X\n", func, i, cmd->msg[i]);
	// DiSEqC messages use the same 22 kHz carrier as the continuous tone, so the tone has to be
	// off, with a quiet gap of at least 15 ms before and after the message.
	if (tone) {
		st = ATBM78xSetContinuousTone(0);
		if (st)
			pr_err("%s: ATBM78xSetContinuousTone 0 fail %d\n", func, st);
		usleep_range(15000, 16000);
	}
	if (atbm78x_single_cable_command(cmd->msg)) {
		ret = atbm78x_send_single_cable(demod, cmd);
	} else if (cmd->msg[0] == 0xe2 || cmd->msg[0] == 0xe3) {
		demod->diseqc_len = 0;
		ret = ATBM78xSendDiseqcWithReply(cmd->msg, cmd->msg_len, demod->diseqc_reply,
						 &demod->diseqc_len);
	} else {
		ret = ATBM78xSendDiseqc(cmd->msg, cmd->msg_len);
	}
	if (tone) {
		usleep_range(15000, 16000);
		st = ATBM78xSetContinuousTone(1);
		// A tone that cannot be restored is reported even when the message itself went out,
		// because the receiver would stay on the wrong band.
		if (st) {
			pr_err("%s: ATBM78xSetContinuousTone 1 fail %d\n", func, st);
			ret = st;
		}
	}
	atbm78x_dbg("%s: [id %d] ret %d\n", func, demod->id, ret);
	return ret;
}

static int ATBM78x_diseqc_send_master_cmd(struct dvb_frontend *fe, struct dvb_diseqc_master_cmd *cmd)
{
	struct atbm78x_demod *demod = atbm78x_lock(fe);
	int ret = atbm78x_send_master_cmd_locked(fe, cmd);

	atbm78x_unlock(demod);
	return ret;
}

/*
 * Antenna power (property 61). A pin shared with the other demodulator stays
 * on while that one still wants it.
 */
static int ATBM78x_set_ant_voltage(struct dvb_frontend *fe, bool on)
{
	struct atbm78x_demod *demod = fe->demodulator_priv, *other;
	const struct gpio_config *ant = &demod->config.ant_power;
	int i;

	lockdep_assert_held(&demod->priv->mutex);
	if (!atbm78x_gpio_valid(ant)) {
		pr_err("%s: [id %d] ant power gpio is invalid", __func__, demod->id);
		return 0;
	}
	// The wish is recorded before the pins are looked at, so the other demodulator sees it when it
	// wants to switch the shared pin off.
	demod->ant_voltage = on;
	if (on) {
		tvn_gpio_direction_output(ant->pin, ant->value);
		return 0;
	}
	// Example: both demodulators use the same pin and value, and both are on. The first off is
	// only recorded and leaves the pin on; the second finds no other user and switches it off.
	for (i = 0; i < MAX_DEMOD_NUM; i++) {
		other = &atbm78x_demod_list[i];
		// A slot without demodulator_priv was not attached, so its pin configuration means
		// nothing.
		if (other == demod || !other->fe.demodulator_priv || !other->ant_voltage)
			continue;
		if (other->config.ant_power.pin == ant->pin &&
		    other->config.ant_power.value == ant->value) {
			pr_info("%s: other demod voltage are on, can not off\n", __func__);
			return 0;
		}
	}
	tvn_gpio_direction_output(ant->pin, !ant->value);
	return 0;
}

static int atbm78x_set_plp(struct atbm78x_demod *demod, u32 plp_id)
{
	ATBM78x_STATUS st = 0;

	// Outside DVB-T2 the request is ignored with success and the id is not remembered.
	if (demod->delivery_system != SYS_DVBT2 || plp_id == demod->cur_plp_id)
		return 0;
	demod->cur_plp_id = plp_id;
	pr_info("%s: set plp_id %d\n", __func__, plp_id);
	// Before the first tune the id is only remembered, and atbm78x_choose_plp looks for it once
	// the signal's PLP list is known. After a tune it goes to the chip at once, reduced to its low
	// 8 bits.
	if (demod->tuned) {
		st = ATBM78xSetPLPForMultiPLPDVBT2(plp_id & 0xff);
		if (st)
			pr_err("%s: ATBM78xSetPLPForMultiPLPDVBT2 fail %d\n", __func__, st);
	}
	return st;
}

static int atbm78x_set_single_cable(struct atbm78x_demod *demod, u32 cmd, u32 value)
{
	struct dvbsx_singlecable_parameters *p = &demod->singlecable_param;

	switch (cmd) {
	// These three are accepted without effect, so the caller does not get an unhandled property
	// for them.
	case 107:
	case 108:
	case 109:
		break;
	case 110:
		// Version 0 means no single-cable system. The other fields keep their values and are read
		// by the scan only while the version is non-zero.
		if (p->version && !value)
			pr_info("singlecable ODU_poweroff.\n");
		p->version = value;
		break;
	case 111:
		// The property counts user bands from 0, the stored field from 1: a value of 3 is user
		// band 4.
		p->userband = value + 1;
		break;
	case 112:
		p->frequency = value;
		break;
	case 113:
		p->bank = value;
		break;
	case 114:
		p->uncommitted = value;
		break;
	case 115:
		p->committed = value;
		break;
	default:
		return ATBM78X_PROP_NOT_HANDLED;
	}
	return 0;
}

/* --- Satellite blind scan ------------------------------------------------------
 *
 * Locking rule: the scan thread takes the device mutex for each step (one
 * symbol scan at a tuner step, one candidate check) and releases it between
 * steps, so other callers wait at most one step. Its set_voltage and its
 * single-cable hook are the operations' bodies that run with the mutex held.
 * A stop clears the scan's running state before it waits for the mutex (the
 * step in progress ends at its next check), then, under the mutex, clears
 * blind_scan and joins the thread with the mutex released. The thread handle
 * holds a reference from creation to the join, and a start refuses (-EBUSY)
 * while any demodulator's handle is set and not yet reaped.
 */

/* Asks this demodulator's running scan to end; no mutex needed. */
static void atbm78x_ask_scan_end(struct atbm78x_demod *demod)
{
	// The scan parameters are global, so the owner is compared first; otherwise one frontend would
	// stop the scan of another.
	if (READ_ONCE(gATBM78xDvbSxScanParams.data) == demod)
		ATBM78xDvbSxBlindScanStop();
}

/*
 * Joins the scan thread. Called with the device mutex held; releases it while
 * it waits, so the thread can finish its step, and takes it again.
 */
static int atbm78x_join_scan(struct atbm78x_demod *demod)
{
	// The handle is copied while the mutex is held. bs_joining keeps others from joining the same
	// thread or starting a new scan during the time the mutex is released.
	struct task_struct *task = demod->blind_scantask;
	int ret;

	demod->bs_joining = true;
	atbm78x_unlock(demod);
	// Waits for the thread function to return and passes on its result. The thread needs the mutex
	// to finish, so waiting with it held would deadlock. A thread that has already ended is no
	// problem, as the reference keeps its task structure alive.
	ret = kthread_stop(task);
	put_task_struct(task);
	atbm78x_lock(&demod->fe);
	// Cleared only after the mutex is back, together with bs_joining, so others see either a
	// thread being joined or none at all.
	demod->blind_scantask = NULL;
	demod->bs_joining = false;
	return ret;
}

/* A scan thread that ended by itself is joined (the mutex is not released for long). */
static void atbm78x_reap_scan(struct atbm78x_demod *demod)
{
	// A handle whose blind_scan flag is clear belongs to a thread that is finished or about to
	// return, so the join is short.
	if (demod->blind_scantask && !demod->bs_joining && !READ_ONCE(demod->blind_scan))
		atbm78x_join_scan(demod);
}

/*
 * Ends this demodulator's scan before its chip is taken away (sleep, release,
 * a delivery-system switch), as property 102 does, without the events. With
 * the device mutex held; it is released while the thread is joined.
 */
static void atbm78x_end_scan(struct atbm78x_demod *demod)
{
	if (!demod->blind_scantask || demod->bs_joining)
		return;
	// If the flag is already clear, the scan ended by itself or failed to start a pass, and only
	// the join is left to do.
	if (READ_ONCE(demod->blind_scan)) {
		demod->singlecable_param.version = 0;
		// Cleared before the scan is stopped, so that the thread cannot take the aborted pass for
		// a completed one and report 100 percent.
		WRITE_ONCE(demod->blind_scan, false);
		ATBM78xDvbSxBlindScanStop();
	}
	atbm78x_join_scan(demod);
}

static void atbm78x_scan_step_begin(struct atbm78x_demod *demod)
{
	// Also selects this chip again, since another frontend may have used the chip layer between
	// two steps.
	atbm78x_lock(&demod->fe);
}

/*
 * Between steps the thread sleeps a little, so that a caller woken at the
 * unlock takes the mutex before the next step (a mutex does not hand over
 * to a waiter at once): other callers wait at most one step.
 */
static void atbm78x_scan_step_end(struct atbm78x_demod *demod)
{
	atbm78x_unlock(demod);
	usleep_range(1000, 2000);
}

/* Sets up one pass of the scan (with the mutex held); the init's status. */
static ATBM78x_STATUS atbm78x_scan_pass_setup(struct atbm78x_demod *demod, u8 pass, u8 iq, bool single_cable)
{
	ATBM78x_STATUS st;

	pr_info("cur blind scan_time %d, iq_swap %d\n", pass, iq);
	st = ATBM78xDvbSxBlindScanInit(demod);
	if (st) {
		// Without a running pass the scan counts as over, so a later start is not refused; that
		// start reaps the thread.
		WRITE_ONCE(demod->blind_scan, false);
		pr_err("%s: [id %d] ATBM78xDvbSxBlindScanInit fail %d\n", __func__, demod->id, st);
		return st;
	}
	// The pass runs without the mutex held, so these hooks have to be in place before it starts;
	// they are what protects each step.
	gATBM78xDvbSxScanParams.pFuncStepBegin = atbm78x_scan_step_begin;
	gATBM78xDvbSxScanParams.pFuncStepEnd = atbm78x_scan_step_end;
	ATBM78xSetDvbSxBlindScanParams(demod->bs_min_freq, demod->bs_max_freq);
	ATBM78xSetDvbSxBlindScanParamsSymbolRange(demod->bs_min_sr, demod->bs_max_sr);
	if (single_cable) {
		ATBM78xSetDvbSxBlindScanParamsBlindScanStep(15000);
		// Tells the scan whether this is the first pass or the second one with IQ inverted.
		ATBM78xDvbSxUnicableSetCount(pass);
	}
	return 0;
}

/* Runs one pass: the scan takes the mutex per step itself. */
static void atbm78x_scan_pass_run(struct atbm78x_demod *demod)
{
	// The mutex is given up here because the step hooks take it; calling the scan with it held
	// would deadlock at the first step.
	atbm78x_unlock(demod);
	ATBM78xDvbSxBlindScanStart();
	atbm78x_lock(&demod->fe);
}

/*
 * The scan goes on: not stopped. A stop clears the scan's state first, so a
 * pass that ended for that reason is not taken for a completed one.
 */
static bool atbm78x_scan_goes_on(const struct atbm78x_demod *demod)
{
	return READ_ONCE(demod->blind_scan) && READ_ONCE(ATBM78xDvbSxBlindScanState);
}

static int ATBM78x_dvbs_blind_scan_task(void *data)
{
	struct atbm78x_demod *demod = data;
	ATBM78x_DVBSX_TUNER_INPUT *in = &demod->chip.gstATBM78xDvbConfig.DvbSxTunerInput;
	ATBM78x_UNICABLE_PARAMS uc = {};
	ATBM78x_STATUS st;
	u32 version;
	u8 iq;

	atbm78x_lock(&demod->fe);
	// Taken once at the start: a stop sets the stored version to 0 while the scan is running, and
	// the cleanup at the end must still know that single-cable mode was switched on.
	version = demod->singlecable_param.version;
	iq = dvbs_iq_swap;
	if (version) {
		uc.UserBand = (u8)demod->singlecable_param.userband;
		// The stored frequency is divided by 1000 to get MHz: 1210000 becomes 1210.
		uc.UserBandFrequencyMHz = demod->singlecable_param.frequency / 1000;
		uc.Bank = (u8)demod->singlecable_param.bank;
		ATBM78xDvbSxUnicableFlagEnable(&uc);
		if (version != 3)
			atbm78x_set_voltage_locked(demod, SEC_VOLTAGE_13, "ATBM78x_set_voltage");
		else
			pr_info("invalid unicable ver %d\n", version);
		// The scan calls this hook with the mutex held, so it gets the body of the master command
		// and not the operation, which would lock again.
		demod->singlecable_send_cmd = atbm78x_send_master_cmd_locked;
	} else {
		ATBM78xDvbSxUnicableFlagDisable();
		demod->singlecable_send_cmd = NULL;
	}
	st = atbm78x_scan_pass_setup(demod, 1, iq, version != 0);
	if (!st)
		atbm78x_scan_pass_run(demod);
	if (version) {
		/* The second pass with IQ inverted, then the configured IQ back. */
		in->ui8IQSwapMode = iq ^ 1;
		ATBM78xSwapIQ(iq ^ 1);
		// The second pass is skipped when the first could not be set up or was stopped. The
		// restore below runs in each case, so the configured IQ setting survives an abort.
		if (!st && atbm78x_scan_goes_on(demod)) {
			st = atbm78x_scan_pass_setup(demod, 2, iq ^ 1, true);
			if (!st)
				atbm78x_scan_pass_run(demod);
		}
		in->ui8IQSwapMode = iq;
		ATBM78xSwapIQ(iq);
		demod->singlecable_send_cmd = NULL;
		ATBM78xDvbSxUnicableFlagDisable();
	}
	// Only a scan that ran to its end reports completion; a stopped one sends no final event from
	// here.
	if (!st && atbm78x_scan_goes_on(demod)) {
		demod->bs_find_sr = 0;
		demod->bs_find_freq = 100;
		pr_info("Update search process: force 100%% to upper layer\n");
		// The event goes out before blind_scan is cleared, because ATBM78x_get_frontend hands out
		// the two values above only while the flag is set.
		dvb_frontend_add_event(&demod->fe, (enum fe_status)ATBM78x_EVENT_PROGRESS);
		demod->singlecable_param.version = 0;
		WRITE_ONCE(demod->blind_scan, false);
	}
	atbm78x_unlock(demod);
	// kthread_stop gives this value to whoever joins the thread, so a stop through the property
	// returns it to its caller.
	return st;
}

static int ATBM78x_start_dvbs_blind_scan(struct atbm78x_demod *demod)
{
	const struct dvbsx_singlecable_parameters *sc = &demod->singlecable_param;
	struct task_struct *task;
	int i;

	lockdep_assert_held(&demod->priv->mutex);
	// The scan's parameters and state exist once for the driver, so a scan on one demodulator
	// blocks a start on the others as well.
	for (i = 0; i < MAX_DEMOD_NUM; i++) {
		struct atbm78x_demod *d = &atbm78x_demod_list[i];

		if (d->fe.demodulator_priv && (READ_ONCE(d->blind_scan) || d->bs_joining)) {
			pr_info("[id %d] blind scan has been started\n", demod->id);
			return -EBUSY;
		}
	}
	// Threads that ended by themselves are still waiting to be joined; without this, storing the
	// new handle would lose the old one and its reference.
	for (i = 0; i < MAX_DEMOD_NUM; i++)
		if (atbm78x_demod_list[i].fe.demodulator_priv)
			atbm78x_reap_scan(&atbm78x_demod_list[i]);
	// Equal limits are allowed and give a range of a single value; only a minimum above its
	// maximum is refused.
	if (demod->bs_min_freq > demod->bs_max_freq || demod->bs_min_sr > demod->bs_max_sr) {
		pr_err("[id %d] blind scan range %u..%u kHz, %u..%u Bd refused\n", demod->id,
		       demod->bs_min_freq, demod->bs_max_freq, demod->bs_min_sr, demod->bs_max_sr);
		return -EINVAL;
	}
	pr_info("bs_min_freq = %d KHz\n", demod->bs_min_freq);
	pr_info("bs_max_freq = %d KHz\n", demod->bs_max_freq);
	pr_info("bs_min_sr   = %d BSps\n", demod->bs_min_sr);
	pr_info("bs_max_sr   = %d BSps\n", demod->bs_max_sr);
	pr_info("voltage     = %d (0 - 13V, 1 - 18V, 2 - OFF)\n", demod->fe.dtv_property_cache.voltage);
	pr_info("tone        = %d (0 - ON, 1 - OFF)\n", demod->fe.dtv_property_cache.sectone);
	if (sc->version) {
		pr_info("version     = %d\n", sc->version);
		pr_info("userband    = %d\n", sc->userband);
		pr_info("bank        = %d\n", sc->bank);
		pr_info("frequency   = %d\n", sc->frequency);
		pr_info("uncommitted = %d\n", sc->uncommitted);
		pr_info("committed   = %d\n", sc->committed);
	}
	// Set before the thread exists, because the thread checks this flag to see whether it was
	// stopped. A failed creation takes it back.
	WRITE_ONCE(demod->blind_scan, true);
	task = kthread_create(ATBM78x_dvbs_blind_scan_task, demod, "ATBM78x_dvbs_blind_scan_task-%d",
			      demod->id);
	if (IS_ERR(task)) {
		pr_err("[id %d] start blind thread fail", demod->id);
		WRITE_ONCE(demod->blind_scan, false);
		return PTR_ERR(task);
	}
	// The created thread does not run until it is woken, so the reference is taken while it surely
	// still exists. Once running it may finish before anyone joins it, and the handle must stay
	// valid until then.
	demod->blind_scantask = get_task_struct(task);
	wake_up_process(task);
	return 0;
}

/* Property 102, with the mutex held (released while the thread is joined). */
static int ATBM78x_stop_dvbs_blind_scan(struct atbm78x_demod *demod)
{
	// The flag is also clear after a scan that ended by itself. Its thread is joined here, but the
	// caller still gets -EBUSY, as there was nothing to stop.
	if (!READ_ONCE(demod->blind_scan)) {
		atbm78x_reap_scan(demod);
		pr_info("[id %d] blind scan has not started yet\n", demod->id);
		return -EBUSY;
	}
	// The order matters: the flag is cleared before the scan is told to stop, so the thread does
	// not report the aborted pass as complete. The result returned is that of the thread.
	demod->singlecable_param.version = 0;
	WRITE_ONCE(demod->blind_scan, false);
	ATBM78xDvbSxBlindScanStop();
	return atbm78x_join_scan(demod);
}

static int atbm78x_blind_scan_property(struct atbm78x_demod *demod, u32 cmd, u32 value)
{
	int ret = 0;

	switch (cmd) {
	case ATBM78X_PROP_BLIND_SCAN_START:
		ret = ATBM78x_start_dvbs_blind_scan(demod);
		pr_info("%s: [id %d] start dvbs blind scan, ret %d\n", __func__, demod->id, ret);
		break;
	case ATBM78X_PROP_BLIND_SCAN_STOP:
		ret = ATBM78x_stop_dvbs_blind_scan(demod);
		pr_info("%s: [id %d] stop dvbs blind scan, ret %d\n", __func__, demod->id, ret);
		break;
	// The limits are only stored here and checked together at the next start, so they may be set
	// in any order. Frequencies are in kHz, symbol rates in symbols per second; changing them does
	// not touch a pass already set up.
	case ATBM78X_PROP_BLIND_SCAN_MIN_FREQ:
		demod->bs_min_freq = value;
		break;
	case ATBM78X_PROP_BLIND_SCAN_MAX_FREQ:
		demod->bs_max_freq = value;
		break;
	case ATBM78X_PROP_BLIND_SCAN_MIN_SR:
		demod->bs_min_sr = value;
		break;
	case ATBM78X_PROP_BLIND_SCAN_MAX_SR:
		demod->bs_max_sr = value;
		break;
	default:
		// Properties that are not part of the scan control get their last chance here; what is
		// unknown there too comes back as not handled.
		return atbm78x_set_single_cable(demod, cmd, value);
	}
	return ret;
}

static int ATBM78x_set_property(struct dvb_frontend *fe, struct dtv_property *tvp)
{
	// Only selecting a delivery system is allowed on a chip that is not initialised or has no
	// standard yet, since that call can set up both. A suspended chip refuses even this until the
	// init operation has woken it.
	struct atbm78x_demod *demod;
	int ret;

	/* A stop, or a switch to another system, ends a running scan at its next check. */
	if (tvp->cmd == ATBM78X_PROP_BLIND_SCAN_STOP ||
	    (tvp->cmd == ATBM78X_PROP_DELIVERY_SYSTEM &&
	     tvp->u.data != READ_ONCE(((struct atbm78x_demod *)fe->demodulator_priv)->delivery_system)))
		atbm78x_ask_scan_end(fe->demodulator_priv);
	// The scan was asked to end before this line, so the wait for the mutex is short; the actual
	// stop and the join follow with it held.
	demod = atbm78x_lock(fe);
	atbm78x_dbg("%s: [id %d] cmd %d", __func__, demod->id, tvp->cmd);
	if (demod->suspended) {
		pr_err("%s: [id %d] suspended(%d)\n", __func__, demod->id, demod->suspended);
		ret = -ECANCELED;
	} else if ((!demod->inited || demod->delivery_system == SYS_UNDEFINED) &&
		   tvp->cmd != ATBM78X_PROP_DELIVERY_SYSTEM) {
		pr_err("%s: [id %d] inited(%d)/delivery_system(%d)\n", __func__, demod->id,
		       demod->inited, demod->delivery_system);
		ret = -ECANCELED;
	} else if (tvp->cmd == ATBM78X_PROP_DELIVERY_SYSTEM) {
		ret = ATBM78x_enter_mode(fe, tvp->u.data);
	} else if (tvp->cmd == ATBM78X_PROP_PLP_ID) {
		ret = atbm78x_set_plp(demod, tvp->u.data);
	} else if (tvp->cmd == ATBM78X_PROP_ANT_POWER) {
		ret = ATBM78x_set_ant_voltage(fe, tvp->u.data != 0);
	} else {
		ret = atbm78x_blind_scan_property(demod, tvp->cmd, tvp->u.data);
	}
	atbm78x_unlock(demod);
	return ret;
}

/* The PLP list of a DVB-T2 signal (property 43): count, and the ids to user space. */
static void atbm78x_get_plps(struct atbm78x_demod *demod, struct dtv_property *tvp)
{
	const ATBM78x_DVBT2_PARAMS *t2 = &demod->dvbt2_params;
	u8 n = t2->u8DataPlpNumber;
	// With several PLPs the whole list is handed out. Otherwise the source is the one active id,
	// which lies in another field.
	const u8 *ids = n >= 2 ? t2->u8DataPlpIdArray : &t2->u8ActivePlpId;
	int i;

	if (n >= 2)
		for (i = 0; i < n; i++)
			atbm78x_dbg("plp_id[%d] %d\n", i, ids[i]);
	// The count is set even when no buffer was passed, so a caller can ask for the number alone.
	// With 3 PLPs 3 bytes are copied. If the copy fails the count goes back to 0, and the caller
	// does not read ids that never arrived.
	tvp->u.buffer.reserved1[0] = n;
	if (n && tvp->u.buffer.reserved2 &&
	    copy_to_user((void __user *)tvp->u.buffer.reserved2, ids, n >= 2 ? n : 1))
		tvp->u.buffer.reserved1[0] = 0;
	pr_info("%s: get plp_num %d\n", __func__, tvp->u.buffer.reserved1[0]);
}

static void atbm78x_get_system(struct atbm78x_demod *demod, struct dtv_property *tvp)
{
	u32 system = demod->delivery_system;

	// The values come from what the last tune stored, so no chip access takes place. The reserved
	// fields carry different things per standard: symbol rate for cable, code rate and cell id for
	// DVB-T, code rate and FEF type for DVB-T2.
	tvp->u.data = system;
	tvp->reserved[0] = demod->modulation;
	if (atbm78x_is_cable(system)) {
		tvp->reserved[1] = demod->symbol_rate;
		atbm78x_dbg("%s: [id %d] get delsys:%d modul:%d symbol:%d\n", __func__, demod->id,
			    tvp->u.data, tvp->reserved[0], tvp->reserved[1]);
	} else if (system == SYS_DVBT) {
		tvp->reserved[1] = demod->dvbt_params.DvbtHpCodeRate;
		tvp->reserved[2] = demod->dvbt_params.DvbtCellId;
		atbm78x_dbg("%s: [id %d] get delsys:%d,modul:%d,code_rate:%d,cell_id:%d\n", __func__,
			    demod->id, tvp->u.data, tvp->reserved[0], tvp->reserved[1],
			    tvp->reserved[2]);
	} else if (atbm78x_is_satellite(system)) {
		const ATBM78x_DVBSx_SIGNAL_PARAMS *p = &demod->dvbsx_params;

		// Satellite replaces the selected system by the detected one, so a DVB-S2 carrier found
		// while DVB-S is selected is reported as DVB-S2.
		tvp->u.data = demod->actual_delivery_system;
		tvp->reserved[1] = 0;
		// The code rates of the two standards are kept in separate fields, and the type found in
		// the signal tells which of them holds.
		tvp->reserved[2] = p->DVBSxType == ATBM78x_DVBSX_MODE_DVBS ? p->DVBSCodeRate :
									     p->DVBS2CodeRate;
		atbm78x_dbg("%s: [id %d] get delsys:%d modul:%d code_rate:%d\n", __func__, demod->id,
			    tvp->u.data, tvp->reserved[0], tvp->reserved[2]);
	} else if (system == SYS_DVBT2) {
		tvp->reserved[1] = demod->dvbt2_params.Dvbt2CodeRate;
		tvp->reserved[2] = demod->dvbt2_params.u8FefType;
		atbm78x_dbg("%s: [id %d] get delsys:%d modul:%d code_rate:%d fef_info:%d\n", __func__,
			    demod->id, tvp->u.data, tvp->reserved[0], tvp->reserved[1],
			    tvp->reserved[2]);
	}
}

static int ATBM78x_get_property(struct dvb_frontend *fe, struct dtv_property *tvp)
{
	struct atbm78x_demod *demod = atbm78x_lock(fe);
	int ret = 0;

	if (demod->suspended) {
		pr_err("%s: [id %d] suspended(%d)\n", __func__, demod->id, demod->suspended);
		ret = -ECANCELED;
	} else if ((!demod->inited || demod->delivery_system == SYS_UNDEFINED) && tvp->cmd != 44 &&
		   tvp->cmd != ATBM78X_PROP_TS_INPUT) {
		pr_err("%s: [id %d] inited(%d)/delivery_system(%d)\n", __func__, demod->id,
		       demod->inited, demod->delivery_system);
		ret = -ECANCELED;
	} else if (tvp->cmd == ATBM78X_PROP_DELIVERY_SYSTEM) {
		atbm78x_get_system(demod, tvp);
	} else if (tvp->cmd == ATBM78X_PROP_PLP_ID) {
		// For the other standards the request succeeds and leaves the property unchanged.
		if (demod->delivery_system == SYS_DVBT2)
			atbm78x_get_plps(demod, tvp);
	} else if (tvp->cmd == ATBM78X_PROP_TS_INPUT) {
		tvp->u.data = demod->config.ts;
		pr_info("%s: get ts_input %d\n", __func__, tvp->u.data);
	} else {
		ret = ATBM78X_PROP_NOT_HANDLED;
	}
	atbm78x_unlock(demod);
	return ret;
}

static int __init atbmfrontend_init(void)
{
	// List and mutex have to be ready before the callback is registered, because attach uses both
	// and may be called as soon as it is known.
	INIT_LIST_HEAD(&atbm78x_dev.demod_list);
	mutex_init(&atbm78x_dev.mutex);
	demod_attach_register_cb(QV_DTV_DEMOD_ATBM7821, atbm7821_attach);
	/*
	 * The DVB core can only register callbacks, never withdraw them: the
	 * module stays pinned, so it is never unloaded under a live callback.
	 */
	__module_get(THIS_MODULE);
	pr_info("%s demod driver version: %s (%s %s).\n", __func__, ATBM78X_DRIVER_VERSION,
		TVN_BUILD_DATE, TVN_BUILD_TIME);
	return 0;
}

static void __exit atbmfrontend_exit(void)
{
	list_del_init(&atbm78x_dev.demod_list);
	pr_info("%s: ok.\n", __func__);
}

// Start values for each frontend; ATBM78x_enter_mode adjusts type and frequency range in the
// frontend's own copy. The list of systems must include the leave mode, or atbm78x_delsys_offered
// would turn that request away.
static const struct dvb_frontend_ops atbm78x_ops = {
	.info = {
		.name = "ATBM78x DVB-C/C2/T/T2/S/S2",
		.type = FE_QPSK,
		.frequency_min_hz = 42000000,
		.frequency_max_hz = 1002000000,
		.caps = FE_CAN_FEC_1_2 | FE_CAN_FEC_2_3 | FE_CAN_FEC_3_4 | FE_CAN_FEC_5_6 |
			FE_CAN_FEC_7_8 | FE_CAN_FEC_AUTO | FE_CAN_QPSK | FE_CAN_QAM_16 |
			FE_CAN_QAM_32 | FE_CAN_QAM_64 | FE_CAN_QAM_128 | FE_CAN_QAM_256 |
			FE_CAN_QAM_AUTO | FE_CAN_TRANSMISSION_MODE_AUTO |
			FE_CAN_GUARD_INTERVAL_AUTO | FE_CAN_HIERARCHY_AUTO | FE_CAN_RECOVER |
			FE_CAN_MUTE_TS,
	},
	.delsys = { SYS_DVBC_ANNEX_A, SYS_DVBC_ANNEX_C, SYS_DVBT, SYS_DVBT2, SYS_DVBS, SYS_DVBS2,
		    TVNDVB_SYS_LEAVE },
	.release = ATBM78x_release,
	.init = ATBM78x_init,
	.sleep = ATBM78x_sleep,
	.tune = ATBM78x_tune,
	.get_frontend_algo = ATBM78x_get_frontend_algo,
	.set_frontend = ATBM78x_set_frontend,
	.get_tune_settings = ATBM78x_get_tune_settings,
	.get_frontend = ATBM78x_get_frontend,
	.read_status = ATBM78x_read_status,
	.read_ber = ATBM78x_read_ber,
	.read_signal_strength = ATBM78x_read_signal_strength,
	.read_snr = ATBM78x_read_snr,
	.read_ucblocks = ATBM78x_read_ucblocks,
	.i2c_gate_ctrl = ATBM78x_i2c_gate_ctrl,
	.diseqc_reset_overload = ATBM78x_diseqc_reset_overload,
	.diseqc_send_master_cmd = ATBM78x_diseqc_send_master_cmd,
	.diseqc_recv_slave_reply = ATBM78x_diseqc_recv_slave_reply,
	.diseqc_send_burst = ATBM78x_diseqc_send_burst,
	.set_tone = ATBM78x_set_tone,
	.set_voltage = ATBM78x_set_voltage,
	.enable_high_lnb_voltage = ATBM78x_enable_high_lnb_voltage,
	.set_property = ATBM78x_set_property,
	.get_property = ATBM78x_get_property,
};

module_init(atbmfrontend_init);
module_exit(atbmfrontend_exit);

MODULE_DESCRIPTION("atbm78x DVB-C/C2/T/T2/S/S2 Demodulator driver");
MODULE_VERSION(ATBM78X_DRIVER_VERSION);
MODULE_LICENSE("GPL");
// Asks modprobe to load these modules first, so that the attach registration finds its provider.
MODULE_SOFTDEP("pre: torvane_dvb dvb_core");
