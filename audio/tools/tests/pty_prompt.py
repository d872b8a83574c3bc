#!/usr/bin/env python3
"""The tuning tool on a terminal: each prompt shows before the tool reads
the input that answers it, and the end of input (Ctrl-D) ends the loop
with status 0.

Usage: pty_prompt.py SONQUAVERK. The audio server script of a fresh path
root serves the treble and bass effect. TORVANE_EMULATOR, when set, runs
the program through it."""
import os
import pty
import select
import shutil
import sys
import tempfile
import time

PROMPT = b"[AudioEffect] Please enter param: <EffectIndex> <ParamIndex> <ParamValue/ParamScale>"
TIMEOUT = 30.0 * float(os.environ.get("TORVANE_TIME_SCALE", "1"))


def read_until(fd, marker, seen):
    """Reads until marker appears after what was seen; the text so far."""
    deadline = time.monotonic() + TIMEOUT
    while marker not in seen:
        left = deadline - time.monotonic()
        if left <= 0:
            raise SystemExit("timed out waiting for %r; got %r" % (marker, seen))
        ready, _, _ = select.select([fd], [], [], left)
        if not ready:
            continue
        try:
            chunk = os.read(fd, 4096)
        except OSError:
            chunk = b""
        if not chunk:
            raise SystemExit("output ended before %r; got %r" % (marker, seen))
        seen += chunk
    return seen


def main():
    program = sys.argv[1]
    root = tempfile.mkdtemp(prefix="sonquaverk-pty-")
    os.makedirs(os.path.join(root, "data/vendor/audioserver"))
    with open(os.path.join(root, "data/vendor/audioserver/model.script"), "w") as f:
        f.write("effect 76733af0-2889-11e2-81c1-0800200c9a66\n")
    argv = [program, "1", "0", "1"]
    emulator = os.environ.get("TORVANE_EMULATOR")
    if emulator:
        argv = [emulator] + argv
    env = dict(os.environ, TORVANE_ROOT=root)
    pid, fd = pty.fork()
    if pid == 0:
        os.execve(argv[0], argv, env)
    out = read_until(fd, PROMPT, b"")
    # The prompt is on the terminal while the tool waits: nothing typed yet.
    if b"Bass is 2" in out:
        raise SystemExit("answered before the prompt")
    os.write(fd, b"1 0 2\n")
    out = read_until(fd, b"Bass is 2 -> 2 level", out)
    after = out.split(b"Bass is 2 -> 2 level", 1)[1]
    out = read_until(fd, PROMPT, after)
    time.sleep(0.7)  # past the prompt's pause: the tool is reading
    os.write(fd, b"\x04")  # end of input at the start of a line
    out = read_until(fd, b"Erorr input! Pls Retry!", out)
    deadline = time.monotonic() + TIMEOUT
    while True:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            break
        if time.monotonic() > deadline:
            os.kill(pid, 9)
            raise SystemExit("the tool did not end after the end of input")
        try:
            select.select([fd], [], [], 0.1)
            os.read(fd, 4096)
        except OSError:
            time.sleep(0.05)
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        raise SystemExit("exit status %d" % code)
    shutil.rmtree(root, ignore_errors=True)
    print("prompts shown before their input; end of input gives 0")


if __name__ == "__main__":
    main()
