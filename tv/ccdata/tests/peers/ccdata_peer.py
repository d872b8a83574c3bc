#!/usr/bin/env python3
"""A caption data client written from the message format alone (socket and
struct only): a 12-byte little-endian header {b"rsad", type, len}, then len
payload bytes. Types: 0 data, 1 control, 2 response, 3 event.

  ccdata_peer.py demo  (--unix PATH | --port N)
  ccdata_peer.py framing --unix PATH --port N [--streams N] [--seed S]
  ccdata_peer.py serve --unix PATH

demo attaches to "/dev/random", prints a few data messages, "stat" and
"src_unset". framing runs the framing checks and exits non-zero on the
first failure. serve plays a server for client libraries: on each
connection it reads one control message naming a case and answers with that
case's bytes (split: a 4-byte data message whose header comes as 5 + 7 bytes
50 ms apart; empty: len 0; negative: len -1; huge: len 0x7fffffff; twelve: 12
payload bytes; late: twelve after 300 ms; silent: nothing; close: closes the
connection at once), then keeps the connection open. It prints "ready" once listening."""

import argparse
import os
import random
import socket
import struct
import sys
import threading
import time

MAGIC = b"rsad"
TIMEOUT = 10.0


def header(msg_type, length, magic=MAGIC):
    return struct.pack("<4sii", magic, msg_type, length)


def control(text, nul=True):
    body = text.encode() + (b"\0" if nul else b"")
    return header(1, len(body)) + body


class Peer:
    def __init__(self, unix=None, port=None):
        if unix is not None:
            self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            self.sock.connect(unix)
        else:
            self.sock = socket.create_connection(("127.0.0.1", port))
        self.sock.settimeout(TIMEOUT)
        self.buf = b""

    def send(self, data):
        self.sock.sendall(data)

    def _fill(self, n):
        while len(self.buf) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError("server closed the connection")
            self.buf += chunk

    def message(self):
        self._fill(12)
        magic, msg_type, length = struct.unpack("<4sii", self.buf[:12])
        if magic != MAGIC or length < 0:
            raise ValueError("bad header %r" % self.buf[:12])
        self._fill(12 + length)
        payload = self.buf[12:12 + length]
        self.buf = self.buf[12 + length:]
        return msg_type, payload

    def response(self, skipped=None):
        while True:
            msg_type, payload = self.message()
            if msg_type == 2:
                return payload
            if skipped is not None:
                skipped.append((msg_type, payload))

    def command(self, text):
        self.send(control(text))
        return self.response()

    def closed(self):
        """True when the server closes the connection within the time-out."""
        try:
            while True:
                if not self.sock.recv(65536):
                    return True
        except (socket.timeout, TimeoutError):
            return False
        except ConnectionResetError:
            return True

    def close(self):
        self.sock.close()


OK = b"ok\0"
KO = b"ko\0"


def check(cond, what):
    if not cond:
        print("FAIL: " + what, flush=True)
        sys.exit(1)
    print("ok: " + what, flush=True)


def framing(args):
    def peer():
        return Peer(unix=args.unix)

    # A streaming neighbour that must stay unaffected throughout.
    neighbour = Peer(port=args.port)
    check(neighbour.command("rb_en 65536") == OK, "neighbour sizes its ring")
    check(neighbour.command("src_set /dev/vbi:neighbour") == OK, "neighbour attaches to the block source")

    p = peer()
    m = control("src_unset")
    p.send(m[:5])
    time.sleep(0.05)
    p.send(m[5:12])
    time.sleep(0.05)
    p.send(m[12:])
    check(p.response() == OK, "header split 5 + 7 gives one answer")

    p.send(control("src_unset").replace(MAGIC, b"XXXX", 1))
    check(p.response() == OK, "wrong magic is accepted")

    p.send(header(7, 2) + b"z\0" + control("src_unset"))
    check(p.response() == OK, "type 7 is dropped and the next control message answered")

    check(p.command("x" * 1010) == KO, "a 1011-byte payload is read (unknown command)")
    check(p.command("x" * 1011) == KO, "a 1012-byte payload is read and dropped")
    check(p.command("src_unset") == OK, "the stream stays in step after a long payload")

    p.send(header(1, 0))
    check(p.response() == KO, "len 0 answers ko")

    p.send(control("stat", nul=False))
    check(p.response().startswith(OK + b"conns:\n"), "a payload without NUL is a command")

    for length in (-1, 0x7FFFFFFF):
        q = peer()
        q.send(header(1, length))
        check(q.closed(), "len %d ends the connection" % length)
        q.close()

    rng = random.Random(args.seed)
    for i in range(args.streams):
        q = peer()
        q.sock.settimeout(2.0)
        data = bytes(rng.getrandbits(8) for _ in range(rng.randint(1, 200)))
        try:
            q.send(data)
        except OSError:
            pass
        q.close()
    check(p.command("src_unset") == OK, "%d random byte streams leave the server serving" % args.streams)

    skipped = []
    neighbour.send(control("help"))
    answer = neighbour.response(skipped)
    data = [pl for t, pl in skipped if t == 0]
    check(answer.startswith(OK + b"help\n") and data, "the neighbour kept its data and answers")
    seqs = [struct.unpack("<I", pl[:4])[0] for pl in data]
    check(all(b > a for a, b in zip(seqs, seqs[1:])), "the neighbour's records arrive in order")
    p.close()
    neighbour.close()


def demo(args):
    p = Peer(unix=args.unix) if args.unix else Peer(port=args.port)
    print("src_set /dev/random:demo ->", p.command("src_set /dev/random:demo"))
    shown = 0
    while shown < 3:
        msg_type, payload = p.message()
        if msg_type == 0:
            counters = struct.unpack("<%dI" % min(4, len(payload) // 4), payload[:16])
            print("data message: %d bytes, first counters %s" % (len(payload), counters))
            shown += 1
    stat = p.command("stat")
    print("stat ->", stat[3:-1].decode(errors="replace"))
    print("src_unset ->", p.command("src_unset"))
    p.close()


def serve_one(conn):
    def read_exact(n):
        data = b""
        while len(data) < n:
            chunk = conn.recv(n - len(data))
            if not chunk:
                return None
            data += chunk
        return data

    head = read_exact(12)
    if head is None:
        return
    _, _, length = struct.unpack("<4sii", head)
    body = read_exact(length) if length > 0 else b""
    case = (body or b"").rstrip(b"\0").decode(errors="replace")
    twelve = header(0, 12) + bytes(range(12))
    if case == "split":
        data = header(0, 4) + b"abcd"
        conn.sendall(data[:5])
        time.sleep(0.05)
        conn.sendall(data[5:12])
        time.sleep(0.05)
        conn.sendall(data[12:])
    elif case == "empty":
        conn.sendall(header(0, 0))
    elif case == "negative":
        conn.sendall(header(0, -1) + b"x" * 100)
    elif case == "huge":
        conn.sendall(header(0, 0x7FFFFFFF) + b"x" * 100)
    elif case == "twelve":
        conn.sendall(twelve)
    elif case == "late":
        time.sleep(0.3)
        conn.sendall(twelve)
    elif case == "close":
        conn.close()
        return
    # Kept open until the client closes it.
    while conn.recv(4096):
        pass
    conn.close()


def serve(args):
    if os.path.exists(args.unix):
        os.unlink(args.unix)
    srv = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    srv.bind(args.unix)
    srv.listen(20)
    print("ready", flush=True)
    while True:
        conn, _ = srv.accept()
        threading.Thread(target=serve_one, args=(conn,), daemon=True).start()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("mode", choices=["demo", "framing", "serve"])
    ap.add_argument("--unix")
    ap.add_argument("--port", type=int)
    ap.add_argument("--streams", type=int, default=100)
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args()
    {"demo": demo, "framing": framing, "serve": serve}[args.mode](args)


if __name__ == "__main__":
    main()
