// SPDX-License-Identifier: GPL-2.0
/*
 * ATBM78xx demodulator driver: module start and stop, module parameters,
 * attach and the first chip initialisation.
 */
#include "atbm78x.h"

#include <linux/delay.h>
#include <linux/i2c.h>
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/moduleparam.h>
#include <linux/mutex.h>
#include <linux/string.h>

#include <tvndvb/torvane_dvb.h>

#include "atbm78x_frontend.h"

#ifndef TVN_BUILD_DATE
#error "TVN_BUILD_DATE and TVN_BUILD_TIME come from the build"
#endif

int atbm7821_debug;
module_param(atbm7821_debug, int, 0644);
static bool dvbt_iq_swap;
module_param(dvbt_iq_swap, bool, 0644);
static bool dvbc_iq_swap;
module_param(dvbc_iq_swap, bool, 0644);
static bool dvbs_iq_swap = 1;
module_param(dvbs_iq_swap, bool, 0644);
static bool dvbs_agc_polarity = 1;
module_param(dvbs_agc_polarity, bool, 0644);
static unsigned char dvbs_lnb_en;
module_param(dvbs_lnb_en, byte, 0644);
static unsigned char dvbs_lnb_sel;
module_param(dvbs_lnb_sel, byte, 0644);
static unsigned char dvbs_clock_mode = 2;
module_param(dvbs_clock_mode, byte, 0644);
static unsigned char dvbc_clock_mode;
module_param(dvbc_clock_mode, byte, 0644);
static bool dvbt2_mplp_retune;
module_param(dvbt2_mplp_retune, bool, 0644);
static int dvbt2_mplp_delay = 800;
module_param(dvbt2_mplp_delay, int, 0644);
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
static int dvbc_tune_timeout = 1800;
module_param(dvbc_tune_timeout, int, 0644);
static int dvbc_tune_lock_timeout = 600;
module_param(dvbc_tune_lock_timeout, int, 0644);
static int dvbc_tune_symbol_timeout = 100;
module_param(dvbc_tune_symbol_timeout, int, 0644);

struct atbm78x_device atbm78x_dev;
struct atbm78x_demod atbm78x_demod_list[MAX_DEMOD_NUM];

static const struct dvb_frontend_ops atbm78x_ops;

int ATBM78x_demod_init(struct atbm78x_demod *demod)
{
	stATBM78xDvbConfig *c = &gstATBM78xDvbConfig;
	ATBM78x_STATUS status;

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
	c->DvbSxTunerInput.ui8SxIFAgcPolarity =
		dvbs_agc_polarity ? 1 : (demod->config.tuner1.id == QV_TUNER_RDA5815M ? 1 : 0);
	c->DvbSxTunerInput.ui32SymbolRateHz = 27000000;
	c->DemodDiSEqCOutputMode = 0;
	c->DemodDiSEqCOutputToneLevel = tone_level;
	c->DvbCTunerInput.ui8IQSwapMode = dvbc_iq_swap;
	c->DvbCTunerInput.ui8CxIFAgcPolarity = 0;
	c->DvbCTunerInput.u32IFFrequencyKHz = 5000;
	c->DvbCTunerInput.ui8BandwidthType = 255;
	c->DvbCTunerInput.u32SymbolRateK = 6875;
	c->DvbcModu = ATBM78x_DVBC_AUTO_QAM;
	c->ui8DualDemod = demod->id ? 1 : 0;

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
	struct atbm78x_demod *other;

	if (!atbm78x_gpio_valid(&demod->config.reset))
		return false;
	list_for_each_entry(other, &atbm78x_dev.demod_list, list) {
		if (other != demod && other->reseted && atbm78x_gpio_valid(&other->config.reset) &&
		    other->config.reset.pin == demod->config.reset.pin &&
		    other->config.reset.value == demod->config.reset.value)
			return true;
	}
	return false;
}

int ATBM78x_hardware_reset(struct atbm78x_demod *demod)
{
	const struct gpio_config *reset = &demod->config.reset;
	int level = reset->value ? 1 : 0;

	if (!atbm78x_gpio_valid(reset)) {
		pr_err("%s: reset gpio invalid\n", __func__);
		return -1;
	}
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
	msleep(20);
	return 0;
}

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
	if (dev->index >= MAX_DEMOD_NUM) {
		pr_err("%s: attach index(%d) overflow MAX_DEMOD_NUM(%d)\n", __func__,
		       dev->index, MAX_DEMOD_NUM);
		mutex_unlock(&dev->mutex);
		return NULL;
	}
	demod = &atbm78x_demod_list[dev->index];
	demod->cur_plp_id = 65535;
	demod->tuned = false;
	demod->inited = false;
	demod->suspended = false;
	demod->reseted = false;
	demod->delivery_system = SYS_UNDEFINED;
	demod->id = dev->index;
	demod->priv = dev;
	demod->fe.demodulator_priv = demod;
	memcpy(&demod->config, cfg, sizeof(demod->config));
	memcpy(&demod->fe.ops, &atbm78x_ops, sizeof(demod->fe.ops));

	i2c_adap_atbm = cfg->i2c_adap;
	ui8ATBM78xSlaveAddress = cfg->i2c_addr;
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

	ret = ATBM78x_demod_init(demod);
	if (ret)
		pr_err("%s: ATBM78x_demod_init fail, ret %d\n", __func__, ret);
	else
		demod->inited = true;

	dev->index++;
	pr_info("[VEXO] %s [id = %d, total attach: %d] OK", __func__, demod->id,
		dev->index);
	mutex_unlock(&dev->mutex);
	return &demod->fe;
}
EXPORT_SYMBOL(atbm7821_attach);

static int __init atbmfrontend_init(void)
{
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

static const struct dvb_frontend_ops atbm78x_ops = {
	.info = {
		.name = "ATBM78x DVB-C/C2/T/T2/S/S2",
		.type = FE_QPSK,
		.frequency_min_hz = 42000000,
		.frequency_max_hz = 1002000000,
		.caps = (enum fe_caps)0xc01bfeae,
	},
	.delsys = { SYS_DVBC_ANNEX_A, SYS_DVBC_ANNEX_C, SYS_DVBT, SYS_DVBT2, SYS_DVBS, SYS_DVBS2,
		    TVNDVB_SYS_LEAVE },
};

module_init(atbmfrontend_init);
module_exit(atbmfrontend_exit);

MODULE_DESCRIPTION("atbm78x DVB-C/C2/T/T2/S/S2 Demodulator driver");
MODULE_VERSION(ATBM78X_DRIVER_VERSION);
MODULE_LICENSE("GPL");
MODULE_SOFTDEP("pre: torvane_dvb dvb_core");
