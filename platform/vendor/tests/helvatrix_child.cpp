// A second process for the system-control client: "get KEY" prints a
// boot-environment value, "set KEY VALUE" sets one, "bool KEY" prints a
// boolean property (default false), "sysfs NODE VALUE..." writes each value.
#include <HelvatrixClient.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  HelvatrixClient* c = HelvatrixClient::getInstance();
  if (argc == 3 && std::strcmp(argv[1], "get") == 0) {
    std::printf("%s\n", c->getBootEnv(argv[2], "unset").c_str());
    return 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "set") == 0) return c->setBootEnv(argv[2], argv[3]) ? 0 : 1;
  if (argc == 3 && std::strcmp(argv[1], "bool") == 0) {
    std::printf("%d\n", c->getPropertyBoolean(argv[2], false));
    return 0;
  }
  if (argc >= 4 && std::strcmp(argv[1], "sysfs") == 0) {
    for (int i = 3; i < argc; ++i) {
      if (!c->writeSysfs(argv[2], argv[i])) return 1;
    }
    return 0;
  }
  return 2;
}
