#!/usr/bin/env python3
"""This build beside the previous release build, over a device that answers at
once (bench/instant_device.c: a bare C pseudo-terminal that ACKs each list line
the moment it is in and dumps its list at full speed), so that the figures are
the PC side's alone and a regression shows as a ratio:

- `pvzade send` of a list (.PV) and of an EDL whose events from 1000 on each
  draw a warning (the reporter's cost), beside the bare sender in C, and of
  a one-line list beside the previous build (what a send costs whatever its
  length: since the previous build that includes the listen for late
  acknowledgements after a file's last line, 0.05 s at this device's pace);
- `pvzade fetch` of the device's list into a file, beside the bare receiver in C;
- the screen's F2 (EDL download) and F3 (list download), from the last key to
  the closing message on the screen.

Each row runs every side once a round, in alternating order (forward, then
backward), for ROUNDS rounds; a figure is the median of the rounds with their
range (min..max), wall time by the monotonic clock (time.perf_counter) and CPU
time (user + system) from the kernel's account of the process; a ratio is
taken within each round (this build's lines/s over the other side's), so the
machine's slow and fast spells cancel out, and quoted as its median
(min..max). Above 1 this build is faster.

The previous build is made from a git commit (default 6ada44a, the last release
before these figures) in a scratch folder outside the repository, and used
again on the next run; see bench/previous_build.py.

It reports figures and asserts nothing.

Usage: bench/release_figures.py [build-dir] [lines] [rounds] [ref]  (default: build 20000 5 6ada44a)"""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ left in the tree
import previous_build  # noqa: E402
from program_figures import BUILD, read_for  # noqa: E402
from transfer_figures import ENTER, F3, InstantDevice, Program, cpu_nanoseconds, list_lines, on_disc  # noqa: E402

LINES = int(sys.argv[2]) if len(sys.argv) > 2 else 20000
ROUNDS = int(sys.argv[3]) if len(sys.argv) > 3 else 5
REF = sys.argv[4] if len(sys.argv) > 4 else previous_build.DEFAULT_REF
F2 = b"\x1bOQ"


def edl_with_warnings(count):
    """An EDL of count cuts numbered from 1: each event from 1000 on warns that its
    number goes out as three digits."""
    out = ["TITLE: LONG SHOW\r\n", "FCM: NON-DROP FRAME\r\n"]
    for n in range(count):
        frames = n * 25 * 4
        def tc(f):
            return "%02d:%02d:%02d:%02d" % (f // 90000 % 24, f // 1500 % 60, f // 25 % 60, f % 25)
        record = 10 * 90000 + frames
        out.append("%03d  R%04d    V     C        %s %s %s %s\r\n"
                   % (n + 1, n % 10000, tc(frames), tc(frames + 100), tc(record), tc(record + 100)))
    return "".join(out).encode("ascii")


def run(command):
    """(wall seconds, CPU seconds) of a command run to its end; its status must be 0."""
    started = time.perf_counter()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    err = process.stderr.read()
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.perf_counter() - started
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        raise SystemExit("%s ended with %d: %s" % (" ".join(command), process.returncode,
                                                   err[-500:].decode(errors="replace")))
    return wall, usage.ru_utime + usage.ru_stime


def line_count(path):
    with open(path, "rb") as f:
        return f.read().count(b"\r\n")


def wait_screen(program, text, timeout, shown=b""):
    """Reads the screen until text shows; what was read, and the moment it showed, or None."""
    deadline = time.perf_counter() + timeout
    shown = bytearray(shown)
    while time.perf_counter() < deadline:
        chunk = read_for(program.master, 0.05)
        if chunk:
            shown += chunk
            if text in shown[-(len(chunk) + len(text)):]:
                return shown, time.perf_counter()
    return shown, None


def screen_download(program, key, count):
    """F2 or F3 of the only file of its kind; (wall, CPU) from the key that starts
    the transfer to its closing message."""
    os.write(program.master, key)
    if key == F2:
        shown, at = wait_screen(program, b"Y/n?", 10)
        if at is None:
            raise SystemExit("F2 asked nothing")
        os.write(program.master, b"n")
    shown, at = wait_screen(program, b"Select file name", 10)
    if at is None:
        raise SystemExit("no file pick list")
    time.sleep(0.2)  # the pick list drawn
    read_for(program.master, 0.1)
    if key == F2:
        os.write(program.master, ENTER)
        for prompt in (b"Group=", b"Tempo BPM=", b"Beat Count"):
            shown, at = wait_screen(program, prompt, 10)
            if at is None:
                raise SystemExit("F2 did not ask for %r" % prompt)
            if prompt != b"Beat Count":
                os.write(program.master, ENTER)
        time.sleep(0.1)
        read_for(program.master, 0.05)
    cpu_before = cpu_nanoseconds(program.pid)
    started = time.perf_counter()
    os.write(program.master, ENTER)
    shown, done = wait_screen(program, b"Hit any", 900)
    if done is None:
        raise SystemExit("the screen's download did not end")
    cpu = (cpu_nanoseconds(program.pid) - cpu_before) / 1e9
    if b"No Answer" in shown or b"Error" in shown:
        raise SystemExit("the screen's download ended with a message of failure")
    read_for(program.master, 0.3)
    os.write(program.master, ENTER)
    read_for(program.master, 0.3)
    return done - started, cpu


def spread(values, digits=3):
    return "%s (%s..%s)" % tuple(("%." + str(digits) + "f") % v for v in
                                 (statistics.median(values), min(values), max(values)))


def rounds_of(sides, count):
    """sides: name -> function giving (wall, CPU) of one run. Each round runs every
    side once, forward on even rounds and backward on odd ones."""
    names = list(sides)
    figures = {name: [] for name in names}
    for turn in range(ROUNDS):
        for name in (names if turn % 2 == 0 else names[::-1]):
            figures[name].append(sides[name]())
    return figures


def report(title, figures, count, this, peers):
    print(title)
    for name, runs in figures.items():
        print("  %-28s %s lines/s   CPU %s s" % (name, spread([count / wall for wall, _ in runs], 0),
                                               spread([cpu for _, cpu in runs])))
    for peer in peers:
        ratios = [peer_run[0] / this_run[0] for this_run, peer_run in zip(figures[this], figures[peer])]
        cpu = [peer_run[1] / this_run[1] for this_run, peer_run in zip(figures[this], figures[peer])
               if this_run[1] > 0]
        print("  %-28s wall %s x   CPU %s x" % ("this build / " + peer, spread(ratios), spread(cpu) if cpu else "-"))


def main():
    work = tempfile.mkdtemp(prefix="pvzade-release-bench-")
    devices = []
    try:
        os.environ.setdefault("PVZADE_LOCK_DIR", work)
        previous = previous_build.build(REF)
        this = os.path.join(BUILD, "pvzade")
        before = os.path.join(previous, "pvzade")
        bare = os.path.join(BUILD, "bare_sender")
        lines = list_lines(LINES)
        listing = os.path.join(work, "LONG.PV")
        with open(listing, "wb") as out:
            out.write(on_disc(lines))
        edl = os.path.join(work, "LONG.EDL")
        with open(edl, "wb") as out:
            out.write(edl_with_warnings(LINES))
        print("%d lines, %d rounds in alternating order; this build %s, the previous one %s (%s)"
              % (LINES, ROUNDS, BUILD, previous, REF))

        device = InstantDevice(work, "send-device")
        devices.append(device)
        port = device.link
        figures = rounds_of({
            "this build": lambda: run([this, "send", "-q", "--port", port, listing]),
            "previous build": lambda: run([before, "send", "-q", "--port", port, listing]),
            "bare sender in C": lambda: run([bare, "send", port, listing]),
        }, LINES)
        report("send of a list (.PV)", figures, LINES, "this build", ["previous build", "bare sender in C"])

        # What a send costs whatever its length: the start, the opening of the
        # port, the listen for acknowledgements still to come after the last
        # line (this build; the previous one had none) and the end.
        one = os.path.join(work, "ONE.PV")
        with open(one, "wb") as out:
            out.write(on_disc(lines[:1]))
        figures = rounds_of({
            "this build": lambda: run([this, "send", "-q", "--port", port, one]),
            "previous build": lambda: run([before, "send", "-q", "--port", port, one]),
        }, 1)
        report("send of a one-line list (what a send costs whatever its length)", figures, 1, "this build",
               ["previous build"])

        log = os.path.join(work, "send.log")
        figures = rounds_of({
            "this build": lambda: run([this, "send", "--port", port, "--log", log, edl]),
            "previous build": lambda: run([before, "send", "--port", port, "--log", log, edl]),
        }, LINES)
        report("send of an EDL with %d warnings (stderr to a pipe)" % max(0, LINES - 999), figures, LINES,
               "this build", ["previous build"])
        acknowledged, _ = device.close()
        expected = ROUNDS * (LINES * 5 + 2)
        if acknowledged != expected:
            print("  the device acknowledged %d list lines, not %d: some runs did not send every line"
                  % (acknowledged, expected))

        device = InstantDevice(work, "fetch-device", listing)
        devices.append(device)
        port = device.link
        outputs = {name: os.path.join(work, "fetched-%s.pv" % name) for name in ("this", "previous", "bare")}
        figures = rounds_of({
            "this build": lambda: run([this, "fetch", "-q", "--force", "--port", port, outputs["this"]]),
            "previous build": lambda: run([before, "fetch", "-q", "--force", "--port", port, outputs["previous"]]),
            "bare receiver in C": lambda: run([bare, "receive", port, outputs["bare"]]),
        }, LINES)
        report("fetch into a file", figures, LINES, "this build", ["previous build", "bare receiver in C"])
        for name, path in outputs.items():
            if line_count(path) != LINES:
                print("  %s fetched %d lines, not %d" % (name, line_count(path), LINES))
        device.close()

        for key, label, name, contents in ((F2, "screen F2 (EDL download)", "LONG.EDL", edl_with_warnings(LINES)),
                                           (F3, "screen F3 (list download)", "LONG.PV", on_disc(lines))):
            device = InstantDevice(work, "screen-device-%s" % name)
            devices.append(device)
            runs = [0]

            def screen(build, key=key, name=name, contents=contents, device=device):
                # The screen holds the port from its episode on: a fresh program
                # each run, its start not timed.
                runs[0] += 1
                program = Program(work, "%s-%d" % (name, runs[0]), files={name: contents}, sim=device,
                                  build=build)
                try:
                    return screen_download(program, key, LINES)
                finally:
                    program.close()
            figures = rounds_of({"this build": lambda: screen(BUILD), "previous build": lambda: screen(previous)},
                                LINES)
            report(label, figures, LINES, "this build", ["previous build"])
            acknowledged, _ = device.close()
            if acknowledged != ROUNDS * LINES * 2:
                print("  the device acknowledged %d list lines, not %d" % (acknowledged, ROUNDS * LINES * 2))
    finally:
        for device in devices:
            if device.counts is None:
                device.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
