/*
 * I2C on the shim's simulated buses: i2c_transfer routes by 7-bit address to
 * the chip models attached to the adapter's bus (platform/kernel/sim).
 */
#ifndef TVN_SHIM_LINUX_I2C_H
#define TVN_SHIM_LINUX_I2C_H
#include_next <linux/i2c.h>
#include <linux/types.h>
#ifdef __cplusplus
extern "C" {
#endif
struct i2c_adapter {
  int nr;
  char name[48];
  void *bus; /* the simulated bus */
};
struct i2c_client {
  unsigned short flags;
  unsigned short addr;
  char name[20];
  struct i2c_adapter *adapter;
};
int i2c_transfer(struct i2c_adapter *adap, struct i2c_msg *msgs, int num);
#ifdef __cplusplus
}
#endif
#endif
