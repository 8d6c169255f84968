#!/usr/bin/env python3
"""Soak: thousands of `pvzade send` and `pvzade fetch` runs against parvane-sim
with random faults of the line (doubled ACKs, lost lines, noise, late ACKs,
hang-ups with and without the line in flight stored), each send plain, with
--verify, with --wait or with both, and what the Parvane held afterwards
compared with what the run said.

For each kind of run it prints: runs, runs that exited 0, list lines lost
(missing from the Parvane) in all and in runs that exited 0, list lines stored
twice, runs that exited 0 while the Parvane held something else than its old
list followed by the file (silently wrong: must be 0 with --verify), and the
peak resident memory of pvzade (from wait4).

Usage: bench/soak.py [--build DIR] [--runs N] [--jobs J] [--seed S] [--check]
  --check  exit 1 when a --verify run exited 0 with the Parvane's list wrong,
           or a fetch gave other lines than the Parvane held (for CI)."""

import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
MODES = {"plain": [], "verify": ["--verify"], "wait": ["--wait", "5"], "wait+verify": ["--wait", "5", "--verify"]}


def on_disc(lines):
    return "".join(line + "\r\n" for line in lines).encode("latin-1")


def read_list(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("latin-1").split("\r\n")[:-1]
    except FileNotFoundError:
        return None


class Sim:
    def __init__(self, sim, folder, name, link, start_list, faults):
        self.dump = os.path.join(folder, name + ".held")
        self.log = os.path.join(folder, name + ".log")
        listing = os.path.join(folder, name + ".start")
        with open(listing, "wb") as out:
            out.write(on_disc(start_list))
        self.process = subprocess.Popen([sim, "--link", link, "--log", self.log, "--list", listing,
                                         "--dump", self.dump, *faults],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 5
        while not os.path.lexists(link) and time.monotonic() < deadline:
            time.sleep(0.005)

    def end(self):
        if self.process.poll() is None:
            self.process.terminate()
        self.process.wait()
        return read_list(self.dump)


def random_faults(rng, lines):
    """A random fault of the line for one run, and whether it hangs up."""
    pick = rng.random()
    seed = ["--seed", str(rng.randrange(1 << 30))]
    if pick < 0.15:
        return [], False
    if pick < 0.40:
        return ["--double-ack", str(rng.randint(1, 10)), "--double-ack-chance", str(rng.choice([1, 5, 20, 100]))] + seed, False
    if pick < 0.60:
        return ["--double-ack", str(rng.randint(1, 10)), "--double-ack-chance", str(rng.choice([5, 20, 100])),
                "--drop-chance", str(rng.choice([1, 5, 10]))] + seed, False
    if pick < 0.70:
        return ["--noise"], False
    if pick < 0.72:
        return ["--late-ack", "%d:%d" % (rng.randint(1, lines), 2700)], False
    if pick < 0.86:
        return ["--hangup-after", str(rng.randint(1, lines))], True
    return ["--hangup-unacked", str(rng.randint(1, lines))], True


def one_send(build, rng, mode, folder):
    lines = ["%02d%03d 10:%02d:%02d:00 080 04 " % (rng.randint(1, 99), n, rng.randint(0, 59), rng.randint(0, 59))
             for n in range(1, rng.randint(5, 30) + 1)]
    old = ["old %d" % n for n in range(rng.randint(0, 3))]
    path = os.path.join(folder, "A.PV")
    with open(path, "wb") as out:
        out.write(on_disc(lines))
    faults, hangs_up = random_faults(rng, len(lines))
    link = os.path.join(folder, "parvane")
    sim_path = os.path.join(build, "parvane-sim")
    first = Sim(sim_path, folder, "first", link, old, faults)
    env = dict(os.environ, PVZADE_COM1=link, LC_ALL="C.UTF-8")
    process = subprocess.Popen([os.path.join(build, "pvzade"), "send", "-q", *MODES[mode], path], env=env,
                               cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    second = None
    waits = "--wait" in MODES[mode]
    status = None
    rusage = None
    while status is None:
        pid, raw, rusage = os.wait4(process.pid, os.WNOHANG)
        if pid:
            status = os.waitstatus_to_exitcode(raw)
            break
        # The line comes back after a hang-up: a second device that starts
        # from what the first held, as a Parvane that was switched off and on.
        if waits and hangs_up and second is None and first.process.poll() is not None:
            held = read_list(first.dump) or []
            second = Sim(sim_path, folder, "second", link, held, [])
        time.sleep(0.005)
    process.returncode = status
    final = (second or first).end()
    if second:
        first.end()
    if final is None:
        final = []
    held = final[len(old):] if final[:len(old)] == old else final
    lost = sum(1 for line in lines if line not in held)
    twice = sum(max(0, held.count(line) - 1) for line in set(lines))
    wrong = status == 0 and final != old + lines
    return {"status": status, "lost": lost, "twice": twice, "wrong": wrong, "rss": rusage.ru_maxrss,
            "what": "%s %s (%d lines; status %d; the Parvane held %d old + %s, the file %s)" % (
                mode, " ".join(faults), len(lines), status, len(old), held_summary(held, lines), lines_summary(lines))}


def lines_summary(lines):
    return ",".join(line[2:5] for line in lines)


def held_summary(held, lines):
    return ",".join(line[2:5] if line in lines else "?" for line in held)


def one_fetch(build, rng, folder):
    listed = ["%05d 10:00:%02d:00 080 04 " % (n, n % 60) for n in range(rng.randint(0, 200))]
    link = os.path.join(folder, "parvane")
    faults = rng.choice([[], ["--noise"], ["--baud", "115200"]])
    sim = Sim(os.path.join(build, "parvane-sim"), folder, "fetch", link, listed, faults)
    target = os.path.join(folder, "got.pv")
    env = dict(os.environ, PVZADE_COM1=link, LC_ALL="C.UTF-8")
    process = subprocess.Popen([os.path.join(build, "pvzade"), "fetch", "-q", "--force", target], env=env,
                               cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, raw, rusage = os.wait4(process.pid, 0)
    status = os.waitstatus_to_exitcode(raw)
    sim.end()
    got = read_list(target) or []
    wrong = status == 0 and got != listed
    return {"status": status, "lost": max(0, len(listed) - len(got)), "twice": 0, "wrong": wrong,
            "rss": rusage.ru_maxrss, "what": "fetch %s (%d lines)" % (" ".join(faults), len(listed))}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(HERE, "..", "build"))
    parser.add_argument("--runs", type=int, default=2000)
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--check", action="store_true")
    parser.add_argument("--kinds", default=",".join(list(MODES) + ["fetch"]),
                        help="the kinds of run, in turn (default: all)")
    options = parser.parse_args()
    build = os.path.abspath(options.build)
    seed = options.seed if options.seed is not None else random.randrange(1 << 30)
    top = tempfile.mkdtemp(prefix="pvzade-soak-")
    kinds = options.kinds.split(",")
    results = {kind: [] for kind in kinds}
    lock = threading.Lock()
    started = time.monotonic()

    def run(index):
        rng = random.Random(seed * 1000003 + index)
        folder = os.path.join(top, str(index))
        os.makedirs(folder)
        kind = kinds[index % len(kinds)]
        try:
            result = one_fetch(build, rng, folder) if kind == "fetch" else one_send(build, rng, kind, folder)
        finally:
            shutil.rmtree(folder, True)
        result["what"] = "run %d: %s" % (index, result["what"])
        with lock:
            results[kind].append(result)

    with ThreadPoolExecutor(max_workers=options.jobs) as pool:
        list(pool.map(run, range(options.runs)))
    shutil.rmtree(top, True)

    print("soak: %d runs, seed %d, %.0f s" % (options.runs, seed, time.monotonic() - started))
    print("%-12s %6s %7s %10s %12s %8s %14s %9s" % ("kind", "runs", "exit 0", "lines lost", "lost, exit 0",
                                                   "twice", "exit 0, wrong", "peak RSS"))
    failed = False
    for kind, rows in results.items():
        if not rows:
            continue
        line = "%-12s %6d %7d %10d %12d %8d %14d %7.1f MB" % (
            kind, len(rows), sum(r["status"] == 0 for r in rows), sum(r["lost"] for r in rows),
            sum(r["lost"] for r in rows if r["status"] == 0), sum(r["twice"] for r in rows),
            sum(r["wrong"] for r in rows), max(r["rss"] for r in rows) / 1024)
        print(line)
        if ("verify" in kind or kind == "fetch") and any(r["wrong"] for r in rows):
            failed = True
            for row in [r for r in rows if r["wrong"]][:5]:
                print("    ended 0 with the list wrong: " + row["what"])
    if options.check and failed:
        print("soak: a run that read the list back (or fetched it) exited 0 with the Parvane's list wrong")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
