#!/usr/bin/env python3
"""The wire log's cost: `pvzade send` of one long list (to bench/instant_device,
a bare C pseudo-terminal that acknowledges each list line at once) with
--wire-log FILE and without, in paired rounds whose order alternates
(with-without, then without-with), so that a machine growing busier or
quieter weighs on both sides alike. Where the machine has two processors or
more, pvzade runs on one and the device on another, each the same in every
round: the kernel's side of the pseudo-terminal, most of a send's CPU time,
then moves less from round to round.

Each round's figure is pvzade's own CPU time (user + system, from the kernel's
account of the finished child) with the log over without it; the report is
the median of the rounds with their range, as the log's share of pvzade's CPU
(target: below 5 %), the user CPU alone (where the formatting is; the
kernel's side of the pseudo-terminal is the noisiest part on a busy
machine), and the wall time the same way (monotonic clock). On a
busy machine the CPU time of one run moves by tens of per cent; where `perf`
is there, the instructions pvzade executed (user and kernel) are counted as
well, a figure that the machine's load hardly moves. It reports figures and
asserts nothing.

Beside it, in rounds of their own (the order alternating as well): the log's
own CPU time for the same messages (bench/wire_log_cost.cpp: the lines and
their acknowledgements through the log's line decorator over a line that
acknowledges at once, less the same loop without the log) over pvzade's CPU
time for the send without the log: a figure that the pseudo-terminal's
noise touches on one side only.

Usage: bench/wire_log_figures.py [build-dir] [lines] [rounds]  (default: build 20000 41)"""

import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ left in the tree
from program_figures import BUILD  # noqa: E402
from transfer_figures import InstantDevice, list_lines, on_disc  # noqa: E402

LINES = int(sys.argv[2]) if len(sys.argv) > 2 else 20000
ROUNDS = int(sys.argv[3]) if len(sys.argv) > 3 else 41
# The processors of pvzade and of the device, when there are two to choose.
PROCESSORS = sorted(os.sched_getaffinity(0))
PROGRAM_CPU = {PROCESSORS[-1]} if len(PROCESSORS) > 1 else None
DEVICE_CPU = {PROCESSORS[-2]} if len(PROCESSORS) > 1 else None
PVZADE = os.path.join(BUILD, "pvzade")


PERF = shutil.which("perf")


def counted_instructions(report):
    """The instruction count of a `perf stat -x,` report; None when perf could not count them."""
    try:
        with open(report) as f:
            for line in f:
                fields = line.strip().split(",")
                if len(fields) > 2 and fields[2].startswith("instructions") and fields[0].isdigit():
                    return int(fields[0])
    except OSError:
        pass
    return None


def send(port, path, work, *options):
    """(CPU seconds, wall seconds, instructions or None) of one `pvzade send`."""
    env = dict(os.environ, PVZADE_COM1=port)
    command = [PVZADE, "send", "-q", *options, path]
    report = os.path.join(work, "perf.txt")
    if PERF:
        command = [PERF, "stat", "-x,", "-e", "instructions", "-o", report, "--"] + command
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    started = time.monotonic()
    pin = (lambda: os.sched_setaffinity(0, PROGRAM_CPU)) if PROGRAM_CPU else None
    result = subprocess.run(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, preexec_fn=pin)
    wall = time.monotonic() - started
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if result.returncode != 0:
        raise SystemExit("send failed: %s" % result.stderr.decode(errors="replace"))
    return (after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime, wall,
            counted_instructions(report) if PERF else None, after.ru_utime - before.ru_utime)


def log_cost(work, lines):
    """The wire log's own CPU seconds for the messages of a send of that many lines."""
    log = os.path.join(work, "cost.log")
    if os.path.exists(log):
        os.remove(log)
    out = subprocess.run([os.path.join(BUILD, "wire_log_cost"), str(lines), log], capture_output=True, check=True)
    logged, plain = (float(field) for field in out.stdout.split())
    return logged - plain


def summary(values):
    return "median %+.1f %% (%+.1f .. %+.1f)" % (statistics.median(values), min(values), max(values))


def main():
    work = tempfile.mkdtemp(prefix="pvzade-wirelog-bench-")
    sim = None
    try:
        os.environ.setdefault("PVZADE_LOCK_DIR", work)
        path = os.path.join(work, "LONG.PV")
        with open(path, "wb") as out:
            out.write(on_disc(list_lines(LINES)))
        sim = InstantDevice(work, "instant")
        if DEVICE_CPU:
            os.sched_setaffinity(sim.process.pid, DEVICE_CPU)
        log = os.path.join(work, "wire.log")
        send(sim.link, path, work)  # warm the caches once
        cpu_share, wall_share, plain_cpu, instruction_share, user_share = [], [], [], [], []
        size = 0
        for n in range(ROUNDS):
            if os.path.exists(log):
                os.remove(log)
            runs = {}
            for logged in ((True, False) if n % 2 == 0 else (False, True)):
                runs[logged] = send(sim.link, path, work, *(("--wire-log", log) if logged else ()))
            size = os.path.getsize(log)
            cpu_share.append(100.0 * (runs[True][0] - runs[False][0]) / runs[False][0])
            wall_share.append(100.0 * (runs[True][1] - runs[False][1]) / runs[False][1])
            plain_cpu.append(runs[False][0])
            user_share.append(100.0 * (runs[True][3] - runs[False][3]) / runs[False][3])
            if runs[True][2] and runs[False][2]:
                instruction_share.append(100.0 * (runs[True][2] - runs[False][2]) / runs[False][2])
        own_share = []
        for n in range(ROUNDS):
            if n % 2 == 0:
                cost = log_cost(work, LINES)
                plain = send(sim.link, path, work)[0]
            else:
                plain = send(sim.link, path, work)[0]
                cost = log_cost(work, LINES)
            own_share.append(100.0 * cost / plain)
        print("wire log on `pvzade send` of %d list lines, %d paired rounds in alternating order%s:"
              % (LINES, ROUNDS, " (pvzade on processor %d, the device on %d)" % (min(PROGRAM_CPU), min(DEVICE_CPU))
                 if PROGRAM_CPU else ""))
        print("  the log's own CPU over pvzade's CPU without it: %s   (target < 5 %%)" % summary(own_share))
        print("  pvzade CPU with the log over without: %s" % summary(cpu_share))
        print("  of it user CPU only (the formatting):  %s" % summary(user_share))
        print("  wall time with the log over without:  %s" % summary(wall_share))
        if instruction_share:
            print("  instructions of pvzade, with over without: %s" % summary(instruction_share))
        print("  pvzade CPU without the log: median %.3f s (%.3f .. %.3f); log %d KB"
              % (statistics.median(plain_cpu), min(plain_cpu), max(plain_cpu), size // 1024))
    finally:
        if sim:
            sim.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
