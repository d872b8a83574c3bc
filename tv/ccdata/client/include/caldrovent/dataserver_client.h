/* libcaldrovent: the caption data server's client library.
 *
 * A handle talks to the server over binder (dataserver_connect), over its
 * unix socket (dataserver_connect_socket) or over TCP (dataserver_connect_ip).
 * The caller writes raw messages (header {"rsad", type, len} and payload,
 * see ccdataserver/ds_message.h) and reads whole messages back.
 *
 * Results of read and write: > 0 bytes, 0 nothing to do, -1 bad handle,
 * -2 time-out, -3 failure (close the handle).
 *
 * Time-outs differ by transport:
 *  - socket handles: the time-out applies to each wait for bytes; 0 does not
 *    wait at all, a negative time-out waits without limit;
 *  - binder handles: the time-out applies to the header and again to the
 *    payload; 0 (or a negative time-out) waits without limit.
 *
 * A handle is for one reading and one writing thread at a time, and must not
 * be used after dataserver_disconnect. */
#ifndef CALDROVENT_DATASERVER_CLIENT_H
#define CALDROVENT_DATASERVER_CLIENT_H

#include <stdint.h>

#define CALDROVENT_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* The client library's own opaque handle (not the server library's record
 * of the same name). */
struct ds_connection_s;

/* Over binder: always a handle; without a service its reads and writes give
 * -3, without queues 0. Gives up after about 4 s when the service is not
 * declared. */
CALDROVENT_EXPORT struct ds_connection_s* dataserver_connect(void);
/* Over the unix socket named by CCDATASERVER_SOCKET, else
 * "/run/ccdataserver.sock"; null after about 1 s of refused attempts. */
CALDROVENT_EXPORT struct ds_connection_s* dataserver_connect_socket(void);
/* Over TCP: address in network order, port in host order; null as above. */
CALDROVENT_EXPORT struct ds_connection_s* dataserver_connect_ip(uint32_t address, int32_t port);
/* One whole message into buffer: 12 + payload bytes, 0, -1, -2 or -3. A read
 * that fails after the header (too small a buffer, a payload that does not
 * arrive) leaves the stream out of step: close the handle. */
CALDROVENT_EXPORT int dataserver_read_message(struct ds_connection_s* handle, void* buffer, uint32_t size,
                                              int32_t timeout_ms);
/* Writes count bytes as they are: count, 0, -1, -2 or -3. Binder writes do
 * not block (-3 when the queue has no room). */
CALDROVENT_EXPORT int dataserver_write_message(struct ds_connection_s* handle, const void* bytes,
                                               uint32_t count);
/* Closes and frees the handle: 0, or -1 for a bad handle. */
CALDROVENT_EXPORT int dataserver_disconnect(struct ds_connection_s* handle);

#ifdef __cplusplus
}
#endif

#endif /* CALDROVENT_DATASERVER_CLIENT_H */
