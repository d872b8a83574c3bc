#include "tombstone.h"

#include "fault_point.h"

int write_tombstone_record(const dumper_process*, int, int, int, int, int, int, int, int, int, int, int, int,
                           int, int, int) {
  DUMPER_FAULT_POINT("tombstone");
  return 0;
}
