// SPDX-License-Identifier: GPL-2.0
/*
 * RDA5815M satellite tuner driver: module start and stop, parameters and
 * attach. The tuner operations fill rda5815m_tuner_ops.
 */
#include "rda5815m.h"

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

static int rda5815m_debug;
module_param(rda5815m_debug, int, 0644);
unsigned char RDA5815M_XTAL_CAP = 30;
module_param(RDA5815M_XTAL_CAP, byte, 0644);
unsigned short RDA5815M_Xtal = 24000;
module_param(RDA5815M_Xtal, ushort, 0644);

struct rda5815m_device rda5815m_devp;

static const struct dvb_tuner_ops rda5815m_tuner_ops;

struct dvb_frontend *rda5815m_attach(struct dvb_frontend *fe, const struct tuner_config *cfg)
{
	static const unsigned short xtal_khz[] = { 16000, 24000, 27000, 28800 };

	if (!fe || !cfg || !cfg->i2c_adap) {
		pr_err("%s NULL pointer of fe or i2c_adap.\n", __func__);
		return NULL;
	}
	mutex_lock(&rda5815m_devp.mutex);
	fe->tuner_priv = &rda5815m_devp;
	rda5815m_devp.tuner_client.adapter = cfg->i2c_adap;
	rda5815m_devp.tuner_client.addr = cfg->i2c_addr;
	RDA5815M_XTAL_CAP = (unsigned char)(cfg->xtal_cap & 0xff);
	if (cfg->xtal < ARRAY_SIZE(xtal_khz))
		RDA5815M_Xtal = xtal_khz[cfg->xtal];
	else
		pr_err("%s nonsupport xtal %d, use default [%dMHz].\n", __func__,
		       cfg->xtal, RDA5815M_Xtal / 1000);
	memcpy(&fe->ops.tuner_ops, &rda5815m_tuner_ops, sizeof(fe->ops.tuner_ops));
	mutex_unlock(&rda5815m_devp.mutex);
	printk(KERN_INFO "[VEXO][rda5815m] %s done.\n", __func__);
	return fe;
}
EXPORT_SYMBOL(rda5815m_attach);

static int __init rda5815m_tuner_init(void)
{
	mutex_init(&rda5815m_devp.mutex);
	tuner_attach_register_cb(QV_TUNER_RDA5815M, rda5815m_attach);
	pr_info("%s: tuner release version: %s (%s %s).\n", __func__,
		RDA5815M_DRIVER_VERSION, TVN_BUILD_DATE, TVN_BUILD_TIME);
	return 0;
}

static void __exit rda5815m_tuner_exit(void)
{
	pr_info("%s: driver removed ok.\n", __func__);
}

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
};

module_init(rda5815m_tuner_init);
module_exit(rda5815m_tuner_exit);

MODULE_DESCRIPTION("rda5815m tuner device driver");
MODULE_VERSION(RDA5815M_DRIVER_VERSION);
MODULE_LICENSE("GPL");
MODULE_SOFTDEP("pre: torvane_dvb");
