/*
 * The maker's DVB core module torvane-dvb: attach-callback registration, the
 * board descriptions handed to the front-end drivers, board GPIOs and the
 * time base.
 */
#ifndef TVNDVB_TORVANE_DVB_H
#define TVNDVB_TORVANE_DVB_H

#include <linux/i2c.h>
#include <linux/time64.h>
#include <linux/types.h>

#include "dvb_frontend.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Demodulator and tuner types of the DVB core's lists. */
#define QV_DTV_DEMOD_ATBM7821 14
#define QV_TUNER_RDA5815M 28

struct gpio_config {
  s32 pin;   /* board GPIO number; validity is asked of the DVB core */
  u8 dir;
  u32 value;
  u32 reserved0;
  u32 reserved1;
};

struct tuner_config {
  const char *name;
  u32 code;
  u8 id; /* tuner type */
  u8 i2c_addr;
  u8 i2c_id;
  struct i2c_adapter *i2c_adap;
  u8 xtal;
  u32 xtal_cap;
  u8 xtal_mode;
  u8 lt_out;
  u8 dual_power;
  u8 if_agc;
  u8 if_hz;
  u8 if_invert;
  u8 if_amp;
  u8 detect;
  struct gpio_config reset;
  struct gpio_config power;
  u32 reserved0;
  u32 reserved1;
};

struct demod_config {
  const char *name;
  u32 code;
  u8 id; /* demodulator type */
  u8 mode;
  u8 xtal;
  u8 ts;
  u8 ts_out_mode;
  u8 ts_data_pin;
  u8 ts_wire_mode;
  u8 ts_mux_mode;
  u8 ts_out_order;
  u8 ts_out_bits;
  u8 ts_sync_width;
  u8 ts_packet_mode;
  u8 ts_header_bytes;
  u8 ts_header_data[12];
  u8 ts_remap_cnt;
  u16 *ts_pid;
  u16 *ts_remap_pid;
  u32 ts_clk;
  u8 ts_clk_pol;
  u8 detect;
  u8 i2c_addr; /* I2C slave address byte: bit 7 set means an 8-bit write address */
  u8 i2c_id;
  struct i2c_adapter *i2c_adap;
  struct tuner_config tuner0;
  struct tuner_config tuner1; /* the satellite tuner */
  struct gpio_config reset;
  struct gpio_config ant_power;
  struct gpio_config lnb_en;
  struct gpio_config lnb_sel;
  struct gpio_config other;
  u8 reserved0;
  u8 reserved1;
};

typedef struct dvb_frontend *(*tvn_demod_attach_cb)(const struct demod_config *cfg);
typedef struct dvb_frontend *(*tvn_tuner_attach_cb)(struct dvb_frontend *fe,
                                                    const struct tuner_config *cfg);

int demod_attach_register_cb(int type, tvn_demod_attach_cb cb);
int tuner_attach_register_cb(int type, tvn_tuner_attach_cb cb);

int tvn_gpio_is_valid(int pin);
int tvn_demod_gpio_config(struct gpio_config *cfg, const char *label);
int tvn_gpio_direction_output(int pin, int value);
int tvn_gpio_direction_input(int pin);
void tvn_gpio_set_value(int pin, int value);

/* The DVB core's time base. */
void tvn_ktime_get_ts(struct timespec64 *ts);

#ifdef __cplusplus
}
#endif
#endif
