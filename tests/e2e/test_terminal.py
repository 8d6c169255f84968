"""The real program straight on a pseudo-terminal, not through tmux: the keys of an xterm and
of an rxvt as they send them reach the device, keys typed while the window is too small are
dropped but for Ctrl-C, which leaves, a terminal that cannot move the cursor is refused, and the
demo's simulator ends with the program."""

import fcntl
import os
import re
import select
import shutil
import signal
import struct
import subprocess
import tempfile
import termios
import time
import unittest

from harness import PVZADE, SIM, Session, enter_episode as enter_episode_in_tmux, leave_program

# What each terminal sends: Enter, Down, Home, Shift-F8, Shift-F9, keypad +, keypad Up.
KEYS = {
    "xterm-256color": {"down": "\x1bOB", "home": "\x1bOH", "shift_f8": "\x1b[19;2~", "shift_f9": "\x1b[20;2~",
                       "keypad_plus": "\x1bOk", "keypad_up": "\x1bOA"},
    # rxvt numbers Shift-F1..F10 as F11..F20; its keypad sends ESC O x whatever Num Lock says.
    "rxvt-unicode-256color": {"down": "\x1b[B", "home": "\x1b[7~", "shift_f8": "\x1b[32~", "shift_f9": "\x1b[33~",
                              "keypad_plus": "\x1bOk", "keypad_up": "\x1bOx"},
}


class PtyProgram:
    """pvzade on a pseudo-terminal of its own, as a terminal window runs it."""

    def __init__(self, term, rows=25, args=(), simulator=True):
        self.dir = tempfile.mkdtemp(prefix="pvzade-pty-")
        self.root = os.path.join(self.dir, "drive-c")
        os.makedirs(os.path.join(self.root, "PV", "SHOW", "EP1"))
        self.link = os.path.join(self.dir, "parvane")
        self.log = os.path.join(self.dir, "parvane.log")
        self.sim = None
        if simulator:
            self.sim = subprocess.Popen([SIM, "--link", self.link, "--log", self.log],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            deadline = time.time() + 5
            while not os.path.exists(self.link) and time.time() < deadline:
                time.sleep(0.02)
        self.master, slave = os.openpty()
        self.resize(rows, 80, fd=slave)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TERM": term, "LC_ALL": "C.UTF-8",
               "HOME": self.dir, "PVZADE_ROOT": self.root, "PVZADE_COM1": self.link}
        self.process = subprocess.Popen([PVZADE, *args], stdin=slave, stdout=slave, stderr=slave, env=env,
                                        start_new_session=True,
                                        preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
        os.close(slave)
        self.out = b""

    def resize(self, rows, columns, fd=None):
        # On the master the kernel also signals the program's foreground group.
        fcntl.ioctl(self.master if fd is None else fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))

    def pump(self, seconds):
        end = time.time() + seconds
        while True:
            left = end - time.time()
            if left <= 0:
                return
            ready, _, _ = select.select([self.master], [], [], left)
            if ready:
                try:
                    chunk = os.read(self.master, 65536)
                except OSError:
                    return
                if not chunk:
                    return
                self.out += chunk

    def wait_for(self, text, timeout=5.0):
        deadline = time.time() + timeout
        while text.encode() not in self.out:
            if time.time() > deadline:
                raise AssertionError("never sent %r; last bytes: %r" % (text, self.out[-400:]))
            self.pump(0.05)

    def quiet(self, period=0.3, timeout=5.0):
        """Reads until nothing has come for period."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            before = len(self.out)
            self.pump(period)
            if len(self.out) == before:
                return

    def type(self, *keys):
        for key in keys:
            os.write(self.master, key.encode("latin-1"))
            self.quiet(0.2)

    def received(self):
        try:
            with open(self.log, encoding="utf-8", errors="replace") as f:
                lines = f.read().splitlines()
        except FileNotFoundError:
            return []
        return [m.group(1).strip() for m in (re.search(r"RX((?: [0-9A-F]{2})+)", line) for line in lines) if m]

    def wait_for_messages(self, count, timeout=5.0):
        deadline = time.time() + timeout
        while len(self.received()) < count and time.time() < deadline:
            self.pump(0.05)
        return self.received()

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        os.close(self.master)
        if self.sim:
            self.sim.terminate()
            self.sim.wait(timeout=5)
        shutil.rmtree(self.dir, ignore_errors=True)


def enter_episode(p, keys):
    """From the title box into the command loop of \\PV\\SHOW\\EP1."""
    p.wait_for("Hit any Key")
    p.quiet()
    p.type("\r")
    choose_the_episode(p, keys)


def choose_the_episode(p, keys):
    """From the project pick list into the command loop of \\PV\\SHOW\\EP1."""
    p.wait_for("Select Project Directory")
    p.type(keys["down"], "\r")
    p.quiet()
    p.type(keys["home"], keys["down"], keys["down"], "\r")
    p.wait_for("Select Function")
    p.quiet()


class TerminalKeys(unittest.TestCase):
    def test_shifted_function_keys_and_keypad_reach_the_device(self):
        for term, keys in KEYS.items():
            with self.subTest(term=term):
                p = PtyProgram(term)
                self.addCleanup(p.close)
                enter_episode(p, keys)
                p.type(keys["shift_f8"], keys["keypad_plus"], keys["keypad_up"])
                self.assertEqual(p.wait_for_messages(3)[:3], ["B9 0D 0A", "BF 0D 0A", "BD 0D 0A"])
                # Select Standard: the first entry, " 25 ", goes out as its command.
                p.type(keys["shift_f9"])
                p.quiet()
                p.type("\r")
                sent = p.wait_for_messages(4)
                self.assertEqual(len(sent), 4, sent)
                self.assertTrue(sent[3].startswith("B5 "), sent)
                # Out, through the title box.
                p.type("x")
                p.quiet()
                p.type("\x1b")
                self.assertEqual(p.process.wait(timeout=5), 0)
                p.pump(0.2)
                if term.startswith("xterm"):
                    # The cursor's own colour and the user's Alt setting back.
                    tail = p.out[p.out.rfind(b"\x1b]12;"):]
                    self.assertIn(b"\x1b]112\x07", tail)
                    self.assertIn(b"\x1b[?1036r", tail)
                else:
                    # rxvt's description cannot reset a cursor colour: none is set.
                    self.assertNotIn(b"\x1b]12;", p.out)

    def test_keys_typed_while_the_window_is_too_small_are_dropped(self):
        keys = KEYS["xterm-256color"]
        p = PtyProgram("xterm-256color", rows=24)
        self.addCleanup(p.close)
        # A window one row short is asked to grow, and says how to go on.
        p.wait_for("needs a terminal of at least 80 x 25")
        p.wait_for("25 rows high to go on")
        self.assertIn(b"\x1b[8;25;80t", p.out)
        p.type("\r")  # would leave the title box, were it shown
        p.resize(25, 80)
        p.wait_for("Hit any Key")
        p.quiet()
        self.assertNotIn(b"Select Project Directory", p.out)
        p.out = b""
        p.type("\r")
        choose_the_episode(p, keys)

        p.resize(24, 80)
        p.wait_for("this one is 80 x 24")
        p.quiet()
        p.type("+", keys["shift_f8"], "\x1b[3~")  # plus, Wipe on, Del: none may act unseen
        p.quiet(0.5)
        self.assertEqual(p.received(), [])
        p.resize(25, 80)
        p.quiet()
        p.type("-")
        self.assertEqual(p.wait_for_messages(1), ["C0 0D 0A"])
        p.quiet(0.3)
        self.assertEqual(p.received(), ["C0 0D 0A"])


class WaysOut(unittest.TestCase):
    def test_ctrl_c_leaves_a_window_that_cannot_grow(self):
        p = PtyProgram("xterm-256color", rows=24)
        self.addCleanup(p.close)
        p.wait_for("Ctrl-C ends the program.")
        p.type("\r", "\x1b", "x")  # dropped, as every other key
        p.quiet(0.3)
        self.assertIsNone(p.process.poll())
        p.type("\x03")
        self.assertEqual(p.process.wait(timeout=5), -signal.SIGINT)  # 130 in the shell
        p.pump(0.2)
        tail = p.out[p.out.rfind(b"Ctrl-C ends the program."):]
        for restored in (b"\x1b[?1049l", b"\x1b]112\x07", b"\x1b[?1036r"):
            self.assertIn(restored, tail)
        # The window never grew: its size is left as the user has it.
        self.assertNotIn(b"\x1b[8;24;80t", p.out)

    def test_a_terminal_that_cannot_move_the_cursor_is_refused_as_an_unknown_one(self):
        for term in ("dumb", "no-such-terminal"):
            with self.subTest(term=term):
                p = PtyProgram(term, simulator=False)
                self.addCleanup(p.close)
                self.assertEqual(p.process.wait(timeout=5), 1)
                p.pump(0.2)
                self.assertIn(b'pvzade: cannot drive the terminal "%s"' % term.encode(), p.out)
                self.assertNotIn(b"PV Zade", p.out)


class Children(unittest.TestCase):
    def test_the_pager_starts_at_column_1_of_a_fresh_line(self):
        # more, the only pager of a fresh Debian, writes from where the cursor stands.
        s = Session(folders=["PV/SHOW/EP1"], env={"PAGER": "more"})
        self.addCleanup(s.close)
        enter_episode_in_tmux(s)
        s.keys("F1")
        s.wait_for(r"(?m)^PV Zade, Version 1\.02 -- the PV Download Program$")
        s.keys("q")
        s.wait_for(r"Select Function", row=23)
        self.assertEqual(leave_program(s), 0)


class DemoSimulator(unittest.TestCase):
    def test_the_simulator_ends_with_the_program(self):
        for ending in (signal.SIGTERM, signal.SIGHUP, signal.SIGSEGV):
            with self.subTest(signal=ending.name):
                p = PtyProgram("xterm-256color", args=["--demo"], simulator=False)
                self.addCleanup(p.close)
                link = os.path.join(p.root, "parvane.link")
                p.wait_for("Hit any Key")
                self.assertTrue(os.path.islink(link))
                p.process.send_signal(ending)
                self.assertEqual(p.process.wait(timeout=5), -ending)
                deadline = time.time() + 3
                while os.path.lexists(link) and time.time() < deadline:
                    time.sleep(0.05)
                self.assertFalse(os.path.lexists(link), "the simulator outlived the program")


if __name__ == "__main__":
    unittest.main()
