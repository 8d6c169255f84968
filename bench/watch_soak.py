#!/usr/bin/env python3
"""The watcher's soak figure: a burst of small lists dropped into a watched folder in
front of parvane-sim, all at once, as an editor's copy tool would drop a day's lists.

- jobs a second: from the first file of the burst written to the last job in
  watch.jsonl, on the monotonic clock;
- the peak memory of the watcher (VmHWM) after the burst;
- the same burst sent by the peer a cron job would be: a loop in this script
  that runs `pvzade send` for each file in turn and moves it into sent/, over
  the same line with the same options.

Rounds alternate which side goes first; each figure is the median of the
rounds with their range (min..max), and the watcher's jobs a second also as a
fraction of the loop's of the same round. It reports figures and asserts
nothing.

Usage: bench/watch_soak.py [build-dir] [files] [rounds]  (default: build 1000 4)"""

import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "build"))
FILES = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
ROUNDS = int(sys.argv[3]) if len(sys.argv) > 3 else 4
PVZADE = os.path.join(BUILD, "pvzade")
SIM = os.path.join(BUILD, "parvane-sim")

EDL = ("TITLE: SOAK %d\r\n"
       "001  AX       V     C        01:00:00:00 01:00:05:00 10:00:00:00 10:00:05:00\r\n"
       "002  AX       V     C        01:00:10:00 01:00:12:00 10:00:05:00 10:00:07:00\r\n")


def send_options():
    text = subprocess.run([PVZADE, "send", "--help"], capture_output=True, text=True).stdout
    return ["--verify"] if "--verify" in text else []


def peak_memory_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def journal_lines(path):
    try:
        with open(path) as f:
            return sum(1 for _ in f)
    except FileNotFoundError:
        return 0


def drop_burst(folder, count):
    for n in range(count):
        with open(os.path.join(folder, "list%05d.edl" % n), "w", newline="") as f:
            f.write(EDL % n)


def watcher_round(work, link):
    folder = os.path.join(work, "watched")
    os.makedirs(folder)
    errors = open(os.path.join(work, "watch.err"), "w")
    verify = [] if send_options() else ["--no-verify"]
    watcher = subprocess.Popen([PVZADE, "watch", folder, "--port", link, *verify], stdout=subprocess.DEVNULL,
                               stderr=errors)
    while "watching" not in open(errors.name).read():
        time.sleep(0.01)
    start = time.monotonic()
    drop_burst(folder, FILES)
    journal = os.path.join(folder, "watch.jsonl")
    while journal_lines(journal) < FILES:
        time.sleep(0.02)
    seconds = time.monotonic() - start
    memory = peak_memory_kb(watcher.pid)
    watcher.send_signal(signal.SIGTERM)
    watcher.wait()
    errors.close()
    with open(journal) as f:
        sent = sum(1 for line in f if json.loads(line)["status"] == "sent")
    return FILES / seconds, memory, sent


def loop_round(work, link):
    folder = os.path.join(work, "looped")
    sent_folder = os.path.join(folder, "sent")
    os.makedirs(sent_folder)
    start = time.monotonic()
    drop_burst(folder, FILES)
    sent = 0
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if not os.path.isfile(path):
            continue
        status = subprocess.run([PVZADE, "send", "--port", link, "--strict", *send_options(), "-q", path],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
        sent += status == 0
        os.rename(path, os.path.join(sent_folder, name))
    return FILES / (time.monotonic() - start), sent


def main():
    watcher_rates, loop_rates, ratios, memories = [], [], [], []
    for round_number in range(ROUNDS):
        work = tempfile.mkdtemp(prefix="pvzade-soak-")
        link = os.path.join(work, "parvane")
        sim = subprocess.Popen([SIM, "--link", link, "--log", os.devnull], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
        while not os.path.exists(link):
            time.sleep(0.01)
        try:
            sides = ["watch", "loop"] if round_number % 2 == 0 else ["loop", "watch"]
            for side in sides:
                if side == "watch":
                    rate, memory, sent = watcher_round(work, link)
                    watcher_rates.append(rate)
                    memories.append(memory)
                else:
                    rate, sent = loop_round(work, link)
                    loop_rates.append(rate)
                print("round %d %-5s %7.1f jobs/s, %d of %d sent%s" % (
                    round_number + 1, side, rate, sent, FILES,
                    ", watcher peak %d kB" % memory if side == "watch" else ""), flush=True)
            ratios.append(watcher_rates[-1] / loop_rates[-1])
        finally:
            sim.terminate()
            sim.wait()
            shutil.rmtree(work, ignore_errors=True)

    def figure(values, unit):
        return "%.1f%s (%.1f..%.1f)" % (statistics.median(values), unit, min(values), max(values))

    print("burst of %d lists, %d rounds, %s" % (FILES, ROUNDS, "verified" if send_options() else "not verified"))
    print("  watch:             %s" % figure(watcher_rates, " jobs/s"))
    print("  send loop (peer):  %s" % figure(loop_rates, " jobs/s"))
    print("  watch / loop:      %.2f (%.2f..%.2f)" % (statistics.median(ratios), min(ratios), max(ratios)))
    print("  watcher peak RSS:  %s" % figure([m / 1024 for m in memories], " MB"))


if __name__ == "__main__":
    main()
