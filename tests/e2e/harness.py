"""Runs the real pvzade in tmux at 80 x 25 against parvane-sim, as a user would.

The screen is read with capture-pane, keys go in with send-keys, and the
simulator's log tells which bytes reached the device."""

import os
import re
import shutil
import subprocess
import tempfile
import time

BUILD = os.environ.get("PVZADE_BUILD", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
PVZADE = os.path.abspath(os.path.join(BUILD, "pvzade"))
SIM = os.path.abspath(os.path.join(BUILD, "parvane-sim"))


class Session:
    """One program run in its own tmux server, with its own drive C: and simulator."""

    def __init__(self, args=(), sim_args=(), env=None, folders=(), files=None, simulator=True):
        self.dir = tempfile.mkdtemp(prefix="pvzade-e2e-")
        self.root = os.path.join(self.dir, "drive-c")
        os.makedirs(self.root)
        for folder in folders:
            os.makedirs(os.path.join(self.root, folder), exist_ok=True)
        for name, contents in (files or {}).items():
            path = os.path.join(self.root, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as out:
                out.write(contents if isinstance(contents, bytes) else contents.encode("latin-1"))
        self.link = os.path.join(self.dir, "parvane")
        self.log = os.path.join(self.dir, "parvane.log")
        self.status = os.path.join(self.dir, "status")
        self.sim = None
        if simulator:
            self.sim = subprocess.Popen([SIM, "--link", self.link, "--log", self.log, *sim_args],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            deadline = time.time() + 5
            while not os.path.exists(self.link) and time.time() < deadline:
                time.sleep(0.02)
            assert os.path.exists(self.link), "parvane-sim did not come up"
        self.socket = "pvzade-e2e-%d-%d" % (os.getpid(), int(time.time() * 1000) % 100000)
        conf = os.path.join(self.dir, "tmux.conf")
        with open(conf, "w") as out:
            out.write("set -g default-terminal tmux-256color\nset -sg escape-time 0\nset -g status off\n")
        environment = {"PVZADE_ROOT": self.root, "PVZADE_COM1": self.link, "HOME": self.dir, "LC_ALL": "C.UTF-8"}
        environment.update(env or {})
        exports = " ".join("%s=%s" % (k, shell_quote(v)) for k, v in environment.items())
        command = "env %s %s %s; echo $? > %s; sleep 600" % (
            exports, shell_quote(PVZADE), " ".join(shell_quote(a) for a in args), shell_quote(self.status))
        self.tmux("-f", conf, "new-session", "-d", "-s", "pv", "-x", "80", "-y", "25", command)
        self.pane_pid = int(self.tmux("display-message", "-p", "-t", "pv", "#{pane_pid}").strip())

    def tmux(self, *args):
        return subprocess.run(["tmux", "-L", self.socket, *args], check=True,
                              capture_output=True, text=True).stdout

    def keys(self, *keys, literal=False, pause=0.08):
        """send-keys names (F1, S-F3, Escape, Enter, Up, Space, ...) or literal text."""
        for key in keys:
            if literal:
                self.tmux("send-keys", "-t", "pv", "-l", key)
            else:
                self.tmux("send-keys", "-t", "pv", key)
            time.sleep(pause)

    def type(self, text):
        self.keys(text, literal=True)

    def screen(self):
        return self.tmux("capture-pane", "-p", "-t", "pv").split("\n")[:25]

    def row(self, number):
        rows = self.screen()
        line = rows[number - 1] if number - 1 < len(rows) else ""
        return line.ljust(80)

    def wait_for(self, pattern, timeout=5.0, row=None):
        deadline = time.time() + timeout
        while True:
            text = self.row(row) if row else "\n".join(self.screen())
            if re.search(pattern, text):
                return text
            if time.time() > deadline:
                raise AssertionError("screen never showed %r; it shows:\n%s" % (pattern, "\n".join(self.screen())))
            time.sleep(0.05)

    def sim_log(self):
        try:
            with open(self.log, encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def received_hex(self):
        """The hex bytes of every message the simulator logged, in order."""
        messages = []
        for line in self.sim_log().splitlines():
            match = re.search(r"RX((?: [0-9A-F]{2})+)", line)
            if match:
                messages.append(match.group(1).strip())
        return messages

    def wait_for_log(self, count, timeout=5.0):
        deadline = time.time() + timeout
        while len(self.received_hex()) < count and time.time() < deadline:
            time.sleep(0.05)
        return self.received_hex()

    def exit_status(self, timeout=5.0):
        deadline = time.time() + timeout
        while not os.path.exists(self.status) and time.time() < deadline:
            time.sleep(0.05)
        with open(self.status) as f:
            return int(f.read().strip())

    def program_pid(self):
        out = subprocess.run(["pgrep", "-P", str(self.pane_pid)], capture_output=True, text=True).stdout.split()
        for pid in out:
            try:
                with open("/proc/%s/comm" % pid) as f:
                    if f.read().strip() == "pvzade":
                        return int(pid)
            except OSError:
                pass
        # env execs the program in place
        for pid in out:
            return int(pid)
        return None

    def close(self):
        try:
            self.tmux("kill-server")
        except subprocess.CalledProcessError:
            pass
        if self.sim:
            self.sim.terminate()
            try:
                self.sim.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.sim.kill()
        shutil.rmtree(self.dir, ignore_errors=True)


def shell_quote(text):
    return "'" + str(text).replace("'", "'\\''") + "'"


def enter_episode(session, project_down=1, episode_down=2):
    """From the title box into the command loop of the first project's first episode."""
    session.wait_for(r"Hit any Key", row=25)
    session.keys("Enter")
    session.wait_for(r"Select Project Directory", row=25)
    for _ in range(project_down):
        session.keys("Down")
    session.keys("Enter")
    session.wait_for(r"Select Episode Directory", row=25)
    session.keys("Home")
    for _ in range(episode_down):
        session.keys("Down")
    session.keys("Enter")
    session.wait_for(r"Select Function", row=23)
