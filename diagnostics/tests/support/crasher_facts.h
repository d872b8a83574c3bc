// Pieces the test crashers share (never shipped): parked named threads and a
// listening loopback port whose number is written to $QUIBRA_TEST_OUT/port.
#pragma once

// Starts ten threads named "quibra-w0".."quibra-w9" that wait in pause(),
// and returns once all of them run.
void quibra_start_workers();

// Listens on an ephemeral loopback TCP port and writes its number to
// "port" in $QUIBRA_TEST_OUT (the current folder without it). Nothing is
// written when loopback is not up.
void quibra_listen_loopback();
