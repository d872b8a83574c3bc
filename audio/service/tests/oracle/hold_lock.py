#!/usr/bin/env python3
"""Holds a lock on a database from another process. With two arguments
(database, release file): BEGIN EXCLUSIVE until the release file exists (at
most 60 s), so that the service's reads and writes fail. With a third, a
number of seconds: a reader's shared lock for that long, as a sqlite3 CLI
read in progress holds it."""
import os
import sqlite3
import sys
import time

db = sqlite3.connect(sys.argv[1], isolation_level=None, timeout=0)
if len(sys.argv) > 3:
    db.execute("BEGIN")
    db.execute("SELECT count(*) FROM sqlite_master").fetchall()
    end = time.time() + float(sys.argv[3])
else:
    db.execute("BEGIN EXCLUSIVE")
    end = time.time() + 60
print("locked", flush=True)
while not os.path.exists(sys.argv[2]) and time.time() < end:
    time.sleep(0.01)
db.execute("ROLLBACK")
print("released", flush=True)
