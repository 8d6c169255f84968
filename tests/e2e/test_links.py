"""Links that stand where the program writes, in a real terminal: the send log,
the upload file and a copy to the floppy drive never write through one, and the
shell the program starts is left with the word the screen names, EXIT."""

import os
import shutil
import tempfile
import unittest

from harness import (Session, confirm_settings, enter_episode, read_file, run_from_f5, start_download, wait_until,
                     write_file)

EPISODE = os.path.join("PV", "SHOW", "EP1")
EDL = ("TITLE: SHOW EP1\r\n"
       "001  AX       V     C        01:00:00:00 01:00:05:00 10:00:00:00 10:00:05:00\r\n")
KEEP = "the user's own file, elsewhere\r\n"


class Links(unittest.TestCase):
    def start(self, **options):
        s = Session(folders=[EPISODE], **options)
        self.addCleanup(s.close)
        self.episode = os.path.join(s.root, EPISODE)
        self.elsewhere = os.path.join(s.dir, "elsewhere")
        write_file(os.path.join(self.elsewhere, "keep.txt"), KEEP)
        return s

    def link(self, at, target):
        os.symlink(os.path.join(self.elsewhere, target), at)

    def untouched(self):
        self.assertEqual(read_file(os.path.join(self.elsewhere, "keep.txt")), KEEP)
        self.assertEqual(sorted(os.listdir(self.elsewhere)), ["keep.txt"])

    def test_the_send_log_is_never_written_through_a_link(self):
        s = self.start(files={os.path.join(EPISODE, "CUTS.EDL"): EDL})
        self.link(os.path.join(self.episode, "test.tmp"), "keep.txt")
        enter_episode(s)
        start_download(s, "F2", "CUTS.EDL")
        confirm_settings(s)
        s.wait_for(r"Path/File access error", row=25)
        self.untouched()
        self.assertTrue(os.path.islink(os.path.join(self.episode, "test.tmp")))
        self.assertEqual(s.received_hex(), [])  # no line goes out without its log
        s.keys("Enter")
        s.wait_for(r"Select Function", row=23)

    def test_an_upload_onto_a_dangling_link_asks_and_replaces_the_link_alone(self):
        s = self.start()
        self.link(os.path.join(self.episode, "OUT.PV"), "made.txt")
        enter_episode(s)
        for answer in ("n", "y"):
            s.keys("S-F3")
            s.wait_for(r"Enter File Name:-", row=25)
            s.keys("M-c")
            s.type("OUT.PV")
            s.keys("Enter")
            s.wait_for(r"File Exists delete N/y\?", row=25)
            s.keys(answer)
            if answer == "n":
                s.wait_for(r"Select Function", row=23)
                self.assertTrue(os.path.islink(os.path.join(self.episode, "OUT.PV")))
        s.wait_for(r"Hit any Key", row=25)
        path = os.path.join(self.episode, "OUT.PV")
        self.assertFalse(os.path.islink(path))
        self.assertTrue(os.path.isfile(path))
        self.untouched()  # nothing made where the link pointed
        s.keys("Enter")
        s.wait_for(r"Select Function", row=23)

    def test_a_copy_to_the_floppy_never_writes_through_a_link_there(self):
        s = self.start(files={os.path.join(EPISODE, "CUT.PV"): "from the episode\r\n"},
                       drives={"A": "floppy-a"})
        self.link(os.path.join(s.drive_folder("A"), "CUT.PV"), "keep.txt")
        enter_episode(s)
        s.keys("S-F6")
        s.wait_for(r"Select file name", row=25)
        s.choose("CUT.PV")
        s.wait_for(r"Access denied", row=25)
        self.untouched()
        self.assertTrue(os.path.islink(os.path.join(s.drive_folder("A"), "CUT.PV")))
        s.keys("Enter")
        s.wait_for(r"Select Function", row=23)

    def test_exit_leaves_the_shell_of_f5(self):
        for shell in ("/bin/sh", "/bin/bash"):
            if not os.access(shell, os.X_OK):
                continue
            with self.subTest(shell=shell):
                temporary = tempfile.mkdtemp(prefix="pvzade-e2e-tmp-")
                self.addCleanup(shutil.rmtree, temporary, True)
                s = self.start(env={"SHELL": shell, "COMSPEC": "", "PS1": "$ ", "TMPDIR": temporary})
                enter_episode(s)
                run_from_f5(s)
                s.wait_for(r"Use DOS command EXIT to return to this program", row=1)
                s.wait_for(r"[$#]", row=3)  # bash may take its prompt from the system's start-up file
                s.type("EXIT")
                s.keys("Enter")
                s.wait_for(r"Select Function", row=23)
                self.assertNotIn("not found", "\n".join(s.screen()))
                wait_until(lambda: not os.listdir(temporary), what="the shell's start-up file gone")


if __name__ == "__main__":
    unittest.main()
