// Helper program of the platform tests, started as a separate process.
//   wait-property KEY VALUE TIMEOUT_MS  exit 0 when KEY reaches VALUE in time
//   set-property KEY VALUE              exit 0 when set
//   control-socket NAME                 accepts one connection on init's socket
//                                       NAME and writes "hello from child"
#include <android-base/properties.h>
#include <cutils/sockets.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc == 5 && strcmp(argv[1], "wait-property") == 0) {
    bool ok = android::base::WaitForProperty(argv[2], argv[3], std::chrono::milliseconds(atoi(argv[4])));
    return ok ? 0 : 1;
  }
  if (argc == 4 && strcmp(argv[1], "set-property") == 0) {
    return android::base::SetProperty(argv[2], argv[3]) ? 0 : 1;
  }
  if (argc == 3 && strcmp(argv[1], "control-socket") == 0) {
    int fd = android_get_control_socket(argv[2]);
    if (fd < 0) {
      fprintf(stderr, "no control socket %s\n", argv[2]);
      return 2;
    }
    int conn = accept(fd, nullptr, nullptr);
    if (conn < 0) return 3;
    const char msg[] = "hello from child";
    return write(conn, msg, sizeof msg - 1) == static_cast<ssize_t>(sizeof msg - 1) ? 0 : 4;
  }
  fprintf(stderr, "usage: %s wait-property|set-property|control-socket ...\n", argv[0]);
  return 64;
}
