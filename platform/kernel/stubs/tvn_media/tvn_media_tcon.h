/* SPDX-License-Identifier: GPL-2.0 */
/* The stand-in's TCON side (tvn_media_tcon.c). */
#ifndef TVN_MEDIA_TCON_H
#define TVN_MEDIA_TCON_H

struct dentry;
int tvn_media_tcon_init(struct dentry *debug_dir);
void tvn_media_tcon_exit(void);

#endif
