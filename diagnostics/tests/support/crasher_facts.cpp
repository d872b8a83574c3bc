/*
 * Gives a test crasher known state to be reported on: parked, named threads and an open loopback
 * port. Both stay in place after the functions return.
 */
#include "crasher_facts.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

namespace {

std::atomic<int> g_workers{0};

void* Worker(void* name) {
  // The name is set before the count rises, so the names are in place once the caller sees the
  // full count.
  pthread_setname_np(pthread_self(), static_cast<const char*>(name));
  g_workers.fetch_add(1);
  for (;;) pause();
  return nullptr;
}

}  // namespace

void quibra_start_workers() {
  static const char* const kNames[] = {"quibra-w0", "quibra-w1", "quibra-w2", "quibra-w3", "quibra-w4",
                                       "quibra-w5", "quibra-w6", "quibra-w7", "quibra-w8", "quibra-w9"};
  // Waits on the increase, not the total: a second call starts at 10 and returns at 20.
  const int before = g_workers.load();
  for (const char* name : kNames) {
    pthread_t t;
    pthread_create(&t, nullptr, Worker, const_cast<char*>(name));
  }
  while (g_workers.load() < before + 10) usleep(1000);
}

void quibra_listen_loopback() {
  // Stays open after the return, since closing it would end the listening.
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed port lets the kernel choose one, which getsockname then reads back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return;
  const char* out = getenv("QUIBRA_TEST_OUT");
  char path[512];
  snprintf(path, sizeof path, "%s/port", out != nullptr ? out : ".");
  if (FILE* f = fopen(path, "w")) {
    fprintf(f, "%d\n", ntohs(address.sin_port));
    fclose(f);
  }
}
