#!/usr/bin/env python3
"""Reads the display service's replies (NUL-separated) as JSON.

Every reply must be an object with the single key "ret"; a display mode's
"refreshRate" of 59.94 must be the float's value widened to double."""
import json
import struct
import sys

FLOAT_5994 = struct.unpack("<f", struct.pack("<f", 59.94))[0]

replies = open(sys.argv[1], "rb").read().split(b"\0")[:-1]
if not replies:
    sys.exit("no replies")
seen_rate = False
for raw in replies:
    reply = json.loads(raw.decode("ascii"))
    if not isinstance(reply, dict) or list(reply) != ["ret"]:
        sys.exit("not a reply: %r" % raw)
    ret = reply["ret"]
    if isinstance(ret, dict) and isinstance(ret.get("displayModeList"), list):
        for mode in ret["displayModeList"]:
            if mode["refreshRate"] != FLOAT_5994:
                sys.exit("refreshRate %r is not %r" % (mode["refreshRate"], FLOAT_5994))
            seen_rate = True
if not seen_rate:
    sys.exit("no display mode among the replies")
print("%d replies read" % len(replies))
