/*
 * The SoC media driver tvn_media as the picture plug-ins see it: getters of
 * driver-owned plug-in blocks (NULL when the driver has none). The plug-ins
 * declare the block layouts themselves.
 */
#ifndef TVNDVB_TVN_MEDIA_H
#define TVNDVB_TVN_MEDIA_H
#ifdef __cplusplus
extern "C" {
#endif
void *tvn_lcd_tcon_get_fw(void);
void *tmo_fw_param_get(void);
void *dnlp_drv_param_get(void);
void *lc_drv_param_get(void);
void *fmeter_drv_param_get(void);
#ifdef __cplusplus
}
#endif
#endif
