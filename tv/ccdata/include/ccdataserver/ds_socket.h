/* The caption data server's socket servers: at most one unix and one TCP
 * server per process. */
#ifndef CCDATASERVER_DS_SOCKET_H
#define CCDATASERVER_DS_SOCKET_H

#include <stdint.h>

#include "ccdataserver/ds_message.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Both return 0, -1, or the thread creation error. The unix path is a
 * device path (mapped under the path root); it must fit sun_path whole. */
DS_EXPORT int socket_server_start_unix(const char* path);
DS_EXPORT int socket_server_stop_unix(void);
/* port in host order. */
DS_EXPORT int socket_server_start_ip(int32_t port);
DS_EXPORT int socket_server_stop_ip(void);
/* Address the next socket_server_start_ip binds, in network order. The
 * default is 127.0.0.1: the message format carries no authentication, so
 * another address (INADDR_ANY included) is the host's explicit choice. */
DS_EXPORT void socket_server_set_ip_address(uint32_t address_in_network_order);

#ifdef __cplusplus
}
#endif

#endif /* CCDATASERVER_DS_SOCKET_H */
