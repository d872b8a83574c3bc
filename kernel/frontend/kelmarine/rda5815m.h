/* RDA5815M satellite tuner driver. */
#ifndef KELMARINE_RDA5815M_H
#define KELMARINE_RDA5815M_H

/*
 * The driver's log lines start with "[rda5815m] " (the chip layer's I2C lines
 * and the attach line are written with printk and carry their own). Each file
 * of the module includes this header before any other, so that the kernel's
 * printk header takes this prefix (included later, it would not build).
 */
#define pr_fmt(fmt) "[rda5815m] " fmt

#include <linux/i2c.h>
#include <linux/mutex.h>
#include <linux/types.h>

#include <tvndvb/dvb_frontend.h>
#include <tvndvb/torvane_dvb.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RDA5815M_DRIVER_VERSION "V2.09"

struct rda5815m_device {
	struct i2c_client tuner_client;
	struct mutex mutex;
	unsigned long RF_MHz;
	unsigned long SymbolRate_Kbps;
	u8 inited;
	u8 suspended;
};

extern struct rda5815m_device rda5815m_devp;
extern unsigned short RDA5815M_Xtal;
extern unsigned char RDA5815M_XTAL_CAP;

struct dvb_frontend *rda5815m_attach(struct dvb_frontend *fe, const struct tuner_config *cfg);

#ifdef __cplusplus
}
#endif
#endif
