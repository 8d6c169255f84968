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

    def __init__(self, args=(), sim_args=(), env=None, folders=(), files=None, simulator=True,
                 drives=None, drive_files=None, shell=False, start_dir=None):
        """drives: {"A": "floppy-a"} maps a drive letter to a fresh folder in the session folder
        (self.drive_folder("A")), filled from drive_files {"A": {name: contents}}. shell: the
        pane runs an interactive sh, the program is typed into it, and the pane shows what
        follows the program (see shell_report); start_dir: where that sh starts."""
        self.dir = tempfile.mkdtemp(prefix="pvzade-e2e-")
        self.root = os.path.join(self.dir, "drive-c")
        os.makedirs(self.root)
        for folder in folders:
            os.makedirs(os.path.join(self.root, folder), exist_ok=True)
        for name, contents in (files or {}).items():
            write_file(os.path.join(self.root, name), contents)
        self.drives = {}
        for letter, folder in (drives or {}).items():
            self.drives[letter.upper()] = os.path.join(self.dir, folder)
            os.makedirs(self.drives[letter.upper()], exist_ok=True)
        for letter, contents in (drive_files or {}).items():
            for name, data in contents.items():
                write_file(os.path.join(self.drives[letter.upper()], name), data)
        env = dict(env or {})
        for letter, folder in self.drives.items():
            env.setdefault("PVZADE_DRIVE_" + letter, folder)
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
        if not shell:
            command = "env %s %s %s; echo $? > %s; sleep 600" % (
                exports, shell_quote(PVZADE), " ".join(shell_quote(a) for a in args), shell_quote(self.status))
            self.tmux("-f", conf, "new-session", "-d", "-s", "pv", "-x", "80", "-y", "25", command)
            self.pane_pid = int(self.tmux("display-message", "-p", "-t", "pv", "#{pane_pid}").strip())
            return
        # An interactive sh in the pane, as a user starts the program; after it the
        # shell reports the exit status, its folder and the terminal modes.
        where = start_dir or self.dir
        self.tmux("-f", conf, "new-session", "-d", "-s", "pv", "-x", "80", "-y", "25", "-c", where,
                  "env PS1='$ ' ENV=/dev/null HOME=%s sh -i" % shell_quote(self.dir))
        self.pane_pid = int(self.tmux("display-message", "-p", "-t", "pv", "#{pane_pid}").strip())
        try:
            self.wait_for(r"(?m)^\$", timeout=5)
        except AssertionError:
            self.close()
            raise
        line = ("clear; env %s %s %s; echo $? > %s; echo \"after: status=$(cat %s) pwd=$(pwd)\"; "
                "stty -a | tr ' ;' '\\n\\n' | grep -x -e '-*icanon' -e '-*echo' | tr '\\n' ' '; echo '<end>'") % (
            exports, shell_quote(PVZADE), " ".join(shell_quote(a) for a in args), shell_quote(self.status),
            shell_quote(self.status))
        self.tmux("send-keys", "-t", "pv", "-l", line)
        self.tmux("send-keys", "-t", "pv", "Enter")

    def drive_folder(self, letter):
        return self.drives[letter.upper()]

    def shell_report(self, timeout=5.0):
        """After the program has ended in a shell session: (exit status, folder, terminal modes)."""
        text = self.wait_for(r"after: status=\d+ pwd=.*\n(?:.*\n)*?.*<end>", timeout=timeout)
        match = re.search(r"after: status=(\d+) pwd=(.*)\n((?:.*\n)*?.*)<end>", text)
        return int(match.group(1)), match.group(2).strip(), match.group(3).split()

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

    def cells(self):
        """25 rows of 80 (character, foreground, background) as the terminal shows them,
        colours as SGR numbers (37 white, 44 blue background, 40 black, 49 default ...)."""
        return parse_cells(self.tmux("capture-pane", "-e", "-N", "-p", "-t", "pv"))

    def colours(self, row, column):
        """(foreground, background) of one cell, rows and columns from 1."""
        cell = self.cells()[row - 1][column - 1]
        return cell[1], cell[2]

    def pick_list(self):
        """The entries of the framed pick list on screen (columns 35 to 46 between its
        borders), each stripped of trailing blanks, and the index of the highlighted one."""
        cells = self.cells()
        entries, highlighted = [], None
        for row in cells:
            if row[33][0] == "\u2551" and row[46][0] == "\u2551":
                if row[34][2] == 47:
                    highlighted = len(entries)
                entries.append("".join(cell[0] for cell in row[34:46]).rstrip())
        return entries, highlighted

    def choose(self, entry, timeout=5.0):
        """Moves the highlight of the pick list on screen to entry (as shown) and presses Enter."""
        deadline = time.time() + timeout
        while True:
            entries, highlighted = self.pick_list()
            if highlighted is not None and entry in entries:
                step = entries.index(entry) - highlighted
                if step == 0:
                    self.keys("Enter")
                    return
                self.keys(*(["Down"] * step if step > 0 else ["Up"] * -step), pause=0.02)
                wanted = entries.index(entry)
                settle = time.time() + 1.0
                while self.pick_list()[1] != wanted and time.time() < settle:
                    time.sleep(0.03)
            elif highlighted is not None:
                self.keys("Down", pause=0.02)  # scroll on towards an entry not in the window
            if time.time() > deadline:
                raise AssertionError("pick list never showed %r: %r" % (entry, entries))
            time.sleep(0.03)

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

    def sim_events(self):
        """Every message the simulator received (RX) or wrote (TX), with its own clock's time."""
        return sim_log_events(self.log)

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


def write_file(path, contents):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(contents if isinstance(contents, bytes) else contents.encode("latin-1"))


def read_file(path):
    with open(path, "rb") as f:
        return f.read().decode("latin-1")


def cpu_seconds(pid):
    """User and system CPU time a process has used so far."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def peak_memory_kb(pid):
    """The most resident memory a process has held (VmHWM)."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise AssertionError("no VmHWM for process %d" % pid)


def wait_until(predicate, timeout=5.0, what="condition"):
    deadline = time.time() + timeout
    while not predicate():
        if time.time() > deadline:
            raise AssertionError("%s never came true" % what)
        time.sleep(0.05)


_SGR = re.compile(r"\x1b\[([0-9;]*)m")


def parse_cells(text):
    """capture-pane -e -N output into 25 rows of 80 (character, foreground, background).
    tmux writes only the changes of colour, and they carry over from row to row."""
    foreground, background = 39, 49
    rows = []
    for line in text.split("\n")[:25]:
        row = []
        position = 0
        while position < len(line):
            match = _SGR.match(line, position)
            if match:
                codes = [int(c) if c else 0 for c in match.group(1).split(";")]
                index = 0
                while index < len(codes):
                    code = codes[index]
                    if code == 0:
                        foreground, background = 39, 49
                    elif 30 <= code <= 37 or code == 39 or 90 <= code <= 97:
                        foreground = code
                    elif 40 <= code <= 47 or code == 49 or 100 <= code <= 107:
                        background = code
                    elif code in (38, 48) and index + 2 < len(codes) and codes[index + 1] == 5:
                        value = 1000 + codes[index + 2]  # a 256-colour index, kept apart
                        if code == 38:
                            foreground = value
                        else:
                            background = value
                        index += 2
                    index += 1
                position = match.end()
                continue
            if line[position] == "\x1b":  # another sequence: skip it whole
                end = re.match(r"\x1b\[[0-9;?]*[A-Za-z]|\x1b.", line[position:])
                position += end.end() if end else 1
                continue
            row.append((line[position], foreground, background))
            position += 1
        row += [(" ", foreground, background)] * (80 - len(row))
        rows.append(row[:80])
    while len(rows) < 25:
        rows.append([(" ", 39, 49)] * 80)
    return rows


def leave_program(session):
    """From the command loop back to the title box and out; gives the exit status."""
    session.keys("x")
    session.wait_for(r"PV Download Program")
    session.keys("Escape")
    return session.exit_status()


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


def enter_episode_without_port(session, message=" Device not available ", project="SHOW", episode="EP1"):
    """From the project pick list into the command loop of an episode chosen by name,
    past the message (on row 25, before "... Hit any Key ") that the port did not open with."""
    session.wait_for(r"Select Project Directory", row=25)
    session.choose(project)
    session.wait_for(r"Select Episode Directory", row=25)
    session.choose(episode)
    session.wait_for(re.escape(message + "... Hit any Key "), row=25)
    session.keys("Enter")
    session.wait_for(r"Select Function", row=23)


def run_from_f5(session, line=""):
    """F5's field: a command line typed, then Enter (an empty field starts the shell
    the first time, and runs the last line again after that)."""
    session.keys("F5")
    session.wait_for(r"enter file name", row=25)
    if line:
        session.type(line)
    session.keys("Enter")


# ---------------------------------------------------------------- transfers


def start_download(session, key, name, asked=True):
    """A download's key, then its file picked by name. asked: the download first asks
    whether to get the Parvane's current file (F2, F4), and is told no."""
    session.keys(key)
    if asked:
        session.wait_for(r"Get current file from Parvane Y/n\?", row=25)
        session.keys("n")
    session.wait_for(r"Select file name", row=25)
    session.choose(name)


def confirm_settings(session, tempo_shown="080", new_tempo=None):
    """Group, tempo and beat prompts, each showing its value: Enter on each, a new
    tempo typed when given."""
    session.wait_for(r"Enter Group= 01", row=25)
    session.keys("Enter")
    session.wait_for(r"Enter Tempo BPM= %s" % tempo_shown, row=25)
    if new_tempo:
        session.type(new_tempo)
    session.keys("Enter")
    session.wait_for(r"Enter Beat Count BT= 04", row=25)
    session.keys("Enter")


def upload_into(session, name):
    """At the name prompt of an upload: a fresh name, then wait for the end."""
    session.wait_for(r"Enter File Name:-", row=25)
    session.keys("M-c")  # Alt+C blanks the field the current file name filled
    session.type(name)
    session.keys("Enter")
    session.wait_for(r"Hit any Key", row=25)


def wait_out_no_answer(session):
    """Dismisses the message on row 25 and waits until the list line's answer has run
    out ("No Answer from Video Parvane"); gives the CPU seconds the program used meanwhile."""
    pid = session.program_pid()
    cpu_before = cpu_seconds(pid)
    session.keys("Enter")
    session.wait_for(r"No Answer from Video Parvane", row=25)
    return cpu_seconds(pid) - cpu_before


def sim_log_events(path):
    """(seconds, "RX" or "TX", hex bytes, what) for each message in a simulator log. The seconds
    are the simulator's CLOCK_MONOTONIC, the clock of time.monotonic(): waits are measured by
    the device's own clock, not by how soon a busy test happened to look."""
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            lines = f.read().splitlines()
    except FileNotFoundError:
        return []
    events = []
    for line in lines:
        match = re.match(r"\[(\d+\.\d{3})\] (RX|TX)((?: [0-9A-F]{2})+)  (.*)", line)
        if match:
            events.append((float(match.group(1)), match.group(2), match.group(3).strip(), match.group(4)))
    return events


def wire_hex(data):
    """Bytes as the simulator logs them: upper-case hex pairs, one blank between."""
    if isinstance(data, str):
        data = data.encode("latin-1")
    return " ".join("%02X" % byte for byte in data)


def list_line_hex(text):
    """One list line on the wire: 177, the text as it stands, CR LF."""
    return wire_hex(b"\xb1" + text.encode("latin-1") + b"\r\n")


def wait_for_message(session, count, timeout=5.0):
    """The simulator's received messages once there are at least count of them."""
    messages = session.wait_for_log(count, timeout)
    if len(messages) < count:
        raise AssertionError("the simulator got %d messages, not %d:\n%s" % (len(messages), count, session.sim_log()))
    return messages


def standard_list(session):
    """The entries of the Select Standard box (columns 38 to 41 between borders on
    columns 36 and 43) and the index of the highlighted one."""
    entries, highlighted = [], None
    for row in session.cells():
        if row[35][0] == "\u2551" and row[42][0] == "\u2551":
            if row[37][2] == 47:
                highlighted = len(entries)
            entries.append("".join(cell[0] for cell in row[37:41]))
    return entries, highlighted
