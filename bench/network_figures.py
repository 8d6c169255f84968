#!/usr/bin/env python3
"""Figures of the serial line's kinds and of the wire log: `pvzade send` of one
long list with instant acknowledgement

- over the local pseudo-terminal of parvane-sim, over raw TCP (tcp:) and over
  telnet with COM port control (rfc2217:) through ser2net on 127.0.0.1 in front
  of the same kind of simulator, as lines per second;
- on the local line with the wire log on (--wire-log FILE) and off, the log's cost as
  a fraction of the send's time (target: below 5 %) and of pvzade's CPU time,
  over a list of at least 30,000 lines, and the log's size.

Each figure is the best of five runs, taken in turns. It reports figures and
asserts nothing; without ser2net the network figures are left out.

Usage: bench/network_figures.py [build-dir] [lines]  (default: build 5000)"""

import os
import resource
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
    deadline = time.time() + 5
    while time.time() < deadline:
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


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def send_seconds(port, path, *options, cpu=None):
    """Wall seconds of one send; its CPU seconds are added to cpu[0] when given."""
    env = dict(os.environ, PVZADE_COM1=port)
    started, cpu_before = time.time(), children_cpu()
    result = subprocess.run([PVZADE, "send", "-q", *options, path], env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE)
    took = time.time() - started
    if cpu is not None:
        cpu[0] += children_cpu() - cpu_before
    if result.returncode != 0:
        raise SystemExit("send over %s failed: %s" % (port, result.stderr.decode(errors="replace")))
    # Each reopening right after a close gives ser2net time to let go of the device.
    time.sleep(0.3)
    return took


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

        best = {name: None for name, _ in routes}
        for _ in range(ROUNDS):
            for name, port in routes:
                took = send_seconds(port, path)
                best[name] = took if best[name] is None else min(best[name], took)
        # The log's cost on a busy machine is lost in the noise of single
        # runs: a longer list, more rounds in turns, and the CPU time too.
        log_path = os.path.join(work, "LOGGED.PV")
        log_lines = max(LINES, 30000)
        with open(log_path, "wb") as out:
            out.write(on_disc(list_lines(log_lines)))
        log = os.path.join(work, "wire.log")
        logged = plain = None
        logged_cpu, plain_cpu = [0.0], [0.0]
        for _ in range(LOG_ROUNDS):
            if os.path.exists(log):
                os.remove(log)
            took = send_seconds(local.link, log_path, "--wire-log", log, cpu=logged_cpu)
            logged = took if logged is None else min(logged, took)
            took = send_seconds(local.link, log_path, cpu=plain_cpu)
            plain = took if plain is None else min(plain, took)

        print("pvzade send of %d list lines, instant acknowledgement, best of %d:" % (LINES, ROUNDS))
        for name, _ in routes:
            print("  %-36s %8.0f lines/s  (%.2f s)" % (name, LINES / best[name], best[name]))
        print("wire log (--wire-log FILE) on the local line, %d lines, best of %d:" % (log_lines, LOG_ROUNDS))
        print("  wall: without %.3f s, with %.3f s: %+.1f %% of the send's time (target < 5 %%)"
              % (plain, logged, 100.0 * (logged - plain) / plain))
        print("  CPU of pvzade over all rounds: without %.3f s, with %.3f s: %+.1f %%; log %d KB"
              % (plain_cpu[0], logged_cpu[0], 100.0 * (logged_cpu[0] - plain_cpu[0]) / plain_cpu[0],
                 os.path.getsize(log) // 1024))
    finally:
        for process in reversed(processes):
            stop(process) if isinstance(process, subprocess.Popen) else process.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
