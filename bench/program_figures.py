#!/usr/bin/env python3
"""Whole-program figures of pvzade on a pseudo-terminal against parvane-sim:
time to the first screen, bytes of the first full draw, bytes of one pass of
the command loop after a key that changes nothing, CPU used while idle in the
command loop, and peak memory; beside the same figures of the previous
release build (bench/previous_build.py), the two run in turns, forward in even
rounds and backward in odd ones, each figure the median of the rounds with
their range (min..max), times by the monotonic clock.

Usage: bench/program_figures.py [build-dir] [rounds] [ref]  (default: build 5 6ada44a)"""

import fcntl
import os
import pty
import re
import select
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import time

BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
TICKS = os.sysconf("SC_CLK_TCK")


def read_for(fd, seconds, until=None):
    data = b""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], max(0.0, deadline - time.monotonic()))
        if not ready:
            break
        try:
            chunk = os.read(fd, 65536)
        except OSError:
            break
        if not chunk:
            break
        data += chunk
        if until is not None and until in data:
            break
    return data


def quiet(fd, settle=0.3):
    """Reads until the program has written nothing for `settle` seconds."""
    data = b""
    while True:
        chunk = read_for(fd, settle)
        if not chunk:
            return data
        data += chunk


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def cpu_nanoseconds(pid):
    """CPU time from the scheduler's own account: far finer than the clock ticks of stat."""
    try:
        with open("/proc/%d/schedstat" % pid) as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return None


IDLE_SECONDS = 5


def measure(build):
    """One run of the program of build: its figures."""
    work = tempfile.mkdtemp(prefix="pvzade-bench-")
    root = os.path.join(work, "c")
    os.makedirs(os.path.join(root, "PV", "SHOW", "EP1"))
    link = os.path.join(work, "parvane")
    sim = subprocess.Popen([os.path.join(build, "parvane-sim"), "--link", link, "--log", os.path.join(work, "log")],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    while not os.path.exists(link):
        time.sleep(0.01)
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    env = dict(os.environ, TERM="xterm-256color", PVZADE_ROOT=root, PVZADE_COM1=link, HOME=work)
    started = time.perf_counter()
    program = subprocess.Popen([os.path.join(build, "pvzade")], stdin=slave, stdout=slave, stderr=slave,
                               env=env, start_new_session=True,
                               preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
    os.close(slave)
    first = read_for(master, 5.0, until=b"Hit any Key")
    first_screen_ms = (time.perf_counter() - started) * 1000
    first += quiet(master)
    report = {"start to first screen (ms)": first_screen_ms,
              "first full draw (bytes)": len(first)}

    os.write(master, b"\r")       # title box: go on
    quiet(master)
    os.write(master, b"\x1bOB\r")  # the project SHOW
    quiet(master)
    os.write(master, b"\x1bOH\x1bOB\x1bOB\r")  # the episode EP1
    quiet(master, 0.5)
    passes = []
    for _ in range(5):
        os.write(master, b"Q")  # no row: the loop clears and redraws the same screen
        passes.append(len(quiet(master)))
    report["one command-loop pass, key that changes nothing (bytes)"] = max(passes)

    before = cpu_nanoseconds(program.pid)
    time.sleep(IDLE_SECONDS)
    report["CPU while idle in the command loop for %d s, schedstat (ms)" % IDLE_SECONDS] = (
        cpu_nanoseconds(program.pid) - before) / 1e6

    with open("/proc/%d/status" % program.pid) as f:
        peak_kb = int(re.search(r"VmHWM:\s+(\d+)", f.read()).group(1))
    report["peak memory, VmHWM (MB)"] = peak_kb / 1024

    os.write(master, b"\x1b")  # leave the loop: title box
    quiet(master, 0.5)
    os.write(master, b"\x1b")  # leave the program
    program.wait(timeout=10)
    report["exit status"] = program.returncode
    sim.send_signal(signal.SIGTERM)
    sim.wait(timeout=5)
    os.close(master)
    shutil.rmtree(work, ignore_errors=True)
    return report


def main():
    sys.dont_write_bytecode = True  # no __pycache__ left in the tree
    import previous_build
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    ref = sys.argv[3] if len(sys.argv) > 3 else previous_build.DEFAULT_REF
    sides = [("this build", BUILD), ("previous build (%s)" % ref, previous_build.build(ref))]
    runs = {name: [] for name, _ in sides}
    for turn in range(rounds):
        for name, build in (sides if turn % 2 == 0 else sides[::-1]):
            runs[name].append(measure(build))
    keys = list(runs[sides[0][0]][0])
    width = max(len(k) for k in keys)
    print("%d rounds in alternating order, median (min..max):" % rounds)
    for key in keys:
        for name, _ in sides:
            values = [run[key] for run in runs[name]]
            shown = tuple(round(v, 3) for v in (statistics.median(values), min(values), max(values)))
            print("%-*s  %-28s %s (%s..%s)" % ((width, key, name) + shown))


if __name__ == "__main__":
    main()
