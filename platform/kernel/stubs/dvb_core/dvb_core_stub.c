// SPDX-License-Identifier: GPL-2.0
/*
 * Stand-in for the platform's dvb-core: exports the frontend event call for
 * modpost. Never loaded.
 */
#include <linux/export.h>
#include <linux/module.h>

#include <tvndvb/dvb_frontend.h>

void dvb_frontend_add_event(struct dvb_frontend *fe, enum fe_status status)
{
}
EXPORT_SYMBOL(dvb_frontend_add_event);

MODULE_DESCRIPTION("platform dvb-core stand-in for module builds");
MODULE_LICENSE("GPL");
