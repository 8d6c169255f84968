"""send --wait and fetch --wait: a port that is not there yet is waited for, and a
line that goes away mid-file is reopened under the same name. Two simulators in
turn behind one --link name: the second receives exactly the list lines the
first did not acknowledge."""

import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from harness import PVZADE, list_line_hex, read_file, write_file
from test_script_commands import Simulator, on_disc

LINES = ["01%03d 10:00:00:00 080 04 " % n for n in range(1, 9)]


class LineWait(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="pvzade-wait-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.link = os.path.join(self.dir, "parvane")

    def simulator(self, name, *args):
        """A simulator in a folder of its own, its line linked at the one shared name."""
        folder = os.path.join(self.dir, name)
        os.makedirs(folder)
        # The simulator makes the link and removes it when it ends, so that a
        # line that stays away is no device at all (a link left behind would
        # point at whatever pseudo-terminal gets its number next).
        sim = Simulator(folder, *args, link=self.link)
        self.addCleanup(sim.close)
        return sim

    def start(self, *args):
        env = dict(os.environ, PVZADE_COM1=self.link, LC_ALL="C.UTF-8")
        process = subprocess.Popen([PVZADE, *args], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.addCleanup(lambda: process.poll() is None and process.kill())
        return process

    def finish(self, process):
        _, errors = process.communicate(timeout=30)
        return process.returncode, errors.decode()

    def test_a_send_goes_on_after_the_line_came_back_and_sends_no_acknowledged_line_twice(self):
        path = os.path.join(self.dir, "LIST.PV")
        write_file(path, on_disc(LINES))
        first = self.simulator("first", "--hangup-after", "3")
        process = self.start("send", "--wait", "10", path)
        first.process.wait(timeout=10)  # it hung up after three acknowledgements, its link gone
        second = self.simulator("second")
        status, errors = self.finish(process)
        self.assertEqual(status, 0, errors)
        self.assertEqual(read_file(first.log).count("TX 06"), 3)
        self.assertEqual(first.received()[:3], [list_line_hex(text) for text in LINES[:3]])
        self.assertEqual(second.received(), [list_line_hex(text) for text in LINES[3:]])
        self.assertIn("pvzade: %s:4: the line went away; waiting for it to come back" % path, errors)
        self.assertIn("%s: %d of %d lines acknowledged in " % (path, len(LINES), len(LINES)), errors)
        self.assertIn("the line was reopened 1 time", errors)
        self.assertNotIn("No Answer", errors)

    def test_a_send_from_standard_input_is_kept_and_goes_on_after_the_line_came_back(self):
        first = self.simulator("stdin-first", "--hangup-after", "3")
        env = dict(os.environ, PVZADE_COM1=self.link, LC_ALL="C.UTF-8")
        process = subprocess.Popen([PVZADE, "send", "--wait", "10", "--as", "list", "-"], env=env,
                                   stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.addCleanup(lambda: process.poll() is None and process.kill())
        process.stdin.write(on_disc(LINES))
        process.stdin.close()
        first.process.wait(timeout=10)
        second = self.simulator("stdin-second")
        process.wait(timeout=30)
        status, errors = process.returncode, process.stderr.read().decode()
        process.stderr.close()
        self.assertEqual(status, 0, errors)
        self.assertEqual(second.received(), [list_line_hex(text) for text in LINES[3:]])
        self.assertIn("%d of %d lines acknowledged in " % (len(LINES), len(LINES)), errors)

    def test_a_port_that_is_not_there_yet_is_waited_for_and_a_line_that_stays_away_ends_with_status_1(self):
        path = os.path.join(self.dir, "LIST.PV")
        write_file(path, on_disc(LINES))
        process = self.start("send", "--wait", "10", path)
        time.sleep(0.5)
        sim = self.simulator("late")
        status, errors = self.finish(process)
        self.assertEqual(status, 0, errors)
        self.assertEqual(sim.received(), [list_line_hex(text) for text in LINES])
        # The next one links the same name: this one goes first (and takes its
        # link along), or the send could still find this one's line there.
        sim.close()

        gone = self.simulator("gone", "--hangup-after", "2")
        started = time.time()
        status, errors = self.finish(self.start("send", "--wait", "1", path))
        self.assertEqual(status, 1, errors)
        self.assertLess(time.time() - started, 8)
        self.assertIn("the line went away; waiting for it to come back", errors)
        self.assertIn("no such device", errors)  # the reopening's last try, and why it failed
        self.assertEqual(gone.process.wait(timeout=5), 0)

    def test_a_fetch_that_loses_its_line_keeps_its_lines_and_only_force_starts_it_again(self):
        long_list = ["%05d 10:00:00:00 080 04 " % n for n in range(300)]
        target = os.path.join(self.dir, "got.pv")
        for force in (False, True):
            with self.subTest(force=force):
                if os.path.exists(target):
                    os.remove(target)
                listing = os.path.join(self.dir, "long-%d.txt" % force)
                write_file(listing, on_disc(long_list))
                # 27 bytes a line at 9600 baud: the upload takes some eight seconds.
                first = self.simulator("fetch-first-%d" % force, "--baud", "9600", "--list", listing)
                args = ["fetch", "--wait", "10"] + (["--force"] if force else []) + [target]
                process = self.start(*args)
                deadline = time.time() + 10
                while "list line" not in read_file(first.log) and time.time() < deadline:
                    time.sleep(0.05)
                time.sleep(0.5)
                first.process.send_signal(signal.SIGKILL)  # the line goes away mid-upload
                first.process.wait()
                os.remove(self.link)  # a killed simulator leaves its link behind
                if not force:
                    status, errors = self.finish(process)
                    self.assertEqual(status, 1, errors)
                    self.assertIn("%s: the line went away: the list in it is incomplete; pvzade fetch --force %s "
                                  "fetches it again" % (target, target), errors)
                    self.assertNotIn("Device I/O Error", errors)
                    kept = read_file(target).split("\r\n")
                    self.assertEqual(kept[-1], "")  # only complete lines
                    self.assertEqual(kept[:-1], long_list[:len(kept) - 1])
                    self.assertGreater(len(kept), 1)
                    continue
                short = os.path.join(self.dir, "short.txt")
                write_file(short, on_disc(LINES[:2]))
                self.simulator("fetch-second", "--list", short)
                status, errors = self.finish(process)
                self.assertEqual(status, 0, errors)
                self.assertEqual(read_file(target), "".join(line + "\r\n" for line in LINES[:2]))
                # The count is of what the file holds, not of the lost first attempt too.
                self.assertIn("%s: 2 lines stored in " % target, errors)
                self.assertIn("the line was reopened 1 time", errors)


if __name__ == "__main__":
    unittest.main()
