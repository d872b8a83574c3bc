#!/usr/bin/env python3
"""Transport-stream oracle for the PES filter, written from ISO/IEC 13818-1.

  ts_scan.py starts FILE PID        prints the number of PES starts of PID: packets
                                    with payload_unit_start_indicator and a payload
  ts_scan.py pad FILE OUT PID [N]   copies FILE to OUT, inserting after every Nth
                                    packet of PID (default 3) an adaptation-only
                                    packet of PID whose continuity counter repeats
                                    the previous one, as the standard allows for
                                    packets without payload
"""
import sys

PACKET = 188


def packets(data):
    if len(data) % PACKET:
        raise SystemExit("file is not a whole number of packets")
    for i in range(0, len(data), PACKET):
        p = data[i:i + PACKET]
        if p[0] != 0x47:
            raise SystemExit("lost sync at byte %d" % i)
        yield p


def pid_of(p):
    return ((p[1] & 0x1F) << 8) | p[2]


def has_payload(p):
    return bool(p[3] & 0x10)


def starts(data, pid):
    return sum(1 for p in packets(data) if pid_of(p) == pid and p[1] & 0x40 and has_payload(p))


def pad(data, pid, every):
    out = bytearray()
    seen = 0
    for p in packets(data):
        out += p
        if pid_of(p) != pid:
            continue
        seen += 1
        if seen % every == 0:
            # adaptation_field_control 2 (no payload), the same counter;
            # an adaptation field of 183 bytes: flags 0, then stuffing.
            header = bytes([0x47, (pid >> 8) & 0x1F, pid & 0xFF, 0x20 | (p[3] & 0x0F), 183, 0x00])
            out += header + b"\xff" * (PACKET - len(header))
    return bytes(out)


def main(argv):
    if len(argv) >= 3 and argv[0] == "starts":
        with open(argv[1], "rb") as f:
            print(starts(f.read(), int(argv[2], 0)))
        return 0
    if len(argv) >= 4 and argv[0] == "pad":
        with open(argv[1], "rb") as f:
            data = f.read()
        every = int(argv[4]) if len(argv) > 4 else 3
        with open(argv[2], "wb") as f:
            f.write(pad(data, int(argv[3], 0), every))
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
