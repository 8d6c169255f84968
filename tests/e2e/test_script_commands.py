"""pvzade send, fetch, key, check and convert as a script runs them: against parvane-sim and
against a small peer of this file's own on a pseudo-terminal. The wire bytes of a
send are those of the screen's keys for the same files; the exit statuses tell how
a transfer ended."""

import os
import re
import pty
import resource
import select
import shutil
import signal
import stat
import subprocess
import tempfile
import threading
import time
import tty
import unittest

from harness import (PVZADE, SIM, Session, confirm_settings, enter_episode, list_line_hex, read_file, sim_log_events,
                     start_download, wait_until, wire_hex, write_file)

EPISODE = os.path.join("PV", "SHOW", "EP1")

# A short event line (reported, still sent), a comment, an "AF:" note.
EDL = ("TITLE: SHOW EP1\r\n"
       "001  AX       V     C        01:00:00:00 01:00:05:00 10:00:00:00 10:00:05:00\r\n"
       "* FROM CLIP NAME: A.MOV\r\n"
       "002  BL       V     D    030 01:00:10:00 01:00:12:00 10:00:05:00 10:00:07:00\r\n"
       "AF: 1 note\r\n"
       "003  AX       V     C        01:00:20:00 01:00:25:00\r\n")
PV_LIST = "01001 10:00:00:00 080 04 \r\n\r\n  01002 SC\x82NE \r\n"
TIMECODES = "Show timings\r\n10:00:00:00\r\nTime: 10:00:01:00\r\n12:05\r\n3:10\r\n"
FILES = {"CUTS.EDL": EDL, "LIST.PV": PV_LIST, "TIMES.TXT": TIMECODES}

DEVICE_LIST = ["01001 09:59:50:00 080 04 ", "01002 10:00:01:00 100 02 ", "END \x82"]


def on_disc(lines):
    return "".join(line + "\r\n" for line in lines).encode("latin-1")


class Simulator:
    """parvane-sim on a link in a fresh folder, with its log."""

    def __init__(self, folder, *args, link=None):
        self.link = link or os.path.join(folder, "parvane")
        self.log = os.path.join(folder, "parvane.log")
        self.process = subprocess.Popen([SIM, "--link", self.link, "--log", self.log, *args],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 5
        while not os.path.exists(self.link) and time.time() < deadline:
            time.sleep(0.02)
        assert os.path.exists(self.link), "parvane-sim did not come up"

    def received(self):
        session = Session.__new__(Session)  # only its log reader
        session.log = self.log
        return session.received_hex()

    def close(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.process.kill()


class Peer(threading.Thread):
    """The far end of a pseudo-terminal, kept by this test: it records every byte,
    acknowledges each list line, and answers the upload request with given bytes."""

    def __init__(self, folder, upload=b""):
        super().__init__(daemon=True)
        self.master, slave = pty.openpty()
        tty.setraw(slave)
        self.link = os.path.join(folder, "peer")
        os.symlink(os.ttyname(slave), self.link)
        os.close(slave)
        self.upload = upload
        self.bytes = bytearray()
        self.running = True
        self.start()

    def run(self):
        pending = b""
        while self.running:
            ready, _, _ = select.select([self.master], [], [], 0.05)
            if not ready:
                continue
            try:
                data = os.read(self.master, 4096)
            except OSError:  # nobody has the line open just now
                time.sleep(0.01)
                continue
            self.bytes += data
            pending += data
            while b"\r\n" in pending:
                message, pending = pending.split(b"\r\n", 1)
                if message.startswith(b"\xb1"):
                    os.write(self.master, b"\x06")
                elif message == b"\xb4":
                    os.write(self.master, self.upload)

    def close(self):
        self.running = False
        self.join(timeout=2)
        os.close(self.master)


class ScriptCommands(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="pvzade-commands-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def simulator(self, *args):
        sim = Simulator(self.dir, *args)
        self.addCleanup(sim.close)
        return sim

    def file(self, name, contents):
        path = os.path.join(self.dir, name)
        write_file(path, contents)
        return path

    def run_pvzade(self, *args, port=None, timeout=30, env_extra=None, **popen):
        env = dict(os.environ, PVZADE_COM1=port or os.path.join(self.dir, "no-such-port"), LC_ALL="C.UTF-8")
        env.update(env_extra or {})
        popen.setdefault("stdout", subprocess.PIPE)
        return subprocess.run([PVZADE, *args], env=env, stderr=subprocess.PIPE, timeout=timeout, **popen)

    def test_send_puts_the_screens_bytes_on_the_wire_and_check_prints_them(self):
        # The screen: F2, F3 and F4 over the three files, tempo 120 typed at the first prompt.
        session = Session(folders=[EPISODE], files={os.path.join(EPISODE, n): c for n, c in FILES.items()})
        self.addCleanup(session.close)
        enter_episode(session)
        for key, name in (("F2", "CUTS.EDL"), ("F3", "LIST.PV"), ("F4", "TIMES.TXT")):
            start_download(session, key, name, asked=key != "F3")
            if key == "F2":
                confirm_settings(session, "080", new_tempo="120")
            elif key == "F4":
                confirm_settings(session, "120")  # the tempo typed for the EDL is kept
            if key == "F2":  # the short event line's report waits for its key
                session.wait_for(r"Error type 5", row=25)
                session.keys("Enter")
                # The closing box comes only after the listen for late ACKs:
                # the report's own row must not be taken for it.
                wait_until(lambda: "Error type 5" not in session.row(25), what="the report closed")
            session.wait_for(r"Hit any [Kk]ey", row=25)
            session.keys("Enter")
            session.wait_for(r"Select Function", row=23)
        screen_wire = session.received_hex()
        screen_log = read_file(os.path.join(session.root, EPISODE, "test.tmp"))

        sim = self.simulator()
        paths = [self.file(name, contents) for name, contents in FILES.items()]
        result = self.run_pvzade("send", "--tempo", "120", *paths, port=sim.link)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(sim.received(), screen_wire)
        self.assertEqual(read_file(os.path.join(self.dir, "test.tmp")), screen_log)
        shown = result.stderr.decode("latin-1").splitlines()
        self.assertTrue(all(line.startswith("pvzade: ") for line in shown), shown)
        reports = [line for line in shown if " acknowledged in " not in line]
        # One report a line, the screen's "Error type 5" with its cause.
        self.assertEqual(reports, ["pvzade: %s:6: error: Error type 5: the line ends before its record-in timecode"
                                   % paths[0], "pvzade: %s:3: error: No Code" % paths[2]])
        self.assertIn("pvzade: %s: 3 of 3 lines acknowledged in " % paths[0], result.stderr.decode())

        # check: the same lines, without a device, and not a byte written.
        os.remove(os.path.join(self.dir, "test.tmp"))
        # Several files: each line after its file's name, as grep shows them.
        result = self.run_pvzade("check", "--tempo", "120", *paths)
        self.assertEqual(result.returncode, 1)
        lines = result.stdout.decode("latin-1").splitlines()
        names = tuple(path + ":" for path in paths)
        self.assertTrue(all(line.startswith(names) for line in lines), lines)
        self.assertEqual([list_line_hex(line.split(":", 1)[1]) for line in lines], screen_wire)
        self.assertEqual(result.stderr.decode("latin-1").splitlines(),
                         ["pvzade: %s:6: error: Error type 5: the line ends before its record-in timecode" % paths[0],
                          "pvzade: %s:3: error: No Code" % paths[2]])
        self.assertFalse(os.path.exists(os.path.join(self.dir, "test.tmp")))

        # --as overrides the extension: the EDL read as a list goes out line by line.
        result = self.run_pvzade("check", "--as", "list", paths[0])
        self.assertEqual((result.returncode, result.stdout.decode().splitlines()),
                         (0, [line for line in EDL.split("\r\n") if line]))

    def test_standard_input_strict_sends_and_no_scratch_files(self):
        edl = self.file("CUTS.EDL", EDL)
        # check and send read "-" as the kind --as names; check leaves nothing in TMPDIR.
        scratch = os.path.join(self.dir, "tmp")
        os.mkdir(scratch)
        from_file = self.run_pvzade("check", edl)
        from_pipe = self.run_pvzade("check", "--as", "edl", "-", input=EDL.encode("latin-1"),
                                    env_extra={"TMPDIR": scratch})
        self.assertEqual((from_pipe.returncode, from_pipe.stdout), (from_file.returncode, from_file.stdout))
        self.assertEqual(from_pipe.stderr.decode(),
                         from_file.stderr.decode().replace(edl, "(standard input)"))
        self.assertEqual(os.listdir(scratch), [])
        if os.path.exists("/dev/full"):  # lines that cannot be written are a failure
            with open("/dev/full", "wb") as full:
                result = self.run_pvzade("check", edl, stdout=full)
            self.assertEqual(result.returncode, 4, result.stderr)
        for command in ("check", "send"):
            result = self.run_pvzade(command, "-", input=b"")
            self.assertEqual(result.returncode, 2, result.stderr)
            self.assertIn(b"needs --as", result.stderr)
        result = self.run_pvzade("send", "--strict", "--as", "list", "-", input=b"")
        self.assertEqual(result.returncode, 2, result.stderr)

        sim = self.simulator()
        result = self.run_pvzade("send", "--as", "list", "-", input=PV_LIST.encode("latin-1"), port=sim.link)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(sim.received(), [list_line_hex("01001 10:00:00:00 080 04 "), list_line_hex("  01002 SC\x82NE ")])

        # --strict: a file with a warning sends nothing; a clean one goes.
        late = self.file("LATE.EDL", "001 AX V C 01:00:00:00 01:00:05:00 10:00:05:00 10:00:06:00\r\n"
                                     "002 AX V C 01:00:00:00 01:00:05:00 10:00:00:00 10:00:01:00\r\n")
        clean = self.file("CLEAN.EDL", "001 AX V C 01:00:00:00 01:00:05:00 10:00:05:00 10:00:06:00\r\n")
        result = self.run_pvzade("send", "--strict", late, clean, port=sim.link)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn("pvzade: %s:2: error: record-in 10:00:00:00 is earlier" % late, result.stderr.decode())
        self.assertIn("pvzade: %s: not sent (--strict): 1 warning" % late, result.stderr.decode())
        self.assertEqual(sim.received()[2:], [list_line_hex("01001 10:00:05:00 080 04 ")])
        # Without --strict the same file goes as it always has, its warning said on the way.
        result = self.run_pvzade("send", late, port=sim.link)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(len(sim.received()), 5)
        self.assertIn("pvzade: %s:2: warning: record-in 10:00:00:00 is earlier" % late, result.stderr.decode())
        # -q: nothing on stderr but failures, so a warning that leaves the status is not shown.
        result = self.run_pvzade("send", "-q", late, port=sim.link)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        # Frame counts in place of timecodes: one report for the line, not one a missing timecode.
        counts = self.file("COUNTS.EDL", "1 CLPA V C     113 170 0  57\r\n")
        result = self.run_pvzade("send", counts, port=sim.link)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual([line for line in result.stderr.decode().splitlines() if " acknowledged in " not in line],
                         ["pvzade: %s:1: error: Error type 5: the line holds no timecode (frame counts?), "
                          "so no record-in" % counts])
        result = self.run_pvzade("send", "-q", counts, port=sim.link)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(result.stderr.decode().splitlines(),
                         ["pvzade: %s:1: error: Error type 5: the line holds no timecode (frame counts?), "
                          "so no record-in" % counts])

    def test_fetch_into_a_new_file_an_existing_one_and_a_link(self):
        listing = self.file("device.txt", on_disc(DEVICE_LIST))
        sim = self.simulator("--list", listing)
        result = self.run_pvzade("fetch", os.path.join(self.dir, "got"), port=sim.link)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(read_file(os.path.join(self.dir, "got.pv")).encode("latin-1"), on_disc(DEVICE_LIST))
        self.assertIn("pvzade: %s: 3 lines stored in " % os.path.join(self.dir, "got.pv"), result.stderr.decode())

        outside = self.file("outside.txt", "keep me\r\n")
        old = self.file("OLD.PV", "old list\r\n")
        link = os.path.join(self.dir, "LINK.PV")
        os.symlink(outside, link)
        for target, shown in ((old, "exists; --force replaces it"), (link, "is a symbolic link")):
            result = self.run_pvzade("fetch", target, port=sim.link)
            self.assertEqual(result.returncode, 4, result.stderr)
            self.assertIn(shown, result.stderr.decode())
        self.assertEqual(read_file(old), "old list\r\n")
        self.assertEqual(sim.received(), ["B4 0D 0A"])  # a refused fetch asks the Parvane nothing
        for target in (old, link):
            result = self.run_pvzade("fetch", "--force", "--quiet", target, port=sim.link)
            self.assertEqual((result.returncode, result.stderr), (0, b""))
            self.assertFalse(os.path.islink(target))
            self.assertEqual(read_file(target).encode("latin-1"), on_disc(DEVICE_LIST))
        self.assertEqual(read_file(outside), "keep me\r\n")

    def test_fetch_and_key_against_a_peer_of_our_own(self):
        # LF anywhere is dropped, a line split over chunks is one line, the text
        # before the EOT belongs to no line.
        peer = Peer(self.dir, upload=b"AB\r\nC\nD\rrest\x04")
        self.addCleanup(peer.close)
        result = self.run_pvzade("fetch", os.path.join(self.dir, "peer.pv"), port=peer.link)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(read_file(os.path.join(self.dir, "peer.pv")), "AB\r\nCD\r\n")

        result = self.run_pvzade("key", "space", "wipe-on", "standard", "drop", "delete-all", port=peer.link)
        self.assertEqual(result.returncode, 0, result.stderr)
        time.sleep(0.2)
        self.assertEqual(bytes(peer.bytes), b"\xb4\r\n" + b"\xc1\r\n\xb9\r\n\xb5 3\r\n\xc2\r\n")

    def test_no_answer_gives_status_1_after_the_wait(self):
        # The floor: the run holds the whole wait, which begins a moment before the
        # simulator, by its own clock, got the line.
        sim = self.simulator("--no-ack")
        path = self.file("LIST.PV", PV_LIST)
        after = self.file("AFTER.PV", PV_LIST)
        result = self.run_pvzade("send", path, after, port=sim.link)
        ended = time.monotonic()
        self.assertEqual(result.returncode, 1)
        # The line never acknowledged is not counted as one the Parvane has,
        # and the file the run did not come to is named.
        self.assertEqual(result.stderr.decode().splitlines()[0::2],
                         ["pvzade: %s:1: No Answer from Video Parvane (COM1, %s)" % (path, sim.link),
                          "pvzade: %s: not sent" % after])
        self.assertRegex(result.stderr.decode().splitlines()[1],
                         r"^pvzade: %s: 0 of 1 line acknowledged in \d+\.\d s$" % path)
        self.assertEqual(sim.received(), [list_line_hex("01001 10:00:00:00 080 04 ")])
        self.assertGreaterEqual(ended - sim_log_events(sim.log)[0][0], 1.5)

    def test_an_answer_later_than_the_wait_is_no_answer(self):
        # The ceiling by the simulator's clock: an ACK due 2.6 s after the line came
        # is no answer, however slowly a busy machine runs the program.
        sim = self.simulator("--ack-delay", "2600")
        path = self.file("LIST.PV", PV_LIST)
        result = self.run_pvzade("send", path, port=sim.link)
        self.assertEqual(result.returncode, 1)
        self.assertIn("pvzade: %s:1: No Answer from Video Parvane" % path, result.stderr.decode())
        self.assertEqual(sim.received(), [list_line_hex("01001 10:00:00:00 080 04 ")])

    def test_a_hang_up_mid_send_gives_status_1_and_the_line(self):
        sim = self.simulator("--hangup-after", "2")
        path = self.file("BIG.PV", on_disc(["01%03d 10:00:00:00 080 04 " % n for n in range(1, 6)]))
        result = self.run_pvzade("send", path, port=sim.link)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertRegex(result.stderr.decode(), r"pvzade: %s:3: .*\(COM1, %s\)" % (path, sim.link))

    def test_ctrl_c_stops_after_the_line_in_flight(self):
        sim = self.simulator("--ack-delay", "400")
        path = self.file("BIG.PV", on_disc(["01%03d 10:00:00:00 080 04 " % n for n in range(1, 21)]))
        env = dict(os.environ, PVZADE_COM1=sim.link)
        later = self.file("LATER.PV", PV_LIST)
        process = subprocess.Popen([PVZADE, "send", path, later], env=env, stderr=subprocess.PIPE)
        deadline = time.time() + 5
        while len(sim.received()) < 2 and time.time() < deadline:
            time.sleep(0.01)
        process.send_signal(signal.SIGINT)
        _, errors = process.communicate(timeout=5)
        self.assertEqual(process.returncode, 130)
        lines = sim.received()
        self.assertGreaterEqual(len(lines), 2)
        self.assertLess(len(lines), 20)
        self.assertEqual(errors.decode().splitlines()[-2:],
                         ["pvzade: %s: not sent" % later,
                          "pvzade: stopped by Ctrl-C: %d of %d lines acknowledged" % (len(lines), len(lines))])
        # The line in flight got its acknowledgement before the program ended.
        time.sleep(0.6)
        self.assertEqual(read_file(sim.log).count("TX 06"), len(lines))

    def test_fetch_targets_that_are_refused_or_replaced(self):
        listing = self.file("device.txt", on_disc(DEVICE_LIST))
        sim = self.simulator("--list", listing)
        outside = self.file("outside.txt", "keep me\r\n")
        at = lambda name: os.path.join(self.dir, name)
        os.mkdir(at("dir"))
        os.mkdir(at("box.pv"))
        os.mkfifo(at("pipe.pv"))
        os.symlink(outside, at("link.pv"))
        self.file("plain.pv", "old list\r\n")
        cases = [  # what, FILE, status, shown, what must stand there afterwards
            ("a folder", "dir", 4, "dir: names a folder", lambda: not os.path.exists(at("dir.pv"))),
            ("a trailing slash", "new/", 4, "new/: names a folder",
             lambda: not os.path.exists(at("new")) and not os.path.exists(at("new.pv"))),
            ("a folder named with its .pv", "box.pv", 4, "box.pv: names a folder",
             lambda: os.path.isdir(at("box.pv")) and os.listdir(at("box.pv")) == []),
            ("a folder at the name with .pv", "box", 4, "box.pv: is a folder, never replaced",
             lambda: os.path.isdir(at("box.pv")) and os.listdir(at("box.pv")) == []),
            ("a FIFO", "pipe.pv", 4, "pipe.pv: is a pipe (FIFO), never replaced",
             lambda: stat.S_ISFIFO(os.lstat(at("pipe.pv")).st_mode)),
            ("a link", "link.pv", 0, "link.pv: 3 lines stored",
             lambda: not os.path.islink(at("link.pv")) and read_file(outside) == "keep me\r\n"),
            ("a plain file", "plain.pv", 0, "plain.pv: 3 lines stored",
             lambda: read_file(at("plain.pv")).encode("latin-1") == on_disc(DEVICE_LIST)),
        ]
        if os.geteuid() == 0:  # only root makes a device node
            os.mknod(at("dev.pv"), stat.S_IFCHR | 0o600, os.makedev(1, 3))
            cases.append(("a device", "dev.pv", 4, "dev.pv: is a device, never replaced",
                          lambda: stat.S_ISCHR(os.lstat(at("dev.pv")).st_mode)))
        for what, name, status, shown, stands in cases:
            with self.subTest(what):
                result = self.run_pvzade("fetch", "--force", at(name), port=sim.link)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn("pvzade: %s/%s" % (self.dir, shown), result.stderr.decode())
                self.assertTrue(stands())
        self.assertEqual(sim.received(), ["B4 0D 0A"] * 2, "a refused fetch asks the Parvane nothing")

    def test_fetch_to_standard_output(self):
        listing = self.file("device.txt", on_disc(DEVICE_LIST))
        sim = self.simulator("--list", listing)
        before = sorted(os.listdir(self.dir))
        result = self.run_pvzade("fetch", "-", port=sim.link, cwd=self.dir)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, on_disc(DEVICE_LIST))
        self.assertRegex(result.stderr.decode(), r"^pvzade: standard output: 3 lines stored in \d+\.\d s\n$")
        self.assertEqual(sorted(os.listdir(self.dir)), before)

    def test_fetch_to_a_reader_that_went_away(self):
        listing = self.file("device.txt", on_disc(DEVICE_LIST))
        sim = self.simulator("--list", listing)
        reader, writer = os.pipe()
        os.close(reader)  # gone before the first line
        try:
            result = self.run_pvzade("fetch", "-", port=sim.link, stdout=writer)
        finally:
            os.close(writer)
        # Ended quietly, as a filter ends when its reader goes: 141, no message, no death by SIGPIPE.
        self.assertEqual((result.returncode, result.stderr), (141, b""))

    def test_fetch_gives_up_when_the_parvane_never_answers(self):
        peer = Peer(self.dir)  # takes the request and answers nothing
        self.addCleanup(peer.close)
        old = self.file("OLD.PV", "old list\r\n")
        for what, args in (("a new file", ["new.pv"]), ("--force on an old one", ["--force", old]),
                           ("standard output", ["-"])):
            with self.subTest(what):
                started = time.time()
                result = self.run_pvzade("fetch", "--timeout", "1", *args, port=peer.link, cwd=self.dir)
                took = time.time() - started
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn("No Answer from Video Parvane (COM1, %s): nothing came for 1 s" % peer.link,
                              result.stderr.decode())
                self.assertGreaterEqual(took, 1.0)
                self.assertLess(took, 10.0)  # a busy machine; without the limit it never ends
                self.assertEqual(result.stdout, b"")
        self.assertFalse(os.path.exists(os.path.join(self.dir, "new.pv")), "an empty file was left")
        self.assertEqual(read_file(old), "old list\r\n", "the old file went for a list that never came")

    def test_fetch_counts_what_a_full_disc_holds(self):
        listing = self.file("device.txt", on_disc(DEVICE_LIST))
        sim = self.simulator("--list", listing)
        target = os.path.join(self.dir, "full.pv")

        def small_disc():  # room for the first line and its CR LF, no more
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (30, 30))

        result = self.run_pvzade("fetch", target, port=sim.link, preexec_fn=small_disc)
        self.assertEqual(result.returncode, 4, result.stderr)
        self.assertIn("pvzade: %s:2: Disk Full" % target, result.stderr.decode())
        self.assertIn("pvzade: %s: 1 line stored in " % target, result.stderr.decode())
        self.assertEqual(read_file(target).encode("latin-1"), on_disc(DEVICE_LIST[:1]))

    def test_a_replacing_fetch_cut_short_keeps_the_old_file(self):
        def small_disc():  # room for the first line and its CR LF, no more
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (30, 30))

        listing = self.file("device.txt", on_disc(DEVICE_LIST))
        sim = self.simulator("--list", listing)
        peer = Peer(self.dir, upload=b"A\r\nB\r\nhalf")  # the list never ends
        self.addCleanup(peer.close)
        old_bytes = "old list\r\n" * 5
        cases = (
            ("a list that never ends", peer.link, None, 1, "A\r\nB\r\n"),
            ("a full disc", sim.link, small_disc, 4, on_disc(DEVICE_LIST[:1]).decode("latin-1")),
        )
        for what, port, preexec, status, kept in cases:
            with self.subTest(what):
                old = self.file("OLD.PV", old_bytes)
                result = self.run_pvzade("fetch", "--force", "--timeout", "1", old, port=port, preexec_fn=preexec)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertEqual(read_file(old), old_bytes)
                beside = os.path.join(self.dir, "OLD-cut.PV")
                self.assertIn("the old file is kept, the complete lines received are in OLD-cut.PV",
                              result.stderr.decode())
                self.assertEqual(read_file(beside), kept)
                os.remove(beside)
                self.assertEqual([n for n in os.listdir(self.dir) if n.endswith(".TMP")], [])

    def test_fetch_stops_at_its_bound_on_lines(self):
        peer = Peer(self.dir, upload=b"".join(b"L%d\r\n" % n for n in range(5)) + b"\x04")
        self.addCleanup(peer.close)
        target = os.path.join(self.dir, "bound.pv")
        for args, output in ((["--max-lines", "2", target], None), (["--max-lines", "2", "-"], subprocess.PIPE)):
            result = self.run_pvzade("fetch", *args, port=peer.link, stdout=output)
            self.assertEqual(result.returncode, 1, result.stderr)
            self.assertIn("stopped at 2 lines (--max-lines); the lines up to there are kept", result.stderr.decode())
        self.assertEqual(read_file(target), "L0\r\nL1\r\n")
        self.assertEqual(result.stdout, b"L0\r\nL1\r\n")

    def test_no_file_of_the_run_is_written_as_another(self):
        sim = self.simulator()
        first = self.file("A.EDL", EDL)
        second = self.file("B.EDL", EDL)
        listing = self.file("A.PV", "01001 10:00:00:00 080 04 \r\n")
        wire = os.path.join(self.dir, "wire.log")
        cases = (
            ("the wire log is the list sent", ["send", "--wire-log", listing, listing], listing),
            ("the send log is a file sent later", ["send", "--log", second, first, second], second),
            ("the wire log is the fetch target", ["fetch", "--force", "--wire-log", listing, listing], listing),
            # The wire log is written as asked; no send log goes into it.
            ("the send log is the wire log", ["send", "--wire-log", wire, "--log", wire, first], None),
        )
        for what, args, untouched in cases:
            with self.subTest(what):
                before = read_file(untouched) if untouched else None
                result = self.run_pvzade(*args, port=sim.link)
                self.assertNotEqual(result.returncode, 0, result.stderr)
                self.assertIn("File already open", result.stderr.decode())
                if untouched:
                    self.assertEqual(read_file(untouched), before)
        self.assertEqual(sim.received(), [], "nothing went to the Parvane")
        # The send log is replaced by design: test.tmp as a hard link to the
        # EDL sent gets a new file of its own, and the send goes on.
        os.link(first, os.path.join(self.dir, "test.tmp"))
        result = self.run_pvzade("send", first, port=sim.link)
        self.assertIn("3 of 3 lines acknowledged", result.stderr.decode())
        self.assertEqual(read_file(first), EDL)
        self.assertNotEqual(os.stat(first).st_ino, os.stat(os.path.join(self.dir, "test.tmp")).st_ino)

    def test_a_second_ctrl_c_mid_send_still_gives_the_line_back(self):
        # The first Ctrl-C stops after the line in flight; one that comes
        # before that line is answered ends the program at once, by the
        # signal, and still the lock goes and the line has its old mode.
        import termios
        locks = os.path.join(self.dir, "locks")
        os.mkdir(locks)
        sim = self.simulator("--ack-delay", "2000")
        listing = self.file("LONG.PV", "".join("01%03d 10:00:00:00 080 04 \r\n" % n for n in range(1, 40)))
        line = os.open(sim.link, os.O_RDWR | os.O_NOCTTY)
        before = termios.tcgetattr(line)
        os.close(line)
        env = dict(os.environ, PVZADE_COM1=sim.link, PVZADE_LOCK_DIR=locks, LC_ALL="C.UTF-8")
        process = subprocess.Popen([PVZADE, "send", listing], env=env, stderr=subprocess.PIPE)
        self.addCleanup(lambda: process.poll() is None and process.kill())
        deadline = time.monotonic() + 10
        while not any(what.startswith("list line") or "B1" in hexes for _, way, hexes, what in
                      sim_log_events(sim.log) if way == "RX") and time.monotonic() < deadline:
            time.sleep(0.02)
        self.assertTrue(os.listdir(locks), "the lock is taken while the send runs")
        process.send_signal(signal.SIGINT)
        # The first one taken before the second comes (two pending are one).
        while time.monotonic() < deadline:
            with open("/proc/%d/status" % process.pid) as status:
                pending = [int(l.split()[1], 16) for l in status if l.startswith(("SigPnd:", "ShdPnd:"))]
            if not any(mask & (1 << (signal.SIGINT - 1)) for mask in pending):
                break
        process.send_signal(signal.SIGINT)
        process.wait(timeout=10)
        errors = process.stderr.read()
        process.stderr.close()
        self.assertEqual(process.returncode, -signal.SIGINT, errors)
        self.assertEqual(os.listdir(locks), [], "the lock file went")
        line = os.open(sim.link, os.O_RDWR | os.O_NOCTTY)
        self.assertEqual(termios.tcgetattr(line), before, "the line has its old mode")
        os.close(line)

    def test_the_send_log_goes_where_it_can_be_written(self):
        sim = self.simulator()
        edl = self.file("CUTS.EDL", EDL.replace("003  AX       V     C        01:00:20:00 01:00:25:00\r\n", ""))
        os.mkdir(os.path.join(self.dir, "test.tmp"))  # stands where the send log goes
        result = self.run_pvzade("send", edl, port=sim.link)
        self.assertEqual(result.returncode, 4, result.stderr)
        self.assertIn("pvzade: %s: cannot write the send log test.tmp in %s: it is no plain file; "
                      "--log names another place" % (edl, self.dir), result.stderr.decode())
        self.assertEqual(sim.received(), [], "a line went out without its log")

        log = os.path.join(self.dir, "logs", "cuts.log")
        os.mkdir(os.path.dirname(log))
        result = self.run_pvzade("send", "--log", log, edl, port=sim.link)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(read_file(log), "01001 10:00:00:00 080 04 \r\n01002 10:00:05:00 080 04 \r\n")
        self.assertEqual(os.listdir(os.path.join(self.dir, "test.tmp")), [])

        if os.geteuid() != 0:  # root writes into any folder
            locked = os.path.join(self.dir, "locked")
            os.mkdir(locked)
            inside = self.file(os.path.join("locked", "CUTS.EDL"), read_file(edl))
            os.chmod(locked, 0o555)
            self.addCleanup(os.chmod, locked, 0o755)
            result = self.run_pvzade("send", inside, port=sim.link)
            self.assertEqual(result.returncode, 4, result.stderr)
            self.assertIn("cannot write the send log test.tmp in %s: Permission denied; --log names another place"
                          % locked, result.stderr.decode())

    def test_statuses_of_usage_and_of_a_port_that_is_not_there(self):
        path = self.file("LIST.PV", PV_LIST)
        missing = os.path.join(self.dir, "no-such-port")
        for args, status, shown in (
                (["send", path], 3, "pvzade: COM1, %s (set by PVZADE_COM1): no such device" % missing),
                (["send", "--port", missing, path], 3, "pvzade: %s: no such device" % missing),
                (["key", "space"], 3, "pvzade: COM1, "),
                (["fetch", os.path.join(self.dir, "new")], 3, "pvzade: COM1, "),
                (["send"], 2, "pvzade: send: FILE is required\npvzade: see pvzade send --help\n"),
                (["send", "--as", "pdf", path], 2, "--as"),
                (["key", "bogus"], 2, "pvzade: key: unknown command name 'bogus'"),
                (["fetch", "a", "b"], 2, "pvzade: fetch: The following argument was not expected: b"),
                (["fetch", ""], 2, "pvzade: fetch: FILE is empty"),
                (["fetch", "--timeout", "0", "x"], 2, "pvzade: fetch: --timeout: SECONDS is a number above 0"),
                (["check", os.path.join(self.dir, "gone.pv")], 4, "File not found"),
                (["check", os.path.join(self.dir, "no-folder", "x.pv")], 4, "Path not found")):
            result = self.run_pvzade(*args, port=missing)
            self.assertEqual(result.returncode, status, (args, result.stderr))
            self.assertIn(shown, result.stderr.decode(), args)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "new.pv")))
        # Each --help tells only what applies to its command.
        for command, has, lacks in (("send", ["--tempo", "--log", "130 stopped", "--port"], ["--timeout"]),
                                    ("fetch", ["--timeout", "--force", "4 FILE"], ["--tempo"]),
                                    ("key", ["3 the port", "--port"], ["4 ", "--tempo", "130"]),
                                    ("check", ["--tempo", "4 a file"], ["3 the port", "--port"])):
            result = self.run_pvzade(command, "--help")
            self.assertEqual(result.returncode, 0)
            shown = result.stdout.decode()
            for text in has:
                self.assertIn(text, shown, command)
            for text in lacks:
                self.assertNotIn(text, shown, command)

    def test_convert_writes_an_edl_whose_send_is_the_send_of_its_list(self):
        fixtures = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "timeline")
        for timeline in ("features_24.otio", "features_2997df.xml", "features_25.fcpxml"):
            sim = Simulator(tempfile.mkdtemp(dir=self.dir))  # a log of its own
            self.addCleanup(sim.close)
            edl, pv = os.path.join(self.dir, "reel.edl"), os.path.join(self.dir, "reel.pv")
            for out in (edl, pv):
                result = self.run_pvzade("convert", "--tempo", "120", os.path.join(fixtures, timeline), out)
                self.assertEqual(result.returncode, 0, timeline)
                # One line of what was written, and no warning: the fixtures are clean.
                said = result.stderr.decode().splitlines()
                self.assertEqual(len(said), 1, said)
                self.assertRegex(said[0], r"^pvzade: .*: \d+ events written to " + re.escape(out))
                quiet = self.run_pvzade("convert", "-q", "--force", os.path.join(fixtures, timeline), out)
                self.assertEqual((quiet.returncode, quiet.stderr), (0, b""), timeline)
                result = self.run_pvzade("convert", "--force", "--tempo", "120", os.path.join(fixtures, timeline), out)
            listed = read_file(pv).split("\r\n")[:-1]
            result = self.run_pvzade("check", "--tempo", "120", edl)
            self.assertEqual((result.returncode, result.stdout.decode("latin-1").splitlines()), (0, listed), timeline)
            # The timeline itself checks as its EDL does.
            result = self.run_pvzade("check", "--tempo", "120", os.path.join(fixtures, timeline))
            self.assertEqual((result.returncode, result.stdout.decode("latin-1").splitlines()), (0, listed), timeline)
            # On the wire: the EDL's send is the list's send, line for line,
            # and so is the send of the timeline itself.
            result = self.run_pvzade("send", "--tempo", "120", edl, port=sim.link)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(sim.received(), [list_line_hex(line) for line in listed], timeline)
            # (a copy, so that its send log goes beside it here, not into the tree)
            copy = os.path.join(self.dir, timeline)
            shutil.copyfile(os.path.join(fixtures, timeline), copy)
            result = self.run_pvzade("send", "--tempo", "120", copy, port=sim.link)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(sim.received(), [list_line_hex(line) for line in listed] * 2, timeline)
            os.remove(copy)
            # An existing OUT is kept without --force and replaced with it.
            result = self.run_pvzade("convert", os.path.join(fixtures, timeline), edl)
            self.assertEqual(result.returncode, 4)
            self.assertIn(b"--force replaces it", result.stderr)
            self.assertEqual(self.run_pvzade("convert", "--force", os.path.join(fixtures, timeline), edl).returncode, 0)
            for out in (edl, pv, os.path.join(self.dir, "test.tmp")):
                os.remove(out)

    def test_a_timeline_that_cannot_be_read_sends_nothing(self):
        sim = self.simulator()
        fixtures = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "timeline")
        broken = self.file("broken.otio", b'{"OTIO_SCHEMA": "Timeline.1", "tracks": ')
        for args, status, shown in (
                (["send", broken], 1, "broken.otio"),
                (["send", "--track", "7", os.path.join(fixtures, "features_24.otio")], 1, "no video track 7"),
                (["send", os.path.join(self.dir, "gone.fcpxml")], 4, "gone.fcpxml"),
                (["send", "--as", "otio", "-"], 2, "not from - (standard input)"),
                (["check", "--as", "xmeml", "-"], 2, "not from - (standard input)")):
            result = self.run_pvzade(*args, port=sim.link)
            self.assertEqual(result.returncode, status, (args, result.stderr))
            self.assertIn(shown, result.stderr.decode(), args)
        self.assertEqual(sim.received(), [])
        self.assertFalse(os.path.exists(os.path.join(self.dir, "test.tmp")))


if __name__ == "__main__":
    unittest.main()
