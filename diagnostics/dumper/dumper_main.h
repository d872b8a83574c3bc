// The dumper's flow: request, output files, self-crash guard, process
// capture, header, tombstone record, detach.
#pragma once

// Exit statuses: 0 tombstone written; 1 request unreadable; 2 an output file
// could not be opened; 3 process capture failed or the crashed tid is not a
// thread of the process; 5 the header could not be written; 6 the tombstone
// record failed. 4 is not used.
int dumper_main();
