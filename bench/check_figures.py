#!/usr/bin/env python3
"""Figures of `pvzade check`: the whole process over a 100,000-line EDL beside
an independent parser of the same cut in Python (this file's own, run as its
own process) over the same file, in one run, the two taken in turn each
round. Reports the median of the per-round ratios (Python's time over
check's) with their min..max, whether the two printed the same list lines,
and, where /usr/bin/time is there, the peak memory of check over the list
and over one ten times as long.

The EDL is made from the event lines of tests/fixtures/edl/transitions_split_speed.edl,
repeated with rising event numbers and record-ins.

It reports figures and asserts nothing.

Usage: bench/check_figures.py [build-dir] [lines] [rounds]  (default: build 100000 11)"""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build"))
LINES = int(sys.argv[2]) if len(sys.argv) > 2 else 100000
ROUNDS = int(sys.argv[3]) if len(sys.argv) > 3 else 11
FIXTURE = os.path.join(HERE, "..", "tests", "fixtures", "edl", "transitions_split_speed.edl")

# The cut as the EDL download makes it, written apart from the program:
# blank-driven fields, the "C" rule, the duration rule, the two mends.
PARSER = r'''
import sys

def shaped(t):
    return len(t) == 11 and all((c in ":;.") if i % 3 == 2 else c.isdigit() for i, c in enumerate(t))

def cut_field(rest):
    p = rest.find(" ")
    if p < 0:
        return "", rest
    return rest[:p + 1], rest[p + 1:].lstrip(" ")

def cut(line):
    field, rest = cut_field(line)
    digits = field.rstrip(" ")
    if len(digits) > 3 and digits.isdigit() and digits[:-3].strip("0") == "":
        event = digits[-3:]
    else:
        event = (field + "   ")[:3]
    _, rest = cut_field(rest)
    if not rest.startswith("C"):
        _, rest = cut_field(rest)
    _, rest = cut_field(rest)
    p = rest.find(" ")
    p = 0 if p < 0 else p + 1
    if p < 10:
        rest = rest[p:].lstrip(" ")
    for _ in range(2):
        if len(rest) >= 11:
            rest = rest[11:].lstrip(" ")
    record = rest[:11]
    if not shaped(record):
        codes = [f for f in line.split(" ") if shaped(f)]
        if len(codes) == 4:
            return event, codes[2]
    return event, (record + " " * 11)[:11]

def main():
    out = []
    with open(sys.argv[1], "r", encoding="latin-1", newline="") as f:
        for line in f:
            line = line.rstrip("\r\n")
            if not line or line.startswith("AF:") or not line[0].isdigit():
                continue
            event, record = cut(line)
            out.append("01" + event + " " + record + " 080 04 \n")
    sys.stdout.write("".join(out))

main()
'''


def timecode(frames):
    return "%02d:%02d:%02d:%02d" % (1 + frames // 90000 % 23, frames // 1500 % 60, frames // 25 % 60, frames % 25)


def make_edl(path, count):
    events = [line for line in open(FIXTURE, encoding="latin-1").read().splitlines() if line[:1].isdigit()]
    with open(path, "w", encoding="latin-1", newline="") as out:
        out.write("TITLE: LONG LIST\r\nFCM: NON-DROP FRAME\r\n")
        frames = 0
        for n in range(count):
            fields = events[n % len(events)].split(" ")
            fields[0] = "%03d" % (n + 1)
            line = " ".join(fields)
            codes = [f for f in fields if len(f) == 11 and f[2] == ":"]
            if len(codes) == 4:
                line = line.replace(codes[2], timecode(frames), 1)
            frames += 50
            out.write(line + "\r\n")


def timed(command, out):
    start = time.perf_counter()
    with open(out, "wb") as sink:
        subprocess.run(command, stdout=sink, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def peak_kb(command):
    if not os.path.exists("/usr/bin/time"):
        return None
    result = subprocess.run(["/usr/bin/time", "-v", *command], stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True)
    for line in result.stderr.splitlines():
        if "Maximum resident set size" in line:
            return int(line.split(":")[1])
    return None


def main():
    pvzade = os.path.join(BUILD, "pvzade")
    folder = tempfile.mkdtemp(prefix="pvzade-check-figures-")
    try:
        edl = os.path.join(folder, "LONG.EDL")
        make_edl(edl, LINES)
        parser = os.path.join(folder, "cut.py")
        with open(parser, "w") as f:
            f.write(PARSER)
        check = [pvzade, "check", edl]
        python = [sys.executable, parser, edl]
        ratios, check_times, python_times = [], [], []
        for round_ in range(ROUNDS):
            # In turn, the first of the pair changing each round.
            pair = [("check", check), ("python", python)]
            if round_ % 2:
                pair.reverse()
            times = {name: timed(command, os.path.join(folder, name + ".out")) for name, command in pair}
            check_times.append(times["check"])
            python_times.append(times["python"])
            ratios.append(times["python"] / times["check"])
        same = open(os.path.join(folder, "check.out"), "rb").read() == open(os.path.join(folder, "python.out"),
                                                                            "rb").read()
        print("check of a %d-line EDL (%d bytes), %d rounds in turn" % (LINES, os.path.getsize(edl), ROUNDS))
        print("  pvzade check: median %.1f ms" % (1000 * statistics.median(check_times)))
        print("  python cut:   median %.1f ms" % (1000 * statistics.median(python_times)))
        print("  ratio python/check: median %.1fx (min %.1fx .. max %.1fx)" %
              (statistics.median(ratios), min(ratios), max(ratios)))
        print("  the same list lines: %s" % ("yes" if same else "NO"))
        peak = peak_kb(check)
        if peak is not None:
            print("  peak memory of check: %.1f MB" % (peak / 1024))
            longer = os.path.join(folder, "LONGER.EDL")
            make_edl(longer, LINES * 10)
            peak = peak_kb([pvzade, "check", longer])
            print("  peak memory of check over %d lines: %.1f MB" % (LINES * 10, peak / 1024))
        else:
            print("  peak memory: /usr/bin/time is not installed")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
