"""The transfers in a real terminal against parvane-sim: EDL, list and timecode-text
downloads, the upload into a ".pv" file, Del-All, Select Standard, and what the
operator sees when the Parvane does not answer or goes away."""

import os
import shutil
import tempfile
import time
import unittest

from harness import (Session, confirm_settings, enter_episode, leave_program, list_line_hex, standard_list,
                     start_download, upload_into, wait_for_message, wait_out_no_answer, wire_hex)

EPISODE = os.path.join("PV", "SHOW", "EP1")

# Titles, a blank line, a comment, an "AF:" note and a line that starts with a
# blank are shown only; the dissolve carries a duration field before its timecodes.
EDL = ("TITLE: SHOW EP1\r\n"
       "FCM: NON-DROP FRAME\r\n"
       "\r\n"
       "001  AX       V     C        01:00:00:00 01:00:05:00 10:00:00:00 10:00:05:00\r\n"
       "* FROM CLIP NAME: A.MOV\r\n"
       "002  BL       V     D    030 01:00:10:00 01:00:12:00 10:00:05:00 10:00:07:00\r\n"
       "AF: 1 note\r\n"
       " 09  AX       V     C        01:00:00:00 01:00:05:00 11:00:00:00 11:00:05:00\r\n"
       "003  AX       V     C        01:00:20:00 01:00:25:00 10:00:07:00 10:00:12:00\r\n")

# Empty lines in the middle and at the end; lines with blanks at either end and
# a CP437 letter, which must all go out as they stand.
PV_LIST = ("01001 10:00:00:00 080 04 \r\n"
           "\r\n"
           "  01002 10:00:04:00 080 04 \r\n"
           "01003 SC\x82NE\r\n"
           "\r\n")
PV_SENT = ["01001 10:00:00:00 080 04 ", "  01002 10:00:04:00 080 04 ", "01003 SC\x82NE"]

TIMECODES = "Show timings\r\n10:00:00:00\r\n12:05\r\n3:10\r\n"

# What the simulated Parvane holds before an upload.
DEVICE_LIST = ["01001 09:59:50:00 080 04 ", "01002 10:00:01:00 100 02 ", "END \x82"]


def on_disc(lines):
    return "".join(line + "\r\n" for line in lines).encode("latin-1")


class Transfers(unittest.TestCase):
    def start(self, sim_args=(), device_list=None, files=None):
        if device_list is not None:
            folder = tempfile.mkdtemp(prefix="pvzade-list-")
            self.addCleanup(shutil.rmtree, folder, True)
            path = os.path.join(folder, "list.txt")
            with open(path, "wb") as out:
                out.write(on_disc(device_list))
            sim_args = (*sim_args, "--list", path)
        contents = {os.path.join(EPISODE, name): text for name, text in (files or {}).items()}
        session = Session(folders=[EPISODE], files=contents, sim_args=sim_args)
        self.addCleanup(session.close)
        enter_episode(session)
        return session

    def episode_file(self, session, name):
        with open(os.path.join(session.root, EPISODE, name), "rb") as f:
            return f.read()

    def test_edl_download_then_timecode_text_with_the_settings_kept(self):
        s = self.start(files={"CUTS.EDL": EDL, "TIMES.TXT": TIMECODES})
        start_download(s, "F2", "CUTS.EDL")
        confirm_settings(s, "080", new_tempo="120")
        s.wait_for(r"Hit any Key", row=25)
        events = ["01001 10:00:00:00 120 04 ", "01002 10:00:05:00 120 04 ", "01003 10:00:07:00 120 04 "]
        self.assertEqual(s.received_hex(), [list_line_hex(line) for line in events])
        self.assertEqual(self.episode_file(s, "test.tmp"), on_disc(events))
        # Every line of the file scrolled past, comments included.
        self.assertIn("* FROM CLIP NAME: A.MOV", "\n".join(s.screen()))
        s.keys("Enter")
        s.wait_for(r"Select Function", row=23)

        # "o" is F4: the tempo typed for the EDL is offered and used again.
        start_download(s, "o", "TIMES.TXT")
        confirm_settings(s, "120")
        s.wait_for(r"Hit any key", row=25)
        timecodes = ["01001 10:00:00:00 120 04 ", "01002 10:00:12:05 120 04 ", "01003 10:00:13:10 120 04 "]
        self.assertEqual(s.received_hex()[3:], [list_line_hex(line) for line in timecodes])
        # The send log belongs to the EDL download alone.
        self.assertEqual(self.episode_file(s, "test.tmp"), on_disc(events))

    def test_list_download_sends_lines_unchanged_and_skips_empty_ones(self):
        s = self.start(files={"LIST.PV": PV_LIST})
        start_download(s, "F3", "LIST.PV", asked=False)
        s.wait_for(r"Hit any key", row=25)
        self.assertEqual(s.received_hex(), [list_line_hex(line) for line in PV_SENT])

    def test_upload_into_a_pv_file_and_the_existing_file_question(self):
        s = self.start(device_list=DEVICE_LIST)
        s.keys("S-F3")
        upload_into(s, "up1")
        self.assertEqual(s.received_hex(), ["B4 0D 0A"])
        self.assertEqual(self.episode_file(s, "up1.pv"), on_disc(DEVICE_LIST))
        self.assertIn("01002 10:00:01:00 100 02", "\n".join(s.screen()))
        s.keys("Enter")
        s.wait_for(r"Select Function", row=23)

        # "g" is Shift-F3; the field offers the name just used.
        s.keys("g")
        s.wait_for(r"Enter File Name:- up1\.pv", row=25)
        s.keys("Enter")
        s.wait_for(r"File Exists delete N/y\?", row=25)
        s.keys("n")
        s.wait_for(r"Select Function", row=23)
        time.sleep(0.3)
        self.assertEqual(s.received_hex(), ["B4 0D 0A"])

        s.keys("S-F3")
        s.wait_for(r"Enter File Name:- up1\.pv", row=25)
        s.keys("Enter")
        s.wait_for(r"File Exists delete N/y\?", row=25)
        s.keys("y")
        s.wait_for(r"Hit any Key", row=25)
        self.assertEqual(s.received_hex(), ["B4 0D 0A", "B4 0D 0A"])
        self.assertEqual(self.episode_file(s, "up1.pv"), on_disc(DEVICE_LIST))

    def test_edl_download_after_the_upload(self):
        s = self.start(device_list=DEVICE_LIST, files={"CUTS.EDL": EDL})
        s.keys("F2")
        s.wait_for(r"Get current file from Parvane Y/n\?", row=25)
        s.keys("y")
        upload_into(s, "got")
        self.assertEqual(self.episode_file(s, "got.pv"), on_disc(DEVICE_LIST))
        s.keys("Enter")
        s.wait_for(r"Select file name", row=25)
        s.choose("CUTS.EDL")
        confirm_settings(s, "080")
        s.wait_for(r"Hit any Key", row=25)
        events = ["01001 10:00:00:00 080 04 ", "01002 10:00:05:00 080 04 ", "01003 10:00:07:00 080 04 "]
        self.assertEqual(s.received_hex(), ["B4 0D 0A"] + [list_line_hex(line) for line in events])

    def test_delete_all_after_the_optional_upload(self):
        s = self.start(device_list=DEVICE_LIST)
        s.keys("F7")
        s.wait_for(r"Get current list from Parvane before DELETE Y/n\?", row=25)
        s.keys("y")
        upload_into(s, "keep")
        s.keys("Enter")
        self.assertEqual(wait_for_message(s, 2), ["B4 0D 0A", wire_hex(b"\xc2\r\n")])
        self.assertEqual(self.episode_file(s, "keep.pv"), on_disc(DEVICE_LIST))

        # The Parvane's list is empty now: an upload writes nothing.
        s.wait_for(r"Select Function", row=23)
        s.keys("S-F3")
        upload_into(s, "after")
        self.assertEqual(self.episode_file(s, "after.pv"), b"")
        s.keys("Enter")

        s.wait_for(r"Select Function", row=23)
        s.keys("F7")
        s.wait_for(r"before DELETE Y/n\?", row=25)
        s.keys("n")
        self.assertEqual(wait_for_message(s, 4)[3:], ["C2 0D 0A"])
        s.wait_for(r"Select Function", row=23)
        s.keys("F7")
        s.wait_for(r"before DELETE Y/n\?", row=25)
        s.keys("Escape")
        s.wait_for(r"Select Function", row=23)
        time.sleep(0.3)
        self.assertEqual(len(s.received_hex()), 4)

    def test_select_standard_sends_the_highlighted_entry_and_reopens_on_it(self):
        s = self.start()
        s.keys("S-F9")
        s.wait_for(r"Select Standard", row=25)
        self.assertEqual(standard_list(s), ([" 25 ", " 30 ", " 24 ", "Drop"], 0))
        s.keys("Down", "Down", "Enter")
        self.assertEqual(wait_for_message(s, 1), ["B5 20 32 0D 0A"])

        s.wait_for(r"Select Function", row=23)
        s.keys("S-F9")
        s.wait_for(r"Select Standard", row=25)
        self.assertEqual(standard_list(s)[1], 2)
        s.keys("Escape")  # leaving with Esc still sends the highlighted one
        self.assertEqual(wait_for_message(s, 2)[1:], ["B5 20 32 0D 0A"])

        s.wait_for(r"Select Function", row=23)
        s.keys("S-F9")
        s.wait_for(r"Select Standard", row=25)
        s.keys("Down", "Escape")
        self.assertEqual(wait_for_message(s, 3)[2:], ["B5 20 33 0D 0A"])

    def test_no_answer_ends_the_download_after_about_two_seconds(self):
        # The wait runs from 1.5 to 2.5 s after the line went out. Its start is the
        # simulator's own time of the line (a moment after the program wrote it); its
        # end is bounded from above by the moment a look at the pane found the message,
        # which a busy machine only makes later: a sound test of the floor, never of
        # the ceiling (the next test).
        s = self.start(sim_args=["--no-ack"], files={"LIST.PV": PV_LIST})
        start_download(s, "F3", "LIST.PV", asked=False)
        deadline = time.monotonic() + 10
        while "No Answer from Video Parvane" not in s.row(25) and time.monotonic() < deadline:
            time.sleep(0.005)
        seen = time.monotonic()
        self.assertIn("No Answer from Video Parvane", s.row(25))
        [(line_at, direction, line, _)] = s.sim_events()
        self.assertEqual((direction, line), ("RX", list_line_hex(PV_SENT[0])))
        self.assertGreaterEqual(seen - line_at, 1.5)
        s.keys("Enter")
        s.wait_for(r"Select Function", row=23)
        time.sleep(0.3)
        self.assertEqual(s.received_hex(), [list_line_hex(PV_SENT[0])])

    def test_an_answer_later_than_the_wait_is_no_answer(self):
        # The ceiling by the simulator's clock alone: an ACK written 2.6 s after the
        # line arrived comes after the wait, however late the program looks at it.
        s = self.start(sim_args=["--ack-delay", "2600"], files={"LIST.PV": PV_LIST})
        start_download(s, "F3", "LIST.PV", asked=False)
        s.wait_for(r"No Answer from Video Parvane", row=25, timeout=10)
        deadline = time.monotonic() + 5
        while len(s.sim_events()) < 2 and time.monotonic() < deadline:
            time.sleep(0.05)
        (line_at, _, line, _), (ack_at, direction, ack, _) = s.sim_events()
        self.assertEqual((line, direction, ack), (list_line_hex(PV_SENT[0]), "TX", "06"))
        self.assertGreaterEqual(ack_at - line_at, 2.6)
        s.keys("Enter")
        s.wait_for(r"Select Function", row=23)
        time.sleep(0.3)
        self.assertEqual(s.received_hex(), [list_line_hex(PV_SENT[0])], "the late ACK sent nothing more")

    def test_a_parvane_that_hangs_up_gives_one_message_then_no_answer_and_the_loop_goes_on(self):
        s = self.start(sim_args=["--hangup-after", "1"], files={"LIST.PV": PV_LIST})
        start_download(s, "F3", "LIST.PV", asked=False)
        s.wait_for(r"Device I/O Error", row=25)
        # The wait for the line's answer runs out on the dead line without spinning.
        self.assertLess(wait_out_no_answer(s), 0.5)
        s.keys("Enter")
        s.wait_for(r"Select Function", row=23)
        time.sleep(0.5)
        self.assertNotIn("Error", s.row(25))
        self.assertEqual(s.received_hex(), [list_line_hex(line) for line in PV_SENT[:2]])

        s.keys("+")
        s.wait_for(r"Device I/O Error", row=25)
        s.keys("Enter")
        s.wait_for(r"Select Function", row=23)
        self.assertEqual(leave_program(s), 0)


if __name__ == "__main__":
    unittest.main()
