#include "maps.h"

int load_maps(dumper_process* process) {
  process->maps = nullptr;
  return 0;
}
