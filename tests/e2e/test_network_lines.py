"""pvzade send and fetch over the network: tcp:HOST:PORT (raw) and rfc2217:HOST:PORT
(telnet with COM port control) through a real ser2net on loopback in front of
parvane-sim. The Parvane sees the same list lines and acknowledges them as on a
local line; a hang-up of the device drops the connection, which is the line
going away."""

import os
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

from harness import PVZADE, list_line_hex, read_file, write_file
from test_script_commands import Simulator, on_disc

SER2NET = shutil.which("ser2net")
LINES = ["01%03d 10:00:00:00 080 04 " % n for n in range(1, 6)]


def free_port():
    """A loopback port nobody listens on just now (ser2net may still lose it to
    another program before it binds: the caller retries)."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Ser2net:
    """ser2net on 127.0.0.1 with one connection to the simulator's line."""

    def __init__(self, folder, device, telnet):
        accepter = "telnet(rfc2217),tcp" if telnet else "tcp"
        for attempt in range(5):
            self.port = free_port()
            config = os.path.join(folder, "ser2net.yaml")
            with open(config, "w") as out:
                out.write("connection: &parvane\n"
                          "  accepter: %s,127.0.0.1,%d\n"
                          "  connector: serialdev,%s,9600n81,local\n" % (accepter, self.port, device))
            self.log = open(os.path.join(folder, "ser2net.log"), "w")
            self.process = subprocess.Popen([SER2NET, "-n", "-d", "-c", config, "-P", os.path.join(folder, "ser2net.pid")],
                                            stdout=self.log, stderr=subprocess.STDOUT)
            if self.wait_listening():
                return
            self.close()
        raise AssertionError("ser2net did not come up on 127.0.0.1")

    def wait_listening(self):
        deadline = time.time() + 5
        while time.time() < deadline and self.process.poll() is None:
            with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
                probe.settimeout(0.2)
                if probe.connect_ex(("127.0.0.1", self.port)) == 0:
                    # The probe's own connection opened and closes the device: let it settle.
                    time.sleep(0.3)
                    return True
            time.sleep(0.05)
        return False

    def close(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=2)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.log.close()


@unittest.skipIf(SER2NET is None, "ser2net is not installed (scripts/install-deps --tests installs it)")
class NetworkLines(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="pvzade-net-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def line(self, kind, *sim_args, sim_list=None):
        folder = tempfile.mkdtemp(dir=self.dir)
        args = list(sim_args)
        if sim_list is not None:
            write_file(os.path.join(folder, "start.pv"), on_disc(sim_list))
            args += ["--list", os.path.join(folder, "start.pv")]
        sim = Simulator(folder, *args)
        self.addCleanup(sim.close)
        server = Ser2net(folder, os.path.realpath(sim.link), telnet=(kind == "rfc2217"))
        self.addCleanup(server.close)
        return sim, "%s:127.0.0.1:%d" % (kind, server.port)

    def run_pvzade(self, port, *args):
        env = dict(os.environ, PVZADE_COM1=port, LC_ALL="C.UTF-8")
        return subprocess.run([PVZADE, *args], env=env, capture_output=True, timeout=30)

    def test_a_send_is_acknowledged_line_by_line_as_on_a_local_line(self):
        # Byte 255 in a line goes through the telnet doubling and back.
        lines = LINES + ["01006 SC\xffNE "]
        for kind in ("tcp", "rfc2217"):
            with self.subTest(kind):
                sim, port = self.line(kind)
                path = os.path.join(self.dir, "%s.pv" % kind)
                write_file(path, on_disc(lines))
                result = self.run_pvzade(port, "send", path)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn("6 of 6 lines acknowledged", result.stderr.decode())
                self.assertEqual(sim.received(), [list_line_hex(text) for text in lines])
                self.assertEqual(read_file(sim.log).count("TX 06"), len(lines))

    def test_a_fetch_writes_the_devices_list(self):
        device_list = ["01001 09:59:50:00 080 04 ", "01002 10:00:01:00 100 02 ", "END \xff\x82"]
        for kind in ("tcp", "rfc2217"):
            with self.subTest(kind):
                sim, port = self.line(kind, sim_list=device_list)
                target = os.path.join(self.dir, "fetched-%s.pv" % kind)
                result = self.run_pvzade(port, "fetch", target)
                self.assertEqual(result.returncode, 0, result.stderr)
                with open(target, "rb") as fetched:
                    self.assertEqual(fetched.read(), on_disc(device_list))

    def test_a_device_that_hangs_up_mid_send_is_the_line_going_away(self):
        for kind in ("tcp", "rfc2217"):
            with self.subTest(kind):
                sim, port = self.line(kind, "--hangup-after", "2")
                path = os.path.join(self.dir, "hangup-%s.pv" % kind)
                write_file(path, on_disc(LINES))
                result = self.run_pvzade(port, "send", path)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertRegex(result.stderr.decode(), r"pvzade: %s:3: " % path)
                self.assertEqual(sim.received()[:2], [list_line_hex(text) for text in LINES[:2]])

    def test_a_server_that_is_not_there_is_told_with_its_cause(self):
        port = free_port()
        # Named by --port, as a device path would be.
        result = self.run_pvzade("com2", "key", "--port", "tcp:127.0.0.1:%d" % port, "space")
        self.assertEqual(result.returncode, 3)
        self.assertIn("connection refused by 127.0.0.1 port %d" % port, result.stderr.decode())


if __name__ == "__main__":
    unittest.main()
