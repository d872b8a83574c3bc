// The tombstone record: everything after the header, in F2 to F6.
#pragma once

#include "dumper.h"

// Writes the crashed thread, log extracts, memory, maps, open files, network
// and the other threads. 0 or the first write error.
//
// For now it writes nothing: the sections come with the frame walk.
int write_tombstone_record(const dumper_process* process, int f2, int f3, int f4, int f5, int f6, int o0,
                           int o1, int o2, int o3, int o4, int o5, int o6, int o7, int o8, int api_level);
