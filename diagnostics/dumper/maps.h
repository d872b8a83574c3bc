// The crashed process's memory map.
#pragma once

#include "dumper.h"

// Reads "/proc/<pid>/maps" into process->maps, in file order. Maps read
// before a failure are kept. 0 or the failure.
//
// For now the list stays empty: the maps reader and the ELF objects behind
// the maps come with the frame walk.
int load_maps(dumper_process* process);
