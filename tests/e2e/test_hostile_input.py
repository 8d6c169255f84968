"""Outside input that is out to hurt, in a real terminal against parvane-sim: a file
without line ends, a list line holding every byte, and a line that is not there."""

import os
import time
import unittest

from harness import Session, cpu_seconds, enter_episode, leave_program, list_line_hex, peak_memory_kb

EPISODE = os.path.join("PV", "SHOW", "EP1")
FIRST = "01001 10:00:00:00 080 04 "


class HostileInput(unittest.TestCase):
    def session(self, files, **options):
        contents = {os.path.join(EPISODE, name): data for name, data in files.items()}
        s = Session(folders=[EPISODE], files=contents, **options)
        self.addCleanup(s.close)
        return s

    def episode_file(self, s, name):
        with open(os.path.join(s.root, EPISODE, name), "rb") as f:
            return f.read()

    def download_list(self, s, name):
        s.keys("F3")
        s.wait_for(r"Select file name", row=25)
        s.choose(name)

    def test_a_big_file_without_line_ends_is_left_with_one_message_and_little_memory(self):
        # 64 MB after one good line: read whole, it took memory by the hundred MB.
        big = (FIRST + "\r\n").encode("latin-1") + b"A" * (64 << 20)
        s = self.session({"BIG.PV": big})
        enter_episode(s)
        pid = s.program_pid()
        before = peak_memory_kb(pid)
        self.download_list(s, "BIG.PV")
        s.wait_for(r"Out of String Space \.\.\. Hit any Key", row=25, timeout=10)
        growth_mb = (peak_memory_kb(pid) - before) / 1024
        self.assertLess(growth_mb, 4, "the program's peak memory grew by %.1f MB" % growth_mb)
        s.keys("Enter")
        s.wait_for(r"Select Function", row=23)
        time.sleep(0.3)
        self.assertEqual(s.received_hex(), [list_line_hex(FIRST)])
        self.assertEqual(leave_program(s), 0)

    def test_a_list_line_of_every_byte_goes_out_and_comes_back_unchanged(self):
        every_byte = bytes(value for value in range(256) if value not in (10, 13))
        # A final Ctrl-Z is the DOS end mark and no line; the ones inside are data.
        listing = every_byte + b"\r\n" + FIRST.encode("latin-1") + b"\r\n\x1a"
        s = self.session({"ROUND.PV": listing})
        enter_episode(s)
        self.download_list(s, "ROUND.PV")
        s.wait_for(r"Hit any key", row=25)
        sent = [list_line_hex(every_byte.decode("latin-1")), list_line_hex(FIRST)]
        self.assertEqual(s.received_hex(), sent)
        s.keys("Enter")
        s.wait_for(r"Select Function", row=23)

        s.keys("S-F3")
        s.wait_for(r"Enter File Name:-", row=25)
        s.keys("M-c")
        s.type("back")
        s.keys("Enter")
        s.wait_for(r"Hit any Key", row=25)
        self.assertEqual(self.episode_file(s, "back.pv"), every_byte + b"\r\n" + FIRST.encode("latin-1") + b"\r\n")
        s.keys("Enter")
        s.wait_for(r"Select Function", row=23)

        # And what the upload wrote goes out once more exactly as it came.
        self.download_list(s, "BACK.PV")
        s.wait_for(r"Hit any key", row=25)
        self.assertEqual(s.received_hex()[3:], sent)

    def test_without_a_port_a_download_shows_the_failure_then_no_answer_without_burning_a_core(self):
        s = self.session({"CUTS.EDL": "001  AX  V  C  01:00:00:00 01:00:05:00 10:00:00:00 10:00:05:00\r\n"},
                         simulator=False)
        s.wait_for(r"Hit any Key", row=25)
        s.keys("Enter")
        s.wait_for(r"Select Project Directory", row=25)
        s.keys("Down", "Enter")
        s.wait_for(r"Select Episode Directory", row=25)
        s.keys("Home", "Down", "Down", "Enter")
        s.wait_for(r"Device not available \.\.\. Hit any Key", row=25)
        s.keys("Enter")
        s.wait_for(r"Select Function", row=23)

        s.keys("F2")
        s.wait_for(r"Get current file from Parvane Y/n\?", row=25)
        s.keys("n")
        s.wait_for(r"Select file name", row=25)
        s.choose("CUTS.EDL")
        for prompt in ("Enter Group=", "Enter Tempo BPM=", "Enter Beat Count BT="):
            s.wait_for(prompt, row=25)
            s.keys("Enter")
        s.wait_for(r"Bad file name \.\.\. Hit any Key", row=25)
        pid = s.program_pid()
        cpu_before = cpu_seconds(pid)
        s.keys("Enter")
        s.wait_for(r"No Answer from Video Parvane", row=25)
        self.assertLess(cpu_seconds(pid) - cpu_before, 0.5, "the wait must block, not poll a dead line")
        self.assertEqual(self.episode_file(s, "test.tmp"), ("01001 10:00:00:00 080 04 \r\n").encode("latin-1"))
        s.keys("Enter")
        s.wait_for(r"Select Function", row=23)
        self.assertEqual(leave_program(s), 0)


if __name__ == "__main__":
    unittest.main()
