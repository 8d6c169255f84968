#!/usr/bin/env python3
"""Figures of the serial line's kinds and of the wire log: `pvzade send` of one
long list with instant acknowledgement

- over the local pseudo-terminal of parvane-sim, over raw TCP (tcp:) and over
  telnet with COM port control (rfc2217:) through ser2net on 127.0.0.1 in front
  of the same kind of simulator, as lines per second;
- on the local line with the wire log on (--wire-log FILE) and off, the log's cost as
  a fraction of the send's time (target: below 5 %) and of pvzade's CPU time,
  over a list of at least 30,000 lines, and the log's size.

Every route runs once a round, forward in even rounds and backward in odd
ones; a figure is the median of the rounds with their range (min..max), wall
time by the monotonic clock (time.perf_counter) and CPU time (user + system)
from the kernel's account of each run. The wire log's cost is taken within
each round (log on over log off, the two in alternating order), quoted as the
median of those ratios with their range. It reports figures and asserts
nothing; without ser2net the network figures are left out.

Usage: bench/network_figures.py [build-dir] [lines]  (default: build 5000)"""

import os
import statistics
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ left in the tree
from program_figures import BUILD  # noqa: E402
from transfer_figures import Simulator, list_lines, on_disc  # noqa: E402

LINES = int(sys.argv[2]) if len(sys.argv) > 2 else 5000
ROUNDS = 5
LOG_ROUNDS = 9
PVZADE = os.path.join(BUILD, "pvzade")


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def start_ser2net(work, device, telnet, chardelay):
    port = free_port()
    config = os.path.join(work, "ser2net-%d.yaml" % port)
    with open(config, "w") as out:
        out.write("connection: &parvane\n  accepter: %s,127.0.0.1,%d\n  connector: serialdev,%s,9600n81,local\n"
                  % ("telnet(rfc2217),tcp" if telnet else "tcp", port, device))
        if not chardelay:
            out.write("  options:\n    chardelay: false\n")
    process = subprocess.Popen(["ser2net", "-n", "-d", "-c", config], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline:
        with socket.socket() as probe:
            if probe.connect_ex(("127.0.0.1", port)) == 0:
                break
        time.sleep(0.05)
    time.sleep(0.3)  # the probe's connection opened and closes the device
    return process, port


def stop(process):
    process.terminate()
    try:
        process.wait(timeout=2)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def send_seconds(port, path, *options):
    """(wall seconds, CPU seconds) of one send."""
    env = dict(os.environ, PVZADE_COM1=port)
    started = time.perf_counter()
    process = subprocess.Popen([PVZADE, "send", "-q", *options, path], env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE)
    err = process.stderr.read()
    _, status, usage = os.wait4(process.pid, 0)
    took = time.perf_counter() - started
    if os.waitstatus_to_exitcode(status) != 0:
        raise SystemExit("send over %s failed: %s" % (port, err.decode(errors="replace")))
    # Each reopening right after a close gives ser2net time to let go of the device.
    time.sleep(0.3)
    return took, usage.ru_utime + usage.ru_stime


def spread(values, digits=3):
    return "%s (%s..%s)" % tuple(("%." + str(digits) + "f") % v for v in
                                 (statistics.median(values), min(values), max(values)))


def in_turns(count, sides):
    """count rounds of every side once, forward in even rounds, backward in odd ones."""
    runs = {name: [] for name, _ in sides}
    for turn in range(count):
        for name, run in (sides if turn % 2 == 0 else sides[::-1]):
            runs[name].append(run())
    return runs


def main():
    work = tempfile.mkdtemp(prefix="pvzade-netbench-")
    processes = []
    try:
        os.environ.setdefault("PVZADE_LOCK_DIR", work)
        path = os.path.join(work, "LONG.PV")
        with open(path, "wb") as out:
            out.write(on_disc(list_lines(LINES)))
        routes = []
        local = Simulator(work, "local")
        processes.append(local)
        routes.append(("local pseudo-terminal", local.link))
        if shutil.which("ser2net"):
            # ser2net holds back what the device sends for a few character
            # times at the line's speed (chardelay), to send it in fewer
            # packets: at 9600 baud that is most of each acknowledgement's wait.
            for kind in ("tcp", "rfc2217"):
                for chardelay in (True, False):
                    sim = Simulator(work, "%s-%d" % (kind, chardelay))
                    processes.append(sim)
                    server, port = start_ser2net(work, os.path.realpath(sim.link), kind == "rfc2217", chardelay)
                    processes.append(server)
                    routes.append(("%s, ser2net%s" % (kind, "" if chardelay else " chardelay: false"),
                                   "%s:127.0.0.1:%d" % (kind, port)))
        else:
            print("ser2net is not installed: the network figures are left out")

        runs = in_turns(ROUNDS, [(name, lambda port=port: send_seconds(port, path)) for name, port in routes])
        # The log's cost on a busy machine is lost in the noise of single
        # runs: a longer list, more rounds, and the CPU time too.
        log_path = os.path.join(work, "LOGGED.PV")
        log_lines = max(LINES, 30000)
        with open(log_path, "wb") as out:
            out.write(on_disc(list_lines(log_lines)))
        log = os.path.join(work, "wire.log")

        def logged():
            if os.path.exists(log):
                os.remove(log)
            return send_seconds(local.link, log_path, "--wire-log", log)
        log_runs = in_turns(LOG_ROUNDS, [("with", logged), ("without", lambda: send_seconds(local.link, log_path))])

        print("pvzade send of %d list lines, instant acknowledgement, %d rounds, median (min..max):"
              % (LINES, ROUNDS))
        for name, _ in routes:
            print("  %-36s %s lines/s  CPU %s s" % (name, spread([LINES / wall for wall, _ in runs[name]], 0),
                                                   spread([cpu for _, cpu in runs[name]])))
        with_log, without = log_runs["with"], log_runs["without"]
        wall = [100.0 * (a[0] - b[0]) / b[0] for a, b in zip(with_log, without)]
        cpu = [100.0 * (a[1] - b[1]) / b[1] for a, b in zip(with_log, without) if b[1] > 0]
        print("wire log (--wire-log FILE) on the local line, %d lines, %d rounds, median (min..max):"
              % (log_lines, LOG_ROUNDS))
        print("  wall: without %s s, with %s s; the log's cost %s %% of the send's time (target < 5 %%)"
              % (spread([w for w, _ in without]), spread([w for w, _ in with_log]), spread(wall, 1)))
        print("  CPU of pvzade: without %s s, with %s s; the log's cost %s %% (target < 5 %%); log %d KB"
              % (spread([c for _, c in without]), spread([c for _, c in with_log]), spread(cpu, 1),
                 os.path.getsize(log) // 1024))
    finally:
        for process in reversed(processes):
            stop(process) if isinstance(process, subprocess.Popen) else process.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
