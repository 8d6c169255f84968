#!/usr/bin/env python3
"""Whole-program figures of the transfers: pvzade on a pseudo-terminal (its
screen read and thrown away as a terminal would show it) against parvane-sim.

- list download (F3) of a long ".pv" file with instant acknowledgement: lines
  per second, beside a bare send-and-wait loop in this script over the same
  kind of line, for comparison;
- the same over a paced 9600-baud line, as a fraction of what the wire allows
  (177 + 25 characters + CR LF out, ACK back: 29 bytes a line, 960 bytes/s);
- CPU used by pvzade during one acknowledgement time-out (--no-ack), and how
  long that time-out lasted from the line going out to the message;
- the upload (Shift-F3): the long list the download left in the Parvane, sent
  at once; the short list over the 9600-baud line; and the long list over a
  115200-baud line; seconds and the fraction of the line's limit (25
  characters + CR LF a line).

- side by side, in one run over the same pseudo-terminal, for 10,000 and
  100,000 lines: the bare sender in C (bench/bare_sender.c: write a line, wait
  for the ACK, next), `pvzade send` and the screen's F3 against the simulator;
  and the bare receiver, `pvzade fetch` and the screen's Shift-F3 against a
  device that sends its list at once (bench/instant_device.c: the simulator is
  slower than the receivers); five rounds, each running the three in turn,
  forward in even rounds and backward in odd ones, timed by the monotonic
  clock; each as lines per second and as a fraction of
  the bare peer of the same round, the median of the rounds with their range
  (min..max); `pvzade send` over the 9600-baud line as a fraction of the wire
  limit.

This build beside the previous release build: bench/release_figures.py.

It reports figures and asserts nothing.

Usage: bench/transfer_figures.py [build-dir] [lines]  (default: build 10000)"""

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
import tty

sys.dont_write_bytecode = True  # no __pycache__ left in the tree
from program_figures import BUILD, cpu_nanoseconds, cpu_seconds, quiet, read_for  # noqa: E402

LINES = int(sys.argv[2]) if len(sys.argv) > 2 else 10000
ROUNDS = 5  # rounds of the side-by-side figures, each running every side once
PACED_LINES = 300
BAUD = 9600
ENTER, F3, SHIFT_F3, ALT_C, ESC = b"\r", b"\x1bOR", b"\x1b[1;2R", b"\x1bc", b"\x1b"


def list_lines(count):
    """List lines of the Parvane's own layout, 25 characters each."""
    lines = []
    for n in range(count):
        frames = n * 25 * 4
        timecode = "%02d:%02d:%02d:%02d" % (10 + frames // 90000 % 14, frames // 1500 % 60, frames // 25 % 60, frames % 25)
        lines.append("%02d%03d %s 080 04 " % (1 + n // 1000 % 99, n % 1000, timecode))
    return lines


def on_disc(lines):
    return "".join(line + "\r\n" for line in lines).encode("latin-1")


class Simulator:
    def __init__(self, work, name, args=()):
        self.link = os.path.join(work, name)
        self.log = os.path.join(work, name + ".log")
        self.process = subprocess.Popen([os.path.join(BUILD, "parvane-sim"), "--link", self.link, "--log", self.log,
                                         *args], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 5
        while not os.path.exists(self.link):
            if time.monotonic() > deadline:
                raise SystemExit("parvane-sim did not come up")
            time.sleep(0.01)
        self.seen = 0
        self.log_file = None
        self.rest = b""

    def list_lines_logged(self):
        """How many list lines the simulator has logged so far (read on from where it was)."""
        if self.log_file is None:
            try:
                self.log_file = open(self.log, "rb")
            except FileNotFoundError:
                return 0
        data = self.rest + self.log_file.read()
        complete, _, self.rest = data.rpartition(b"\n")
        self.seen += complete.count(b"CmdListLine")
        return self.seen

    def close(self):
        if self.log_file:
            self.log_file.close()
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.process.kill()


class InstantDevice:
    """bench/instant_device on a link in work; .link for the program's port."""

    def __init__(self, work, name, listing=None):
        self.link = os.path.join(work, name)
        self.process = subprocess.Popen([os.path.join(BUILD, "instant_device"), self.link]
                                        + ([listing] if listing else []),
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 5
        while not os.path.islink(self.link):
            if time.monotonic() > deadline:
                raise SystemExit("instant_device did not come up")
            time.sleep(0.01)
        self.counts = None

    def close(self):
        """Stops it; (lines acknowledged, uploads answered)."""
        self.process.send_signal(signal.SIGTERM)
        out, _ = self.process.communicate(timeout=5)
        words = out.split()
        self.counts = (int(words[1]), int(words[3])) if len(words) == 4 else (-1, -1)
        return self.counts


class Program:
    """pvzade on a pseudo-terminal of 80 x 25, in the command loop of \\PV\\SHOW\\EP1."""

    def __init__(self, work, name, sim_args=(), files=None, sim=None, build=None):
        self.root = os.path.join(work, name)
        self.episode = os.path.join(self.root, "PV", "SHOW", "EP1")
        os.makedirs(self.episode)
        for file_name, contents in (files or {}).items():
            with open(os.path.join(self.episode, file_name), "wb") as out:
                out.write(contents)
        self.own_sim = sim is None
        self.sim = sim or Simulator(work, name + "-parvane", sim_args)
        self.master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        env = dict(os.environ, TERM="xterm-256color", PVZADE_ROOT=self.root, PVZADE_COM1=self.sim.link,
                   HOME=work, LC_ALL="C.UTF-8")
        self.process = subprocess.Popen([os.path.join(build or BUILD, "pvzade")], stdin=slave, stdout=slave, stderr=slave,
                                        env=env, start_new_session=True,
                                        preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
        os.close(slave)
        self.pid = self.process.pid
        if b"Hit any Key" not in read_for(self.master, 5.0, until=b"Hit any Key"):
            raise SystemExit("pvzade showed no title box")
        quiet(self.master)
        shown = self.press(ENTER)                       # title box: go on
        shown += self.press(b"\x1bOB" + ENTER)           # the project SHOW
        shown += self.press(b"\x1bOH\x1bOB\x1bOB" + ENTER)  # the episode EP1
        deadline = time.monotonic() + 5
        while b"Select Function" not in shown and time.monotonic() < deadline:
            shown += quiet(self.master)
        if b"Select Function" not in shown:
            raise SystemExit("pvzade did not reach the command loop")

    def press(self, keys, settle=0.3):
        os.write(self.master, keys)
        return quiet(self.master, settle)

    def until(self, condition, timeout):
        """Shows the screen (reads it away) until condition() holds; the time it held, or None."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if condition():
                return time.monotonic()
            read_for(self.master, 0.005)
        return None

    def close(self):
        self.press(ENTER)  # any closing message
        self.press(ESC)    # the command loop: title box
        os.write(self.master, ESC)  # the program ends
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        os.close(self.master)
        if self.own_sim:
            self.sim.close()


def bare_send_and_wait(work, name, lines, sim_args=()):
    """Lines per second of the plainest loop: 177 + line + CR LF, wait for ACK, next."""
    sim = Simulator(work, name, sim_args)
    try:
        fd = os.open(sim.link, os.O_RDWR | os.O_NOCTTY)
        try:
            tty.setraw(fd)
            started = time.monotonic()
            for line in lines:
                os.write(fd, b"\xb1" + line.encode("latin-1") + b"\r\n")
                while b"\x06" not in os.read(fd, 64):
                    pass
            elapsed = time.monotonic() - started
        finally:
            os.close(fd)
        return len(lines) / elapsed
    finally:
        sim.close()


def download(program, lines, timeout):
    """F3 on the only list besides the template; lines per second until the last one is out."""
    program.press(F3)
    os.write(program.master, ENTER)  # BIG.PV is the first entry
    started = time.monotonic()
    done = program.until(lambda: program.sim.list_lines_logged() >= len(lines), timeout)
    if done is None:
        raise SystemExit("the download stopped after %d of %d lines" % (program.sim.list_lines_logged(), len(lines)))
    rate = len(lines) / (done - started)
    program.press(b"", 0.5)  # the closing message
    program.press(ENTER)
    return rate


def upload(program, name, expected, timeout):
    """Shift-F3 into a fresh ".pv" file: (seconds until the whole list is on the disc, or None,
    lines on the disc, what went wrong). A file that stops growing for 3 s ends the wait."""
    program.press(SHIFT_F3)
    program.press(ALT_C + name.encode("latin-1"))
    target = os.path.join(program.episode, name + ".pv")
    shown = bytearray()
    size, grew = -1, time.monotonic()
    started = time.monotonic()
    os.write(program.master, ENTER)
    done = None
    while time.monotonic() - started < timeout:
        shown += read_for(program.master, 0.005)
        now_size = os.path.getsize(target) if os.path.exists(target) else 0
        if now_size >= len(expected):
            done = time.monotonic()
            break
        if now_size != size:
            size, grew = now_size, time.monotonic()
        elif time.monotonic() - grew > 3.0:
            break
    shown += quiet(program.master, 0.5)
    if done is None:
        shown += program.press(ENTER)  # the message: the upload closes its file
    with open(target, "rb") as f:
        written = f.read()
    problem = ""
    if done is None:
        problem = "stalled"
        for text in (b"overflow", b"Error", b"No Answer"):
            if text in shown:
                problem = "stopped with a message containing %r" % text.decode()
    elif written != expected:
        problem = "file differs from the list sent"
    return (None if done is None else done - started), written.count(b"\r\n"), problem


def timed(command):
    """Seconds a command takes from its start to its end, output thrown away."""
    started = time.monotonic()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.monotonic() - started


def screen_download(program, count):
    """The screen's F3 of BIG.PV: lines per second until the simulator has all of them, or 0."""
    sim = program.sim
    sim.seen = sim.list_lines_logged()  # count on from the lines before
    before = sim.seen
    program.press(F3)
    os.write(program.master, ENTER)
    started = time.monotonic()
    done = program.until(lambda: sim.list_lines_logged() - before >= count, 900)
    program.press(b"", 0.5)
    program.press(ENTER)
    return count / (done - started) if done else 0.0


def spread(values, digits):
    """The median of some figures, with their range: "median (min..max)"."""
    return "%s (%s..%s)" % tuple(round(value, digits) for value in (statistics.median(values), min(values), max(values)))


def report_rounds(report, rounds, peer, unit, count):
    """Each side's figure over the rounds, and its ratio to the bare peer of the same
    round: the median of those ratios, with their range. A round's ratio compares runs
    made one after the other, so the machine's slower and faster spells cancel out."""
    for label, values in rounds.items():
        if any(value is None for value in values):
            report["%s, %d lines%s" % (label, count, unit)] = "did not finish in every round"
            continue
        report["%s, %d lines%s" % (label, count, unit)] = spread(values, 1)
        if label != peer and all(rounds[peer]):
            ratios = [value / bare for value, bare in zip(values, rounds[peer])]
            report["  %s, %d lines: x the %s, median of the rounds (min..max)" % (label, count, peer)] = spread(
                ratios, 3)


def in_turns(sides):
    """ROUNDS rounds of every side once, forward in even rounds and backward in odd
    ones, so that no side always runs first or last: name -> list of figures."""
    rounds = {name: [] for name in sides}
    names = list(sides)
    for turn in range(ROUNDS):
        for name in (names if turn % 2 == 0 else names[::-1]):
            rounds[name].append(sides[name]())
    return rounds


def side_by_side(work, report, count):
    """The bare C peer, the commands without the screen and the screen's keys over one
    simulator each way: downloads at instant ACK, then uploads of the same list; ROUNDS
    rounds, each running the three in turn."""
    lines = list_lines(count)
    big = os.path.join(work, "side-%d.pv" % count)
    with open(big, "wb") as out:
        out.write(on_disc(lines))
    bare = os.path.join(BUILD, "bare_sender")
    pvzade = os.path.join(BUILD, "pvzade")

    # The screen holds the port from its episode on: it starts anew in each
    # round, after the other two, and its start is not timed.
    sim = Simulator(work, "side-send-%d" % count)
    try:
        turns = iter(range(ROUNDS))

        def screen():
            program = Program(work, "side-screen-%d-%d" % (count, next(turns)),
                              files={"BIG.PV": on_disc(lines)}, sim=sim)
            try:
                return screen_download(program, count) or None
            finally:
                program.close()
        rounds = in_turns({
            "bare sender in C": lambda: count / timed([bare, "send", sim.link, big]),
            "pvzade send": lambda: count / timed([pvzade, "send", "--quiet", "--port", sim.link, big]),
            "screen F3": screen})
    finally:
        sim.close()
    report_rounds(report, rounds, "bare sender in C", ", instant ACK (lines/s)", count)

    listing = os.path.join(work, "side-list-%d.txt" % count)
    with open(listing, "wb") as out:
        out.write(on_disc(lines))
    # The receivers against a device that sends at once: the simulator is
    # slower than they are, and would hide what they cost.
    sim = InstantDevice(work, "side-fetch-%d" % count, listing)
    try:
        turns = iter(range(ROUNDS))

        def screen():
            program = Program(work, "side-upload-%d-%d" % (count, next(turns)), sim=sim)
            try:
                seconds = upload(program, "UP", on_disc(lines), timeout=900)[0]
                return count / seconds if seconds else None
            finally:
                program.close()
        rounds = in_turns({
            "bare receiver in C": lambda: count / timed([bare, "receive", sim.link,
                                                         os.path.join(work, "bare-%d.pv" % count)]),
            "pvzade fetch": lambda: count / timed([pvzade, "fetch", "--quiet", "--force", "--port", sim.link,
                                                   os.path.join(work, "fetched-%d.pv" % count)]),
            "screen Shift-F3": screen})
    finally:
        sim.close()
    report_rounds(report, rounds, "bare receiver in C", " (lines/s)", count)


def report_upload(report, label, result, lines=None, wire_limit=None):
    seconds, written, problem = result
    if seconds is None:
        report[label + " (s)"] = "did not finish: %d lines on the disc, %s" % (written, problem)
        return
    report[label + " (s)"] = round(seconds, 3)
    if wire_limit:
        report["  %s: fraction of the wire limit (%%)" % label] = round(100 * lines / seconds / wire_limit, 1)
    if problem:
        report["  %s: problem" % label] = problem


def main():
    work = tempfile.mkdtemp(prefix="pvzade-transfer-bench-")
    report = {}
    try:
        lines = list_lines(LINES)
        paced = lines[:PACED_LINES]
        bytes_per_line = 1 + len(lines[0]) + 2 + 1
        wire_limit = BAUD / 10 / bytes_per_line
        upload_limit = BAUD / 10 / (len(lines[0]) + 2)  # text + CR LF a line, nothing back

        program = Program(work, "instant", files={"BIG.PV": on_disc(lines)})
        try:
            report["list download, %d lines, instant ACK (lines/s)" % LINES] = round(
                download(program, lines, timeout=600), 1)
            # The Parvane now holds the whole list: fetch it back at once.
            report_upload(report, "list upload, %d lines, instant" % LINES,
                          upload(program, "UP", on_disc(lines), timeout=600))
        finally:
            program.close()

        report["bare send-and-wait in Python, %d lines, instant ACK (lines/s)" % LINES] = round(
            bare_send_and_wait(work, "bare", lines), 1)

        program = Program(work, "paced", sim_args=["--baud", str(BAUD)], files={"BIG.PV": on_disc(paced)})
        try:
            rate = download(program, paced, timeout=60)
            report["list download, %d lines, %d baud (lines/s)" % (PACED_LINES, BAUD)] = round(rate, 2)
            report["  wire limit, %d bytes a line (lines/s)" % bytes_per_line] = round(wire_limit, 2)
            report["  download: fraction of the wire limit (%)"] = round(100 * rate / wire_limit, 1)
            bare = bare_send_and_wait(work, "bare-paced", paced, ["--baud", str(BAUD)])
            report["bare send-and-wait, %d lines, %d baud (%% of the wire limit)" % (PACED_LINES, BAUD)] = round(
                100 * bare / wire_limit, 1)
            report_upload(report, "list upload, %d lines, %d baud" % (PACED_LINES, BAUD),
                          upload(program, "UP", on_disc(paced), timeout=60), PACED_LINES, upload_limit)
        finally:
            program.close()

        sim = Simulator(work, "paced-command", ["--baud", str(BAUD)])
        try:
            paced_file = os.path.join(work, "paced.pv")
            with open(paced_file, "wb") as out:
                out.write(on_disc(paced))
            rate = PACED_LINES / timed([os.path.join(BUILD, "pvzade"), "send", "--quiet", "--port", sim.link,
                                        paced_file])
            report["pvzade send, %d lines, %d baud (%% of the wire limit)" % (PACED_LINES, BAUD)] = round(
                100 * rate / wire_limit, 1)
        finally:
            sim.close()

        for count in (10000, 100000):
            side_by_side(work, report, count)

        fast = 115200
        listing = os.path.join(work, "device-list.txt")
        with open(listing, "wb") as out:
            out.write(on_disc(lines))
        program = Program(work, "fast", sim_args=["--baud", str(fast), "--list", listing])
        try:
            report_upload(report, "list upload, %d lines, %d baud" % (LINES, fast),
                          upload(program, "UP", on_disc(lines), timeout=600), LINES,
                          fast / 10 / (len(lines[0]) + 2))
        finally:
            program.close()

        program = Program(work, "silent", sim_args=["--no-ack"], files={"ONE.PV": on_disc(lines[:2])})
        try:
            program.press(F3)
            os.write(program.master, ENTER)
            if program.until(lambda: program.sim.list_lines_logged() >= 1, 5) is None:
                raise SystemExit("the line never went out")
            # The line's arrival by the simulator's own (monotonic) clock.
            with open(program.sim.log, "rb") as f:
                line_out = float(re.search(rb"^\[(\d+\.\d+)\] RX [^\n]*CmdListLine", f.read(), re.M).group(1))
            ticks, nanoseconds = cpu_seconds(program.pid), cpu_nanoseconds(program.pid)
            quiet(program.master, 0.3)  # the line drawn on the screen
            select.select([program.master], [], [], 5.0)  # the next output is the message
            message = time.monotonic()
            quiet(program.master, 0.8)
            report["CPU during one acknowledgement time-out, stat utime+stime (s)"] = round(
                cpu_seconds(program.pid) - ticks, 3)
            if nanoseconds is not None:
                report["  the same from schedstat (s)"] = round((cpu_nanoseconds(program.pid) - nanoseconds) / 1e9, 4)
            report["  time-out, line's arrival (simulator's clock) to message (s)"] = round(message - line_out, 3)
            report["  lines sent before the message"] = program.sim.list_lines_logged()
        finally:
            program.close()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    width = max(len(k) for k in report)
    for key, value in report.items():
        print("%-*s  %s" % (width, key, value))


if __name__ == "__main__":
    main()
