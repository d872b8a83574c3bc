#!/usr/bin/env python3
"""Holds BEGIN EXCLUSIVE on a database until the file named second exists
(at most 60 s), so that another process's write fails."""
import os
import sqlite3
import sys
import time

db = sqlite3.connect(sys.argv[1], isolation_level=None, timeout=0)
db.execute("BEGIN EXCLUSIVE")
print("locked", flush=True)
end = time.time() + 60
while not os.path.exists(sys.argv[2]) and time.time() < end:
    time.sleep(0.01)
db.execute("ROLLBACK")
print("released", flush=True)
