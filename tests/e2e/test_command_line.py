"""The command line as a user meets it: help and version without a terminal, an
unknown option refused, no full screen without a terminal, a device path that
names the chosen port's device, and a port that cannot be opened told plainly
on stderr once the screen is gone."""

import fcntl
import os
import pty
import shutil
import subprocess
import tempfile
import time
import unittest

from harness import PVZADE, Session, enter_episode, enter_episode_without_port, leave_program, wait_for_message


def run_plain(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE):
    """The program with its own drive C: and home, and no terminal unless one is given."""
    home = tempfile.mkdtemp(prefix="pvzade-cl-")
    try:
        env = dict(os.environ, HOME=home, PVZADE_ROOT=os.path.join(home, "c"))
        started = time.time()
        done = subprocess.run([PVZADE, *args], stdin=stdin, stdout=stdout, stderr=subprocess.PIPE,
                              env=env, timeout=10)
        return done, time.time() - started, os.path.exists(env["PVZADE_ROOT"])
    finally:
        shutil.rmtree(home, ignore_errors=True)


class WithoutTheScreen(unittest.TestCase):
    def test_help_and_version_need_no_terminal(self):
        for args, expected in [(["--help"], r"^Usage: pvzade .*\[DEVICE\]"), (["-h"], r"^Usage: pvzade"),
                               (["COM2", "--version"], r"^pvzade 1\.02\n$")]:
            with self.subTest(args=args):
                done, _, _ = run_plain(args)
                self.assertEqual(done.returncode, 0)
                self.assertRegex(done.stdout.decode(), expected)
                self.assertEqual(done.stderr, b"")

    def test_an_unknown_option_is_a_usage_error(self):
        cases = [(["--bogus"], "unknown option --bogus"), (["BW", "-x", "COM2"], "unknown option -x"),
                 (["-"], "unknown option -"), (["--bogus", "--help"], "unknown option --bogus"),
                 (["/dev/ttyUSB0", "/dev/ttyUSB1"], "one device only"),
                 # A word that names nothing is never taken for the default port.
                 (["frob"], "'frob' is no option, command or device (no character device /dev/frob and no name in ports.toml"),
                 (["sned", "show.pv"], "'sned' is no option, command or device"),
                 (["BW", "ttyNOSUCH9"], "'ttyNOSUCH9' is no option"),
                 (["--port"], "--port needs COM1, COM2 or a device"),
                 (["--demo", "/dev/ttyUSB0"], "--demo brings its own device")]
        for args, problem in cases:
            with self.subTest(args=args):
                done, _, made = run_plain(args)
                self.assertEqual(done.returncode, 2)
                self.assertEqual(done.stdout, b"")
                self.assertIn("pvzade: " + problem, done.stderr.decode())
                self.assertIn("Usage: pvzade", done.stderr.decode())
                self.assertFalse(made, "drive C: was made before the arguments were read")

    def test_command_words_in_any_case(self):
        for word in ["SEND", "Fetch", "key", "CHECK"]:
            with self.subTest(word=word):
                done, _, _ = run_plain([word, "--help"])
                self.assertEqual(done.returncode, 0)
                self.assertIn("Usage: pvzade " + word.lower(), done.stdout.decode())

    def test_the_full_screen_needs_a_terminal(self):
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)
        log = tempfile.TemporaryFile()
        self.addCleanup(log.close)
        cases = [("nothing", subprocess.DEVNULL, subprocess.PIPE, "input"),
                 ("output to a file", slave, log, "output"),  # pvzade > log
                 ("input from a file", subprocess.DEVNULL, slave, "input")]  # pvzade < file
        for what, stdin, stdout, name in cases:
            with self.subTest(what):
                done, seconds, made = run_plain([], stdin=stdin, stdout=stdout)
                self.assertEqual(done.returncode, 1)
                self.assertLess(seconds, 5)
                self.assertIn("pvzade: standard %s is not a terminal" % name, done.stderr.decode())
                self.assertFalse(made)
        log.seek(0)
        self.assertEqual(log.read(), b"", "escape codes went into the file")


def after_the_program(session):
    """What the pane shows once the program has ended, wrapped lines joined."""
    return session.tmux("capture-pane", "-p", "-J", "-t", "pv")


NOWHERE = {"PVZADE_COM1": "/nonexistent/ttyS0", "PVZADE_COM2": "/nonexistent/ttyS1"}


class TheDevicePath(unittest.TestCase):
    def device_path(self):
        """A path of our own for the device, made to point at the simulator once it is up."""
        folder = tempfile.mkdtemp(prefix="pvzade-cl-")
        self.addCleanup(shutil.rmtree, folder, True)
        return os.path.join(folder, "ttyPARVANE")

    def test_a_path_names_the_device_of_the_chosen_port(self):
        for words in [[], ["com2", "bw"]]:
            with self.subTest(words=words):
                path = self.device_path()
                # The variables name devices that are not there: only the path can work.
                s = Session(args=[*words, path], folders=["PV/SHOW/EP1"], env=NOWHERE)
                self.addCleanup(s.close)
                os.symlink(s.link, path)
                s.wait_for(r"Use 'com%s:' and 'A:'" % ("2" if words else "1"), row=13)
                enter_episode(s)
                s.keys("Space")
                self.assertEqual(wait_for_message(s, 1), ["C1 0D 0A"])
                self.assertEqual(leave_program(s), 0)
                self.assertNotIn("pvzade:", after_the_program(s))

    def test_a_device_that_comes_later_opens_when_the_episode_is_chosen_again(self):
        path = self.device_path()
        s = Session(args=[path], folders=["PV/SHOW/EP1"], env=NOWHERE)
        self.addCleanup(s.close)
        s.wait_for(r"Hit any Key", row=25)
        s.keys("Enter")
        enter_episode_without_port(s)
        os.symlink(s.link, path)  # the adapter is plugged in
        s.keys("Escape")
        s.wait_for(r"PV Download Program")
        enter_episode(s)
        s.keys("Space")
        self.assertEqual(wait_for_message(s, 1), ["C1 0D 0A"])
        self.assertEqual(leave_program(s), 0)
        self.assertNotIn("pvzade:", after_the_program(s), "a port that opened in the end is no failure")


class APortThatCannotBeOpened(unittest.TestCase):
    def test_the_screen_shows_the_message_and_stderr_tells_which_device_and_why(self):
        cases = [
            ("missing path", ["/nonexistent/ttyUSB9"], {}, " Device not available ",
             "pvzade: COM1, /nonexistent/ttyUSB9 (the path argument): no such device"),
            ("COM2 of its variable", ["COM2"], {"PVZADE_COM2": "/nonexistent/ttyACM0"}, " Device not available ",
             "pvzade: COM2, /nonexistent/ttyACM0 (set by PVZADE_COM2): no such device"),
            ("the own terminal", ["/dev/tty"], {}, " Device not available ",
             "pvzade: COM1, /dev/tty (the path argument): the program's own terminal; "
             "name the device the Parvane is connected to"),
            ("standard input", ["/dev/stdin"], {}, " Device not available ",
             "pvzade: COM1, /dev/stdin (the path argument): the program's own terminal"),
            ("a word naming a device", ["tty"], {}, " Device not available ",
             "pvzade: COM1, /dev/tty (the argument tty): the program's own terminal"),
            ("--port with a device", ["--port", "/nonexistent/ttyUSB9"], {}, " Device not available ",
             "pvzade: COM1, /nonexistent/ttyUSB9 (set by --port): no such device"),
            ("--port COM2", ["--port", "com2"], {"PVZADE_COM2": "/nonexistent/ttyACM0"}, " Device not available ",
             "pvzade: COM2, /nonexistent/ttyACM0 (set by PVZADE_COM2): no such device"),
            ("held by another program", [], {}, " Path/File access error ",
             "pvzade: COM1, {link} (set by PVZADE_COM1): held by PID {pid} (python3); end it, or name another device"),
        ]
        for what, args, env, message, report in cases:
            with self.subTest(what):
                s = Session(args=args, folders=["PV/SHOW/EP1"], env=env)
                self.addCleanup(s.close)
                if what == "held by another program":
                    holder = os.open(s.link, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
                    self.addCleanup(os.close, holder)
                    fcntl.flock(holder, fcntl.LOCK_EX | fcntl.LOCK_NB)
                s.wait_for(r"Hit any Key", row=25)
                s.keys("Enter")
                enter_episode_without_port(s, message)
                self.assertEqual(leave_program(s), 0)
                wanted = report.replace("{link}", s.link).replace("{pid}", str(os.getpid()))
                deadline = time.time() + 5
                while wanted not in after_the_program(s) and time.time() < deadline:
                    time.sleep(0.05)
                self.assertIn(wanted, after_the_program(s))
                self.assertEqual(s.received_hex(), [])

    def test_a_demo_line_held_by_another_is_blamed_on_the_demo(self):
        s = Session(args=["--demo"], simulator=False)
        self.addCleanup(s.close)
        s.wait_for(r"Hit any Key", row=25)
        # The line of this run: a second demo on the folder would have its own.
        link = os.path.join(s.root, "parvane.%d.link" % s.program_pid())
        self.assertTrue(os.path.islink(link))
        holder = os.open(link, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        self.addCleanup(os.close, holder)
        fcntl.flock(holder, fcntl.LOCK_EX | fcntl.LOCK_NB)
        s.keys("Enter")
        enter_episode_without_port(s, " Path/File access error ", project="DEMO", episode="EP1")
        self.assertEqual(leave_program(s), 0)
        wanted = "pvzade: COM1, %s (set by --demo): held by PID %d" % (link, os.getpid())
        deadline = time.time() + 5
        while wanted not in after_the_program(s) and time.time() < deadline:
            time.sleep(0.05)
        self.assertIn(wanted, after_the_program(s))
        self.assertFalse(os.path.lexists(link), "the demo's line outlived the program")


if __name__ == "__main__":
    unittest.main()
