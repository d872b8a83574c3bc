/* RDA5815M satellite tuner driver. */
#ifndef KELMARINE_RDA5815M_H
#define KELMARINE_RDA5815M_H

/*
 * The driver's log lines start with "[rda5815m] " (the chip layer's I2C lines,
 * the gain debug lines and the attach line are written with printk and carry
 * their own). Each file of the module includes this header before any other,
 * so that the kernel's printk header takes this prefix (included later, it
 * would not build).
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
#define RDA5815M_CHIP_VERSION "RDA5815M_v1.6.3"

/* Frontends one module serves (a board has at most two satellite tuners). */
#define RDA5815M_MAX_TUNERS 2

/*
 * Size of the state dump's text with its NUL, for the widest value of every
 * field: 18 + 28 (two u8) + 34 (int, "unlocked") + 35 and 38 (%ld of a 64-bit
 * long) + 22 (%d) + 22 (%d) + 55 (%x of an unsigned short, %p as "0x" and 16
 * digits) + 25 + 52 (a date of 11 and a time of 8 characters), and 1.
 */
#define RDA5815M_STATE_TEXT_MAX 330

/* One tuner: the frontend it serves and its state; all under rda5815m_mutex. */
struct rda5815m_device {
	struct i2c_client tuner_client;
	struct dvb_frontend *fe; /* NULL: the record is free */
	unsigned long RF_MHz;
	unsigned long SymbolRate_Kbps;
	/* Chip-layer state: the last tuning, read by the signal-level estimate. */
	unsigned long sfPLL;
	unsigned long symbolrate;
	/* Crystal (kHz) and load capacitance code, taken at attach. */
	unsigned short Xtal;
	unsigned char XTAL_CAP;
	u8 inited;
	u8 suspended;
};

/* The transfer record of the I2C layer. */
typedef struct {
	u8 RegAddr;
	u8 Data[50];
	u8 Len;
} I2C_LEN_TYPE;

extern struct rda5815m_device rda5815m_devp[RDA5815M_MAX_TUNERS];
extern struct mutex rda5815m_mutex;
extern int rda5815m_debug;
extern unsigned short RDA5815M_Xtal;
extern unsigned char RDA5815M_XTAL_CAP;

struct dvb_frontend *rda5815m_attach(struct dvb_frontend *fe, const struct tuner_config *cfg);

/*
 * Chip layer, called with rda5815m_mutex held. The I2C operations return 1
 * for a done transfer and 0 for a failed one.
 */
void RDA5815mSleep(u32 ms);
int RDA5815M_I2C_Write_Len(struct rda5815m_device *dev, I2C_LEN_TYPE *rec);
int RDA5815M_I2C_Read_Len(struct rda5815m_device *dev, I2C_LEN_TYPE *rec);
int RDA5815mWriteReg(struct rda5815m_device *dev, u8 reg, u8 value);
int RDA5815mReadReg(struct rda5815m_device *dev, u8 reg, u8 *value);
int RDA5815mInitial(struct rda5815m_device *dev);
int RDA5815mSet(struct rda5815m_device *dev, unsigned long fPLL, unsigned long fSym);
int RDA5815m_LockStatus(struct rda5815m_device *dev);
int RDA5815m_Sleep(struct rda5815m_device *dev);
int RDA5815m_Wakeup(struct rda5815m_device *dev);
int RDA5815m_RunningStatus(struct rda5815m_device *dev);
int RDA5815m_CheckExist(struct rda5815m_device *dev);
int L1_RF_RDA5815m_RSSI(struct rda5815m_device *dev);

#ifdef __cplusplus
}
#endif
#endif
