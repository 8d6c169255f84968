"""What the Parvane holds, proved by its own list: a send that got a doubled ACK
or lost a line says so (--verify, or by itself after more ACKs than lines),
--replace keeps the old list and leaves exactly the files, diff shows the
difference, and --wait resumes by the verdicts. The simulator's fault modes
make each case happen."""

import os
import re
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import unittest

from harness import PVZADE, read_file, write_file
from test_script_commands import Simulator, on_disc

LINES = ["01%03d 10:00:%02d:00 080 04 " % (n, n) for n in range(1, 7)]
OLD = ["old one", "old two"]


class Verdicts(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="pvzade-verdicts-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.list = os.path.join(self.dir, "A.PV")
        write_file(self.list, on_disc(LINES))
        self.old = os.path.join(self.dir, "old.txt")
        write_file(self.old, on_disc(OLD))

    def simulator(self, name, *args, link=None):
        folder = os.path.join(self.dir, name)
        os.makedirs(folder)
        sim = Simulator(folder, "--list", self.old, "--dump", os.path.join(folder, "held.txt"), *args, link=link)
        self.addCleanup(sim.close)
        return sim

    def held(self, sim):
        """The list the simulator holds once it has ended."""
        sim.close()
        return read_file(os.path.join(os.path.dirname(sim.log), "held.txt")).split("\r\n")[:-1]

    def run_pvzade(self, *args, port, timeout=30):
        env = dict(os.environ, PVZADE_COM1=port, LC_ALL="C.UTF-8")
        result = subprocess.run([PVZADE, *args], env=env, cwd=self.dir, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, timeout=timeout)
        return result.returncode, result.stdout.decode("latin-1"), result.stderr.decode("latin-1")

    def test_a_doubled_ack_over_a_lost_line_is_found_by_the_read_back(self):
        # Line 2 is lost, and line 1's second ACK 5 ms later stands in for it:
        # on a pseudo-terminal only the Parvane's own list can tell.
        for args in (["--verify"], []):
            with self.subTest(args=args):
                sim = self.simulator("lost%d" % len(args), "--double-ack", "5", "--drop-line", "2")
                status, _, errors = self.run_pvzade("send", *args, self.list, port=sim.link)
                self.assertEqual(status, 1, errors)
                self.assertIn("pvzade: %s:2: not on the Parvane" % self.list, errors)
                self.assertNotIn("found on the Parvane", errors)
                self.assertEqual(self.held(sim), OLD + LINES[:1] + LINES[2:])

    def test_more_acks_than_lines_are_never_passed_over_in_silence(self):
        sim = self.simulator("doubled", "--double-ack", "5")
        wire_log = os.path.join(self.dir, "wire.log")
        status, _, errors = self.run_pvzade("send", "--wire-log", wire_log, self.list, port=sim.link)
        self.assertEqual(status, 0, errors)
        self.assertRegex(errors, r"A\.PV: the Parvane acknowledged \d+ times? more than lines were sent")
        # The wire log says it too, from the same count.
        count = re.search(r"acknowledged (\d+) times? more", errors).group(1)
        self.assertIn("-- the Parvane acknowledged %s time" % count, read_file(wire_log))
        self.assertIn("pvzade: 6 of 6 lines acknowledged and found on the Parvane", errors)

        status, _, errors = self.run_pvzade("send", "--no-verify", self.list, port=sim.link)
        self.assertEqual(status, 1, errors)
        self.assertIn("the count of acknowledged lines is wrong", errors)
        self.assertNotIn("found on the Parvane", errors)
        self.assertEqual(self.held(sim), OLD + LINES + LINES)

    def test_a_plain_verified_send_says_so_and_a_repeat_shows_as_the_tail(self):
        sim = self.simulator("plain")
        for _ in range(2):  # the second send's lines are matched with the list's end
            status, _, errors = self.run_pvzade("send", "--verify", self.list, port=sim.link)
            self.assertEqual(status, 0, errors)
            self.assertIn("pvzade: 6 of 6 lines acknowledged and found on the Parvane", errors)
        self.assertEqual(self.held(sim), OLD + LINES + LINES)

    def test_replace_keeps_the_old_list_and_leaves_exactly_the_files(self):
        sim = self.simulator("replace")
        status, _, errors = self.run_pvzade("send", "--replace", self.list, port=sim.link)
        self.assertEqual(status, 0, errors)
        kept = [name for name in os.listdir(self.dir) if re.fullmatch(r"parvane-\d{8}-\d{6}\.pv", name)]
        self.assertEqual(len(kept), 1, os.listdir(self.dir))
        self.assertEqual(read_file(os.path.join(self.dir, kept[0])), "".join(l + "\r\n" for l in OLD))
        self.assertIn("6 of 6 lines acknowledged and found on the Parvane; its list before is kept in " + kept[0],
                      errors)

        # A kept file is never written over: the Parvane is left as it was.
        before = read_file(sim.log).count("CmdDeleteAll")
        status, _, errors = self.run_pvzade("send", "--replace", "--keep", kept[0], self.list, port=sim.link)
        self.assertEqual(status, 4, errors)
        self.assertIn("never replaced", errors)
        self.assertEqual(read_file(sim.log).count("CmdDeleteAll"), before)
        self.assertEqual(self.held(sim), LINES)

    def test_replace_mends_a_lost_line_by_sending_once_more(self):
        # Line 3 is lost and line 2's second ACK stands for it.
        sim = self.simulator("mend", "--double-ack", "5", "--drop-line", "3")
        status, _, errors = self.run_pvzade("send", "--replace", "--keep", "before.pv", self.list, port=sim.link)
        self.assertEqual(status, 0, errors)
        self.assertIn("Del-All and the lines once more", errors)
        self.assertIn("found on the Parvane; its list before is kept in before.pv", errors)
        self.assertEqual(read_file(os.path.join(self.dir, "before.pv")), "".join(l + "\r\n" for l in OLD))
        self.assertEqual(self.held(sim), LINES)

        sim = self.simulator("twice", "--drop-chance", "100")  # every line lost, every ACK missing
        status, _, errors = self.run_pvzade("send", "--replace", "--keep", "again.pv", self.list, port=sim.link)
        self.assertEqual(status, 1, errors)
        self.assertIn("No Answer from Video Parvane", errors)
        self.assertIn("the Parvane's list before this run is kept in again.pv", errors)

    def test_diff_shows_what_the_parvane_holds_against_the_files(self):
        sim = self.simulator("diff")
        status, out, errors = self.run_pvzade("diff", self.list, port=sim.link)
        self.assertEqual(status, 1, errors)
        self.assertTrue(out.startswith("--- %s\n+++ Parvane\n@@ -1,6 +1,2 @@\n" % self.list), out)
        self.assertIn("\n+old one\n", out)
        self.assertIn("\n-" + LINES[0] + "\n", out)
        self.assertEqual(self.run_pvzade("send", "-q", "--replace", "--keep", "k.pv", self.list, port=sim.link)[0], 0)
        status, out, errors = self.run_pvzade("diff", self.list, port=sim.link)
        self.assertEqual((status, out), (0, ""), errors)

    def test_wait_resumes_by_the_verdicts_and_the_read_back_finds_the_line_in_flight(self):
        # The first device stores line 3 but hangs up before its ACK; the second
        # starts from what the first held, so line 3 ends up there twice.
        link = os.path.join(self.dir, "parvane")
        first = self.simulator("first", "--hangup-unacked", "3", link=link)
        env = dict(os.environ, PVZADE_COM1=link, LC_ALL="C.UTF-8")
        process = subprocess.Popen([PVZADE, "send", "--wait", "10", "--verify", self.list], env=env,
                                   stderr=subprocess.PIPE, cwd=self.dir)
        self.addCleanup(lambda: process.poll() is None and process.kill())
        first.process.wait(timeout=10)
        held = os.path.join(self.dir, "first", "held.txt")
        folder = os.path.join(self.dir, "second")
        os.makedirs(folder)
        second = Simulator(folder, "--list", held, "--dump", os.path.join(folder, "held.txt"), link=link)
        self.addCleanup(second.close)
        _, errors = process.communicate(timeout=30)
        errors = errors.decode("latin-1")
        self.assertEqual(process.returncode, 1, errors)
        self.assertIn("the line was reopened 1 time", errors)
        self.assertRegex(errors, r"the Parvane holds 1 line more after .*A\.PV:[23]\n")
        self.assertEqual(self.held(second), OLD + LINES[:3] + LINES[2:])


class WaitMessages(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="pvzade-wait-say-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def test_a_missing_port_is_waited_for_out_loud_and_no_answer_names_the_port(self):
        path = os.path.join(self.dir, "A.PV")
        write_file(path, on_disc(LINES[:1]))
        env = dict(os.environ, PVZADE_COM1=os.path.join(self.dir, "nothing"), LC_ALL="C.UTF-8")
        result = subprocess.run([PVZADE, "send", "--wait", "0.6", path], env=env, stderr=subprocess.PIPE, timeout=20)
        errors = result.stderr.decode()
        self.assertEqual(result.returncode, 3, errors)
        self.assertEqual(errors.count("waiting up to 0.6 s for it"), 1, errors)

        sim = Simulator(self.dir, "--no-ack")
        self.addCleanup(sim.close)
        env["PVZADE_COM1"] = sim.link
        result = subprocess.run([PVZADE, "send", "--wait", "5", path], env=env, stderr=subprocess.PIPE, timeout=20)
        errors = result.stderr.decode()
        self.assertEqual(result.returncode, 1, errors)
        self.assertIn("No Answer from Video Parvane (COM1, %s)" % sim.link, errors)

    def test_a_connection_dropped_at_once_is_tried_again(self):
        # A server that accepts and drops its first connection at once (as
        # ser2net does while it lets the device go), then answers as a Parvane.
        server = socket.socket()
        server.bind(("127.0.0.1", 0))
        server.listen(4)
        self.addCleanup(server.close)
        port = server.getsockname()[1]

        def serve():
            first, _ = server.accept()
            first.close()
            conn, _ = server.accept()
            with conn:
                data = b""
                while b"\xb4\r\n" not in data:
                    chunk = conn.recv(100)
                    if not chunk:
                        return
                    data += chunk
                conn.sendall(b"one\r\ntwo\r\n\x04")
                time.sleep(0.5)

        threading.Thread(target=serve, daemon=True).start()
        target = os.path.join(self.dir, "got.pv")
        env = dict(os.environ, LC_ALL="C.UTF-8")
        result = subprocess.run([PVZADE, "fetch", "--wait", "5", "--port", "tcp:127.0.0.1:%d" % port, target],
                                env=env, stderr=subprocess.PIPE, timeout=20)
        errors = result.stderr.decode()
        self.assertEqual(result.returncode, 0, errors)
        self.assertEqual(read_file(target), "one\r\ntwo\r\n")


if __name__ == "__main__":
    unittest.main()
