"""pvzade watch in front of parvane-sim, as a machine room runs it: lists dropped into a
folder by editors' tools go to the Parvane one at a time, each filed in sent/ or failed/
with its report and its line in watch.jsonl; a restart sends nothing again, and a list
left in sending/ by a watcher killed outright is filed as interrupted."""

import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from harness import PVZADE, SIM, wait_until, write_file

FIXTURES = os.path.join(os.path.dirname(__file__), "..", "fixtures")

GOOD_EDL = ("TITLE: GOOD\r\n"
            "001  AX       V     C        01:00:00:00 01:00:05:00 10:00:00:00 10:00:05:00\r\n"
            "002  AX       V     C        01:00:10:00 01:00:12:00 10:00:05:00 10:00:07:00\r\n")
# Frame 35 at 30 frames a second: the check warns, so the job fails without --lenient.
WARNED_EDL = ("TITLE: WARNED\r\n"
              "001  AX       V     C        01:00:00:00 01:00:05:00 11:00:00:35 11:00:05:00\r\n")
SLOW_EDL_PARTS = ("TITLE: SLOW\r\n001  AX       V     C        01:00:00:00 01:00:05:00 12:00:00:00 12:00:05:00\r\n",
                  "002  AX       V     C        01:00:10:00 01:00:12:00 12:00:05:00 12:00:07:00\r\n")
MOVED_PV = "01001 13:00:00:00 080 04 \r\n01002 13:00:01:00 080 04 \r\n"


def long_edl(events):
    lines = ["TITLE: LONG"]
    for n in range(1, events + 1):
        lines.append("%03d  AX       V     C        01:00:00:00 01:00:05:00 14:00:%02d:%02d 14:00:%02d:%02d"
                     % (n, n // 25, n % 25, n // 25 + 5, n % 25))
    return "\r\n".join(lines) + "\r\n"


def read_text(path):
    with open(path, encoding="latin-1") as f:
        return f.read()


def send_verifies():
    """Whether this build's send reads the Parvane's list back (--verify)."""
    text = subprocess.run([PVZADE, "send", "--help"], capture_output=True, text=True).stdout
    return "--verify" in text


class Watch:
    """A watcher on a folder, its messages in a file."""

    def __init__(self, folder, port, env, *args):
        """folder None: the watch = folder of the named port, as the service starts it."""
        self.errors_path = os.path.join(env["HOME"], "watch-%d.err" % time.monotonic_ns())
        self.errors = open(self.errors_path, "w")
        self.process = subprocess.Popen([PVZADE, "watch", *([folder] if folder else []), "--port", port, *args], env=env,
                                        stdout=subprocess.DEVNULL, stderr=self.errors)
        wait_until(lambda: "watching" in self.said(), what="the watcher's start")

    def said(self):
        with open(self.errors_path) as f:
            return f.read()

    def stop(self, how=signal.SIGTERM):
        self.process.send_signal(how)
        status = self.process.wait(timeout=30)
        self.errors.close()
        return status


class WatchTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="pvzade-watch-")
        self.folder = os.path.join(self.dir, "lists")
        os.makedirs(self.folder)
        self.link = os.path.join(self.dir, "parvane")
        self.log = os.path.join(self.dir, "parvane.log")
        # A slow acknowledgement, so a long list is still on its way when the watcher is killed.
        self.sim = subprocess.Popen([SIM, "--link", self.link, "--log", self.log, "--ack-delay", "40"],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: os.path.exists(self.link), what="parvane-sim's line")
        # The machine room names its Parvane.
        config = os.path.join(self.dir, "config")
        write_file(os.path.join(config, "pvzade", "ports.toml"),
                   '[deck3]\nport = "%s"\ntempo = 120\nwatch = "%s"\n' % (self.link, self.folder))
        self.env = dict(os.environ, XDG_CONFIG_HOME=config, HOME=self.dir, PVZADE_COM1="/nonexistent/ttyS0")
        self.options = ["--settle", "2"] + ([] if send_verifies() else ["--no-verify"])
        self.watchers = []

    def tearDown(self):
        for watcher in self.watchers:
            if watcher.process.poll() is None:
                watcher.process.kill()
                watcher.process.wait()
            watcher.errors.close()
        self.sim.terminate()
        self.sim.wait(timeout=5)
        shutil.rmtree(self.dir, ignore_errors=True)

    def watch(self):
        watcher = Watch(self.folder, "deck3", self.env, *self.options)
        self.watchers.append(watcher)
        return watcher

    def path(self, *parts):
        return os.path.join(self.folder, *parts)

    def journal(self):
        try:
            with open(self.path("watch.jsonl")) as f:
                return [json.loads(line) for line in f]
        except FileNotFoundError:
            return []

    def wait_for_jobs(self, count, timeout=60):
        wait_until(lambda: len(self.journal()) >= count, timeout=timeout, what="%d jobs in watch.jsonl" % count)
        return self.journal()

    def list_lines_received(self):
        """The list lines the simulator was sent, in order (its log's CmdListLine texts)."""
        lines = []
        try:
            with open(self.log, encoding="latin-1") as f:
                for line in f:
                    match = re.search(r' RX B1 .*CmdListLine "(.*)"$', line.rstrip("\n"))
                    if match:
                        lines.append(match.group(1))
        except FileNotFoundError:
            pass
        return lines

    def test_lists_dropped_in_are_sent_once_and_filed_with_reports(self):
        watcher = self.watch()
        write_file(self.path("good.edl"), GOOD_EDL)
        shutil.copy(os.path.join(FIXTURES, "timeline", "features_25.fcpxml"), self.path("cut.fcpxml"))
        write_file(self.path("warned.edl"), WARNED_EDL)
        # Editors' copy tools write under names the watcher leaves alone, then move in.
        write_file(self.path(".moved.pv.part"), MOVED_PV)
        write_file(self.path("notes.txt~"), "10:00:00:00\n")
        os.rename(self.path(".moved.pv.part"), self.path("moved.pv"))
        # Written slowly in two parts and never closed: it counts once it has been
        # unchanged for the settle time, not after its first part.
        with open(self.path("slow.edl"), "wb") as slow:
            slow.write(SLOW_EDL_PARTS[0].encode())
            slow.flush()
            time.sleep(0.8)
            slow.write(SLOW_EDL_PARTS[1].encode())
            slow.flush()
            jobs = self.wait_for_jobs(5)
        self.assertEqual(watcher.stop(), 0)

        status = {job["file"]: job for job in jobs}
        self.assertEqual(sorted(status), ["cut.fcpxml", "good.edl", "moved.pv", "slow.edl", "warned.edl"])
        for name in ("good.edl", "cut.fcpxml", "moved.pv", "slow.edl"):
            self.assertEqual(status[name]["status"], "sent", status[name])
            self.assertEqual(status[name]["port"], "deck3 (%s)" % self.link)
            self.assertEqual(status[name]["verified"], "--no-verify" not in self.options)
            self.assertTrue(os.path.exists(self.path("sent", name)))
            report = read_text(self.path("sent", name + ".report"))
            self.assertIn("status: sent", report)
            self.assertIn("lines: %d of %d" % (status[name]["lines"], status[name]["lines"]), report)
        self.assertEqual(status["slow.edl"]["lines"], 2)
        self.assertEqual(status["warned.edl"]["status"], "failed")
        warned_report = read_text(self.path("failed", "warned.edl.report"))
        # The check's report, with its line (an error: once --strict makes it fail the file).
        self.assertRegex(warned_report, r"warned\.edl:2: (warning|error): record-in 11:00:00:35")
        self.assertEqual(os.listdir(self.path("sending")), [])
        self.assertTrue(os.path.exists(self.path("notes.txt~")))  # left alone

        # The Parvane holds exactly the good lists, once each, at the profile's tempo.
        received = self.list_lines_received()
        self.assertEqual(len(received), len(set(received)), received)
        self.assertIn("01001 10:00:00:00 120 04 ", received)
        self.assertIn("01002 12:00:05:00 120 04 ", received)
        self.assertIn("01002 13:00:01:00 080 04 ", received)  # a list goes as it stands
        self.assertFalse([line for line in received if line.startswith("01001 11:")], received)

        # A restart sends nothing again: the next list is the only one that goes.
        before = len(received)
        watcher = self.watch()
        write_file(self.path("next.pv"), "01001 15:00:00:00 080 04 \r\n")
        self.wait_for_jobs(6)
        self.assertEqual(watcher.stop(), 0)
        self.assertEqual(self.list_lines_received()[before:], ["01001 15:00:00:00 080 04 "])

        status_text = subprocess.run([PVZADE, "watch", "--status", self.folder], capture_output=True, text=True)
        self.assertEqual(status_text.returncode, 0)
        self.assertIn("queue: 0 files", status_text.stdout)
        self.assertIn("sent  next.pv", status_text.stdout)

    def test_a_list_left_in_sending_by_a_killed_watcher_is_filed_as_interrupted(self):
        watcher = self.watch()
        write_file(self.path("long.edl"), long_edl(60))
        wait_until(lambda: len(self.list_lines_received()) >= 3, timeout=30, what="the long list under way")
        watcher.stop(signal.SIGKILL)
        self.assertTrue(os.path.exists(self.path("sending", "long.edl")))
        # The job does not outlive its watcher: it stops after its line in flight.
        wait_until(lambda: "the PC closed the line" in read_text(self.log), timeout=10,
                   what="the job's end")
        sent_before_restart = len(self.list_lines_received())
        self.assertLess(sent_before_restart, 60)

        watcher = self.watch()
        jobs = self.wait_for_jobs(1)
        self.assertEqual(jobs[0]["file"], "long.edl")
        self.assertEqual(jobs[0]["status"], "interrupted")
        self.assertEqual(jobs[0]["lines"], sent_before_restart)
        report = read_text(self.path("failed", "long.edl.report"))
        self.assertIn("the wire log shows %d list lines sent" % sent_before_restart, report)
        # One watcher a folder.
        second = subprocess.run([PVZADE, "watch", self.folder, "--port", "deck3"], env=self.env,
                                capture_output=True, text=True, timeout=30)
        self.assertEqual(second.returncode, 1)
        self.assertIn("is watched already", second.stderr)
        # SIGHUP reads the profiles again: the next job goes at the new tempo.
        write_file(os.path.join(self.env["XDG_CONFIG_HOME"], "pvzade", "ports.toml"),
                   '[deck3]\nport = "%s"\ntempo = "090"\n' % self.link)
        watcher.process.send_signal(signal.SIGHUP)
        wait_until(lambda: "read again" in watcher.said(), what="the profiles read again")
        write_file(self.path("after.edl"), "001  AX       V     C        01:00:00:00 01:00:05:00 16:00:00:00 16:00:05:00\r\n")
        self.wait_for_jobs(2)
        self.assertEqual(watcher.stop(signal.SIGINT), 0)
        self.assertEqual(self.list_lines_received()[sent_before_restart:], ["01001 16:00:00:00 090 04 "])

    def test_sigterm_ends_the_job_after_its_line_in_flight(self):
        watcher = self.watch()
        write_file(self.path("long.edl"), long_edl(60))
        wait_until(lambda: len(self.list_lines_received()) >= 3, timeout=30, what="the long list under way")
        self.assertEqual(watcher.stop(), 0)
        job = self.journal()[-1]
        self.assertEqual(job["status"], "interrupted")
        self.assertEqual(job["lines"], len(self.list_lines_received()))  # every line that went was answered
        self.assertEqual(os.listdir(self.path("sending")), [])
        self.assertIn("interrupted by SIGTERM", read_text(self.path("failed", "long.edl.report")))

    def test_a_held_port_is_waited_for_and_the_job_says_so(self):
        locks = os.path.join(self.dir, "locks")
        os.makedirs(locks)
        self.env["PVZADE_LOCK_DIR"] = locks
        lock = os.path.join(locks, "LCK.." + os.path.basename(os.path.realpath(self.link)))
        write_file(lock, "%10d\n" % os.getpid())  # another program has the line
        watcher = self.watch()
        write_file(self.path("held.pv"), "01001 18:00:00:00 080 04 \r\n")
        wait_until(lambda: "held.pv: the port is held by PID %d" % os.getpid() in watcher.said(), timeout=10,
                   what="the job saying the port is held")
        self.assertEqual(self.list_lines_received(), [])
        os.remove(lock)
        jobs = self.wait_for_jobs(1)
        self.assertEqual(watcher.stop(), 0)
        self.assertEqual(jobs[0]["status"], "sent")
        self.assertIn("waited: the port was held by PID %d" % os.getpid(), read_text(self.path("sent", "held.pv.report")))

    def test_poll_scans_where_the_kernel_tells_nothing(self):
        self.options = ["--poll", "0.2", "--settle", "0.5"] + self.options[2:]
        watcher = self.watch()
        write_file(self.path("polled.pv"), "01001 17:00:00:00 080 04 \r\n")
        jobs = self.wait_for_jobs(1)
        self.assertEqual(watcher.stop(), 0)
        self.assertEqual((jobs[0]["file"], jobs[0]["status"]), ("polled.pv", "sent"))
        self.assertIn("scanning every", watcher.said())

    def test_a_folder_removed_under_the_watcher_ends_it_with_status_1(self):
        # Started as the service starts it: the folder is the named port's.
        watcher = Watch(None, "deck3", self.env, *self.options)
        self.watchers.append(watcher)
        self.assertIn("watching %s " % self.folder, watcher.said())
        shutil.rmtree(self.folder)
        self.assertEqual(watcher.process.wait(timeout=10), 1)
        self.assertIn("is gone", watcher.said())


class NamedPortsTest(unittest.TestCase):
    """The commands take a named port, and refuse a word that names no port."""

    def test_send_and_ports_take_the_names_of_ports_toml(self):
        work = tempfile.mkdtemp(prefix="pvzade-ports-")
        self.addCleanup(shutil.rmtree, work, True)
        link = os.path.join(work, "parvane")
        log = os.path.join(work, "parvane.log")
        sim = subprocess.Popen([SIM, "--link", link, "--log", log], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
        self.addCleanup(sim.wait)
        self.addCleanup(sim.terminate)
        wait_until(lambda: os.path.exists(link), what="parvane-sim's line")
        config = os.path.join(work, "config")
        write_file(os.path.join(config, "pvzade", "ports.toml"), '[bench]\nport = "%s"\nbeat = "08"\n' % link)
        env = dict(os.environ, XDG_CONFIG_HOME=config, HOME=work)
        write_file(os.path.join(work, "cut.edl"), GOOD_EDL)

        sent = subprocess.run([PVZADE, "send", "--port", "bench", "--tempo", "100", os.path.join(work, "cut.edl")],
                              env=env, capture_output=True, text=True, timeout=30)
        self.assertEqual(sent.returncode, 0, sent.stderr)
        self.assertIn("01001 10:00:00:00 100 08", read_text(log))  # the command line's tempo, the name's beat

        listed = subprocess.run([PVZADE, "ports"], env=env, capture_output=True, text=True, timeout=30)
        self.assertIn("bench -> %s" % link, listed.stdout)

        for word in ("ttyNOSUCH9", "COM3"):
            with self.subTest(word=word):
                refused = subprocess.run([PVZADE, "send", "--port", word, os.path.join(work, "cut.edl")], env=env,
                                         capture_output=True, text=True, timeout=30)
                self.assertEqual(refused.returncode, 3)
                self.assertIn("pvzade: --port '%s' is no port" % word, refused.stderr)
                self.assertIn("pvzade ports lists them", refused.stderr)

        write_file(os.path.join(config, "pvzade", "ports.toml"), '[bench]\nport = "%s"\nspeed = 9600\n' % link)
        listed = subprocess.run([PVZADE, "ports"], env=env, capture_output=True, text=True, timeout=30)
        self.assertEqual(listed.returncode, 4)
        self.assertIn("ports.toml:3: unknown key 'speed'", listed.stderr)


if __name__ == "__main__":
    unittest.main()
