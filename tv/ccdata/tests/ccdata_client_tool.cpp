// A caption client program on libcaldrovent (tests and the demonstration).
//
//   ccdata_client_tool binder|socket [DEVICE [hold]]
//
// Connects over binder or over the unix socket (CCDATASERVER_SOCKET, else
// the default path), sends "src_set DEVICE:tool" (default "/dev/random"),
// prints the answer, three data messages and "stat", then "connected".
// With hold it reads on until killed; else it sends "src_unset" and
// disconnects.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "caldrovent/dataserver_client.h"

namespace {

constexpr uint32_t kMagic = 0x64617372;  // "rsad"

std::vector<uint8_t> Control(const std::string& text) {
  std::vector<uint8_t> m(12 + text.size() + 1);
  int32_t type = 1, len = static_cast<int32_t>(text.size() + 1);
  memcpy(m.data(), &kMagic, 4);
  memcpy(m.data() + 4, &type, 4);
  memcpy(m.data() + 8, &len, 4);
  memcpy(m.data() + 12, text.c_str(), text.size() + 1);
  return m;
}

// The next message of the given type within about 5 s: its payload size,
// or -1.
int Next(ds_connection_s* h, int32_t want, uint8_t* buf, uint32_t size) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    int n = dataserver_read_message(h, buf, size, 100);
    if (n < -2) return -1;
    if (n < 12) continue;
    int32_t type;
    memcpy(&type, buf + 4, 4);
    if (type == want) return n - 12;
  }
  return -1;
}

std::string Ask(ds_connection_s* h, const std::string& text, uint8_t* buf, uint32_t size) {
  std::vector<uint8_t> m = Control(text);
  if (dataserver_write_message(h, m.data(), static_cast<uint32_t>(m.size())) != static_cast<int>(m.size())) {
    return "(write failed)";
  }
  int n = Next(h, 2, buf, size);
  if (n < 0) return "(no answer)";
  std::string answer(reinterpret_cast<char*>(buf) + 12, n);
  while (!answer.empty() && answer.back() == '\0') answer.pop_back();
  for (char& c : answer) {
    if (c == '\0') c = ' ';  // "ok", then the text
  }
  return answer;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || (strcmp(argv[1], "binder") != 0 && strcmp(argv[1], "socket") != 0)) {
    fprintf(stderr, "usage: %s binder|socket [DEVICE]\n", argv[0]);
    return 2;
  }
  std::string device = argc > 2 ? argv[2] : "/dev/random";
  ds_connection_s* h = strcmp(argv[1], "binder") == 0 ? dataserver_connect() : dataserver_connect_socket();
  if (h == nullptr) {
    fprintf(stderr, "no connection\n");
    return 1;
  }
  static uint8_t buf[8192];
  printf("src_set %s:tool -> %s\n", device.c_str(),
         Ask(h, "src_set " + device + ":tool", buf, sizeof(buf)).c_str());
  for (int i = 0; i < 3; ++i) {
    int n = Next(h, 0, buf, sizeof(buf));
    if (n < 0) {
      printf("no data message\n");
      break;
    }
    uint32_t first = 0;
    if (n >= 4) memcpy(&first, buf + 12, 4);
    printf("data message: %d bytes, first word %u\n", n, first);
  }
  printf("stat -> %s\n", Ask(h, "stat", buf, sizeof(buf)).c_str());
  printf("connected\n");
  fflush(stdout);
  if (argc > 3 && strcmp(argv[3], "hold") == 0) {
    while (dataserver_read_message(h, buf, sizeof(buf), 100) >= -2) {
    }
    printf("connection lost\n");
    return 1;
  }
  printf("src_unset -> %s\n", Ask(h, "src_unset", buf, sizeof(buf)).c_str());
  return dataserver_disconnect(h) == 0 ? 0 : 1;
}
