"""Outside input that is out to hurt, in a real terminal against parvane-sim: a file
without line ends, a list line holding every byte, and a line that is not there."""

import os
import time
import unittest

from harness import (Session, confirm_settings, enter_episode, enter_episode_without_port, leave_program,
                     list_line_hex, peak_memory_kb, start_download, upload_into, wait_out_no_answer)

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

    def test_a_big_file_without_line_ends_is_left_with_one_message_and_little_memory(self):
        # 64 MB after one good line: read whole, it took memory by the hundred MB.
        big = (FIRST + "\r\n").encode("latin-1") + b"A" * (64 << 20)
        s = self.session({"BIG.PV": big})
        enter_episode(s)
        pid = s.program_pid()
        before = peak_memory_kb(pid)
        start_download(s, "F3", "BIG.PV", asked=False)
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
        start_download(s, "F3", "ROUND.PV", asked=False)
        s.wait_for(r"Hit any key", row=25)
        sent = [list_line_hex(every_byte.decode("latin-1")), list_line_hex(FIRST)]
        self.assertEqual(s.received_hex(), sent)
        s.keys("Enter")
        s.wait_for(r"Select Function", row=23)

        s.keys("S-F3")
        upload_into(s, "back")
        self.assertEqual(self.episode_file(s, "back.pv"), every_byte + b"\r\n" + FIRST.encode("latin-1") + b"\r\n")
        s.keys("Enter")
        s.wait_for(r"Select Function", row=23)

        # And what the upload wrote goes out once more exactly as it came.
        start_download(s, "F3", "BACK.PV", asked=False)
        s.wait_for(r"Hit any key", row=25)
        self.assertEqual(s.received_hex()[3:], sent)

    def test_without_a_port_a_download_shows_the_failure_then_no_answer_without_burning_a_core(self):
        s = self.session({"CUTS.EDL": "001  AX  V  C  01:00:00:00 01:00:05:00 10:00:00:00 10:00:05:00\r\n"},
                         simulator=False)
        s.wait_for(r"Hit any Key", row=25)
        s.keys("Enter")
        enter_episode_without_port(s)

        start_download(s, "F2", "CUTS.EDL")
        confirm_settings(s)
        s.wait_for(r"Bad file name \.\.\. Hit any Key", row=25)
        self.assertLess(wait_out_no_answer(s), 0.5, "the wait must block, not poll a dead line")
        self.assertEqual(self.episode_file(s, "test.tmp"), ("01001 10:00:00:00 080 04 \r\n").encode("latin-1"))
        s.keys("Enter")
        s.wait_for(r"Select Function", row=23)
        self.assertEqual(leave_program(s), 0)


if __name__ == "__main__":
    unittest.main()
