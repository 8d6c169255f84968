"""The wire log: PVZADE_WIRELOG for the screen, --wire-log FILE for the commands. Every
message both ways, in the simulator's names, with the acknowledgement's latency;
a link at the log's name is refused, never written through. The log is whole: each
message is in the file while nothing follows it, and a program ended by a signal
leaves every line it sent in its log."""

import os
import re
import shutil
import signal
import subprocess
import tempfile
import unittest

from harness import PVZADE, Session, enter_episode, leave_program, read_file, wait_until, write_file
from test_script_commands import Simulator, on_disc

STAMP = r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} "


class WireLog(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="pvzade-wirelog-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def test_the_screen_logs_its_keys_and_the_port_opening(self):
        log = os.path.join(self.dir, "screen.log")
        s = Session(folders=["PV/SHOW/EP1"], env={"PVZADE_WIRELOG": log})
        self.addCleanup(s.close)
        enter_episode(s)
        s.keys("Space")
        # In the file while the program sits waiting for the next key.
        wait_until(lambda: "CmdSpace\n" in read_file(log), what="the key's message in the wire log")
        s.keys("DC")
        self.assertEqual(leave_program(s), 0)
        entries = [re.sub("^" + STAMP, "", line) for line in read_file(log).splitlines()]
        self.assertTrue(all(re.match(STAMP, line) for line in read_file(log).splitlines()))
        # The opening names the device and what chose it.
        self.assertEqual(entries, ["-- opened com1: 9600,N,8,1,CD0,CS0,DS0,OP0 on %s (set by PVZADE_COM1)"
                                   % s.link, "TX C1 0D 0A  CmdSpace", "TX B8 0D 0A  CmdDelete",
                                   "-- closed"])

    def test_a_send_logs_each_line_and_its_acknowledgement_and_a_link_is_refused(self):
        sim = Simulator(self.dir)
        self.addCleanup(sim.close)
        path = os.path.join(self.dir, "LIST.PV")
        write_file(path, on_disc(["01001 10:00:00:00 080 04 ", "01002 10:00:01:00 080 04 "]))
        log = os.path.join(self.dir, "send.log")
        env = dict(os.environ, PVZADE_COM1=sim.link)
        result = subprocess.run([PVZADE, "send", "--wire-log", log, path], env=env, capture_output=True, timeout=30)
        self.assertEqual(result.returncode, 0, result.stderr)
        text = read_file(log)
        self.assertEqual(len(re.findall(r"TX B1 30 31 30 30 \S\S .*  CmdListLine \"0100\d 10:00:0\d:00 080 04 \"\n", text)), 2)
        self.assertEqual(len(re.findall(r"RX 06  ACK after \d+\.\d ms\n", text)), 2)

        outside = os.path.join(self.dir, "outside.txt")
        write_file(outside, "keep me\n")
        link = os.path.join(self.dir, "link.log")
        os.symlink(outside, link)
        result = subprocess.run([PVZADE, "send", "--wire-log", link, path], env=env, capture_output=True, timeout=30)
        self.assertEqual(result.returncode, 4, result.stderr)
        self.assertIn("cannot open the wire log %s: Path/File access error" % link, result.stderr.decode())
        self.assertEqual(read_file(outside), "keep me\n")

    def test_a_send_ended_by_a_signal_leaves_every_line_the_device_got_in_its_log(self):
        lines = ["01%03d 10:00:00:00 080 04 " % n for n in range(1, 41)]
        path = os.path.join(self.dir, "LONG.PV")
        write_file(path, on_disc(lines))
        # Ctrl-C stops after the line in flight and ends with status 130; the others end by the signal.
        for number, status in ((signal.SIGTERM, -signal.SIGTERM), (signal.SIGHUP, -signal.SIGHUP),
                               (signal.SIGINT, 130), (signal.SIGSEGV, -signal.SIGSEGV)):
            with self.subTest(signal=number):
                folder = tempfile.mkdtemp(dir=self.dir)
                sim = Simulator(folder, "--ack-delay", "50")
                self.addCleanup(sim.close)
                log = os.path.join(folder, "send.log")
                env = dict(os.environ, PVZADE_COM1=sim.link, PVZADE_LOCK_DIR=folder)
                process = subprocess.Popen([PVZADE, "send", "--wire-log", log, path], env=env,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                wait_until(lambda: len(sim.received()) >= 3, what="three lines at the simulator")
                process.send_signal(number)
                self.assertEqual(process.wait(timeout=10), status)
                received = sim.received()
                self.assertLess(len(received), len(lines))
                sent = re.findall(r"TX ((?:B1|[0-9A-F]{2})(?: [0-9A-F]{2})*)  CmdListLine", read_file(log))
                for message in received:
                    self.assertIn(message, sent)
                self.assertEqual([name for name in os.listdir(folder) if name.startswith("LCK..")], [])


if __name__ == "__main__":
    unittest.main()
