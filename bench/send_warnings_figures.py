#!/usr/bin/env python3
"""`pvzade send` of a long EDL with a warning on nearly every line, against
the same send by another build (the previous release build): the cost of the
reports on stderr.

The list is shaped as long real exports are: 50,000 events, numbered from 1
on, so that every event from 1000 on gets its warning ("event number 1000
goes as 100 ..."). Each round runs both builds once, in alternating order,
each against a fresh simulator that acknowledges at once, with stderr going
into a file. Wall time is taken on the monotonic clock; CPU time is the
user and system time of the pvzade process alone (wait4). The figures are
this build's speed as a ratio of the other's (above 1: faster), median of
the rounds with min..max; a round of `send -q` follows for this build.

It reports figures and asserts nothing.

Usage: bench/send_warnings_figures.py BUILD OTHER_BUILD [rounds] [lines]
       (default: 7 rounds of 50000 lines)"""

import os
import statistics
import subprocess
import sys
import tempfile
import time

BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
OTHER = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else None
ROUNDS = int(sys.argv[3]) if len(sys.argv) > 3 else 7
LINES = int(sys.argv[4]) if len(sys.argv) > 4 else 50000


def edl(count):
    lines = ["TITLE: LONG PROGRAMME", "FCM: NON-DROP FRAME"]
    for n in range(1, count + 1):
        start = n * 50  # two seconds an event at 25 frames a second
        tc = lambda f: "%02d:%02d:%02d:%02d" % (1 + f // 90000 % 22, f // 1500 % 60, f // 25 % 60, f % 25)
        lines.append("%03d  A%03d     V     C        %s %s %s %s"
                     % (n, n % 1000, tc(start), tc(start + 50), tc(start), tc(start + 50)))
        lines.append("* FROM CLIP NAME: CLIP_%d" % n)
    return "".join(line + "\r\n" for line in lines).encode("latin-1")


class Simulator:
    def __init__(self, work, name):
        self.link = os.path.join(work, name)
        self.process = subprocess.Popen([os.path.join(BUILD, "parvane-sim"), "--link", self.link,
                                         "--log", os.devnull], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 5
        while not os.path.exists(self.link):
            if time.monotonic() > deadline:
                raise SystemExit("parvane-sim did not come up")
            time.sleep(0.01)

    def close(self):
        self.process.terminate()
        self.process.wait(timeout=5)


def send(build, work, path, *options):
    """One send: (wall seconds, CPU seconds, lines on stderr, exit status)."""
    sim = Simulator(work, "parvane")
    errors_path = os.path.join(work, "errors.txt")
    try:
        with open(errors_path, "wb") as errors:
            started = time.monotonic()
            process = subprocess.Popen([os.path.join(build, "pvzade"), "send", *options, "--port", sim.link, path],
                                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=errors,
                                       cwd=work, env=dict(os.environ, HOME=work))
            _, status, usage = os.wait4(process.pid, 0)
            wall = time.monotonic() - started
    finally:
        sim.close()
    with open(errors_path, "rb") as errors:
        reports = errors.read().count(b"\n")
    return wall, usage.ru_utime + usage.ru_stime, reports, os.waitstatus_to_exitcode(status)


def spread(values):
    return "%.3f (%.3f..%.3f)" % (statistics.median(values), min(values), max(values))


def main():
    if OTHER is None:
        raise SystemExit(__doc__)
    work = tempfile.mkdtemp(prefix="pvzade-bench-")
    path = os.path.join(work, "LONG.EDL")
    with open(path, "wb") as out:
        out.write(edl(LINES))
    wall_ratios, cpu_ratios = [], []
    ours_wall, ours_cpu, theirs_wall, theirs_cpu = [], [], [], []
    reports = {}
    for round_number in range(ROUNDS):
        order = [BUILD, OTHER] if round_number % 2 == 0 else [OTHER, BUILD]
        figures = {}
        for build in order:
            wall, cpu, lines, status = send(build, work, path)
            if status != 0:
                raise SystemExit("%s: send ended with status %d" % (build, status))
            figures[build] = (wall, cpu)
            reports[build] = lines
        ours_wall.append(figures[BUILD][0])
        ours_cpu.append(figures[BUILD][1])
        theirs_wall.append(figures[OTHER][0])
        theirs_cpu.append(figures[OTHER][1])
        wall_ratios.append(figures[OTHER][0] / figures[BUILD][0])
        cpu_ratios.append(figures[OTHER][1] / figures[BUILD][1])
    print("send of %d events, %d rounds in alternating order" % (LINES, ROUNDS))
    print("  lines on stderr: this build %d, other %d" % (reports[BUILD], reports[OTHER]))
    print("  wall s: this %s, other %s" % (spread(ours_wall), spread(theirs_wall)))
    print("  CPU s:  this %s, other %s" % (spread(ours_cpu), spread(theirs_cpu)))
    print("  speed against the other build (other's time / this one's): wall %s, CPU %s"
          % (spread(wall_ratios), spread(cpu_ratios)))
    wall, cpu, lines, status = send(BUILD, work, path, "-q")
    print("  send -q, this build: %d lines on stderr, status %d, wall %.3f s, CPU %.3f s" % (lines, status, wall, cpu))


if __name__ == "__main__":
    main()
