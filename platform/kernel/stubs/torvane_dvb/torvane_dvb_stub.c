// SPDX-License-Identifier: GPL-2.0
/*
 * Stand-in for the maker's DVB core module torvane-dvb: exports the symbols
 * the front-end drivers call so that modpost resolves them. Never loaded.
 */
#include <linux/errno.h>
#include <linux/export.h>
#include <linux/module.h>
#include <linux/timekeeping.h>

#include <tvndvb/torvane_dvb.h>

int demod_attach_register_cb(int type, tvn_demod_attach_cb cb)
{
	return -ENODEV;
}
EXPORT_SYMBOL(demod_attach_register_cb);

int tuner_attach_register_cb(int type, tvn_tuner_attach_cb cb)
{
	return -ENODEV;
}
EXPORT_SYMBOL(tuner_attach_register_cb);

int tvn_gpio_is_valid(int pin)
{
	return 0;
}
EXPORT_SYMBOL(tvn_gpio_is_valid);

int tvn_demod_gpio_config(struct gpio_config *cfg, const char *label)
{
	return -ENODEV;
}
EXPORT_SYMBOL(tvn_demod_gpio_config);

int tvn_gpio_direction_output(int pin, int value)
{
	return -ENODEV;
}
EXPORT_SYMBOL(tvn_gpio_direction_output);

int tvn_gpio_direction_input(int pin)
{
	return -ENODEV;
}
EXPORT_SYMBOL(tvn_gpio_direction_input);

void tvn_gpio_set_value(int pin, int value)
{
}
EXPORT_SYMBOL(tvn_gpio_set_value);

void tvn_ktime_get_ts(struct timespec64 *ts)
{
	ktime_get_ts64(ts);
}
EXPORT_SYMBOL(tvn_ktime_get_ts);

MODULE_DESCRIPTION("torvane-dvb stand-in for module builds");
MODULE_LICENSE("GPL");
