/* SPDX-License-Identifier: GPL-2.0 */
/*
 * What the dvb-core stand-in offers the torvane-dvb stand-in, which knows the
 * attached frontends and takes user space's calls of them. One GPL-only
 * table, taken with symbol_get(dvb_core_hooks) (the stand-ins are built
 * without each other's symbols); holding it holds dvb-core.
 */
#ifndef DVB_CORE_STANDIN_H
#define DVB_CORE_STANDIN_H

#include <tvndvb/dvb_frontend.h>

struct dvb_core_hooks {
	/* Gives fe to dvb-core; fe->id becomes its number in registration order. */
	int (*fe_register)(struct dvb_frontend *fe);
	/* Stops fe's frontend thread (joined) and forgets fe. */
	void (*fe_unregister)(struct dvb_frontend *fe);
	/*
	 * A tune with the parameters in fe's property cache: the frontend thread
	 * (started when it is not running) calls the tune operation with re_tune,
	 * then keeps polling it after the delay each call returns. Waits for that
	 * re_tune call: its result, and its status in *status; -ETIMEDOUT when it
	 * has not ended in time (the thread goes on), -EINTR when a sleep stopped
	 * the thread first.
	 */
	int (*fe_tune)(struct dvb_frontend *fe, enum fe_status *status);
	/* Stops fe's frontend thread (joined), then puts fe to sleep: sleep's result. */
	int (*fe_sleep)(struct dvb_frontend *fe);
};

extern const struct dvb_core_hooks dvb_core_hooks;

#endif
