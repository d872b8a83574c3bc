// SPDX-License-Identifier: GPL-2.0
/*
 * Stand-in for the SoC's media driver tvn_media: exports the plug-in block
 * getters for modpost. Never loaded; every getter has no block.
 */
#include <linux/export.h>
#include <linux/module.h>

#include <tvndvb/tvn_media.h>

void *tvn_lcd_tcon_get_fw(void)
{
	return NULL;
}
EXPORT_SYMBOL(tvn_lcd_tcon_get_fw);

void *tmo_fw_param_get(void)
{
	return NULL;
}
EXPORT_SYMBOL(tmo_fw_param_get);

void *dnlp_drv_param_get(void)
{
	return NULL;
}
EXPORT_SYMBOL(dnlp_drv_param_get);

void *lc_drv_param_get(void)
{
	return NULL;
}
EXPORT_SYMBOL(lc_drv_param_get);

void *fmeter_drv_param_get(void)
{
	return NULL;
}
EXPORT_SYMBOL(fmeter_drv_param_get);

MODULE_DESCRIPTION("tvn_media stand-in for module builds");
MODULE_LICENSE("GPL");
