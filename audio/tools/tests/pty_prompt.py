#!/usr/bin/env python3
"""The tuning tool on a terminal: each prompt shows before the tool reads
the input that answers it, and the end of input (Ctrl-D) ends the loop
with status 0.

Usage: pty_prompt.py SONQUAVERK [treble-bass|virtualx]. The audio server
script of a fresh path root serves the treble and bass effect, or the
Virtual:X effect with a test file. TORVANE_EMULATOR, when set, runs the
program through it."""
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


def spawn(program, args, root):
    """Starts the tool on a new terminal under the path root."""
    argv = [program] + args
    emulator = os.environ.get("TORVANE_EMULATOR")
    if emulator:
        argv = [emulator] + argv
    env = dict(os.environ, TORVANE_ROOT=root)
    pid, fd = pty.fork()
    if pid == 0:
        os.execve(argv[0], argv, env)
    return pid, fd


def end_input(pid, fd, out):
    """Ctrl-D at the loop's prompt: the tool must end with status 0."""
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


def write_file(root, path, text):
    full = os.path.join(root, path.lstrip("/"))
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "w") as f:
        f.write(text)


def answer(fd, out, typed, marker):
    """Types an answer after the last prompt; the output up to marker, and
    what follows the marker."""
    os.write(fd, typed)
    out = read_until(fd, marker, out)
    return out.split(marker, 1)[1]


def treble_bass(program, root):
    write_file(root, "/data/vendor/audioserver/model.script",
               "effect 76733af0-2889-11e2-81c1-0800200c9a66\n")
    pid, fd = spawn(program, ["1", "0", "1"], root)
    out = read_until(fd, PROMPT, b"")
    # The prompt is on the terminal while the tool waits: nothing typed yet.
    if b"Bass is 2" in out:
        raise SystemExit("answered before the prompt")
    after = answer(fd, out, b"1 0 2\n", b"Bass is 2 -> 2 level")
    out = read_until(fd, PROMPT, after)
    end_input(pid, fd, out)
    print("prompts shown before their input; end of input gives 0")


def virtualx(program, root):
    """Virtual:X commands typed on the terminal, and a test file whose case
    number is typed at its own prompt, which ends with no line break."""
    write_file(root, "/data/vendor/audioserver/model.script",
               "effect 61821587-ce3c-4aac-9122-86d874ea1fb1\n")
    write_file(root, "/vendor/etc/audio_config/t-geq.ini",
               "[common]\n--geq-enable = 1\n#\n[case_3]\n--geq-band0-gain=4\n#\n")
    pid, fd = spawn(program, ["4", "--geq-enable", "1"], root)
    out = read_until(fd, b"ParamIndex:275 ParamValType:CStr --geq-enable = 1", b"")
    out = read_until(fd, PROMPT, out)
    after = answer(fd, out, b"4 217 1\n", b"ParamIndex:217 ParamValType:CStr --multirate-enable = 1")
    out = read_until(fd, PROMPT, after)
    after = answer(fd, out, b"4 97 t-geq.ini\n", b"[AudioEffect] Please enter Test case Num: ")
    if b"\n" in after or b"Start" in after:
        raise SystemExit("the case prompt is not waiting at the end of its line: %r" % after)
    after = answer(fd, after, b"3\n", b"[Test case 3] Done! Apply params:1")
    out = read_until(fd, PROMPT, after)
    end_input(pid, fd, out)
    print("Virtual:X commands and a test case typed at its prompt; end of input gives 0")


def main():
    program = sys.argv[1]
    scenario = sys.argv[2] if len(sys.argv) > 2 else "treble-bass"
    root = tempfile.mkdtemp(prefix="sonquaverk-pty-")
    try:
        {"treble-bass": treble_bass, "virtualx": virtualx}[scenario](program, root)
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
