"""Start-up as a new user meets it: the title box cell for cell, the kit and \\PV made on the
first run, projects and episodes made through " Mk New Dir", the template copy, every way back
to the title box, the way out to the shell, and a serial port that is not there."""

import os
import tempfile
import unittest

from harness import Session, enter_episode_without_port, read_file

KIT = ["Fmt.bat", "Fmt720.bat", "dos.hlp", "ed", "ed.bat", "edit", "list", "template.pv", "vedoze.hlp"]
KEY_ROW = "[ F1 ]  [ F2 ]  [ F3 ]  [ F4 ]  [ F5 ]  [ F6 ]  [ F7 ]  [ F8 ]   [ F9 ]  [ F10 ]"
PROMPT_LEGEND = " HELP" + " " * 59 + "CONTINUE   EXIT "
HIT_ANY_KEY_ROW = PROMPT_LEGEND[:33] + " Hit any Key " + PROMPT_LEGEND[46:]

# Blue (44) by default, black (40) with BW; white (37) letters; bars in reverse.
BLUE, BLACK, GREY, WHITE = 44, 40, 47, 37


def title_box_rows(information):
    """Rows 8 to 14 of the title box with the default texts and the given information line."""
    inner = {9: "DU Dozorevadir", 10: "PV Zade", 11: "Version 1.02", 12: "PV Download Program", 13: information}
    rows = {8: " " * 26 + "\u2554" + "\u2550" * 25 + "\u2557" + " " * 27,
            14: " " * 26 + "\u255a" + "\u2550" * 25 + "\u255d" + " " * 27}
    for row, text in inner.items():
        line = [" "] * 80
        column = 40 - round((len(text) + 1) / 2)  # the centring rule, halves to even
        for offset, character in enumerate(" " + text + " "):
            line[column - 1 + offset] = character
        line[26], line[52] = "\u2551", "\u2551"
        rows[row] = "".join(line)
    return rows


class TitleBox(unittest.TestCase):
    def test_the_box_cell_for_cell_and_its_colours(self):
        cases = [
            ([], "Use 'com1:' and 'A:'", BLUE),
            (["BW", "COM2", "B:"], "Use 'com2:' and 'B:'", BLACK),
            # a later option overrides an earlier one; the tail is upper-cased first
            (["bw", "com2", "com1", "b:", "a:"], "Use 'com1:' and 'A:'", BLACK),
        ]
        for args, information, background in cases:
            with self.subTest(args=args):
                s = Session(args=args, simulator=False, env={"PVZADE_COM2": "/nonexistent/com2"})
                self.addCleanup(s.close)
                s.wait_for(r"Hit any Key", row=25)
                s.wait_for(r"Use 'com", row=13)
                screen = [row.ljust(80) for row in s.screen()]
                expected = title_box_rows(information)
                # The literal frame, as a check on the rule above for the default texts.
                if not args:
                    self.assertEqual(screen[7][26:53], "\u2554" + "\u2550" * 25 + "\u2557")
                    self.assertEqual(screen[8][26:53], "\u2551     DU Dozorevadir      \u2551")
                    self.assertEqual(screen[12][26:53], "\u2551   Use 'com1:' and 'A:'  \u2551")
                for number in range(1, 24):
                    self.assertEqual(screen[number - 1], expected.get(number, " " * 80), "row %d" % number)
                self.assertEqual(screen[23], KEY_ROW)
                self.assertEqual(screen[24], HIT_ANY_KEY_ROW)
                self.assertEqual(screen[24][33:46], " Hit any Key ")

                cells = s.cells()
                for row, column in [(1, 1), (5, 40), (11, 30), (20, 80), (23, 1)]:
                    self.assertEqual(cells[row - 1][column - 1][1:], (WHITE, background), (row, column))
                # The frame keeps white on blue also with BW; its inside keeps the background.
                for row, column in [(8, 27), (8, 40), (8, 53), (11, 27), (11, 53), (14, 27), (14, 53)]:
                    self.assertEqual(cells[row - 1][column - 1][1:], (WHITE, BLUE), (row, column))
                # Bars: the background colour on light grey; the message in normal colours.
                bar = (34 if background == BLUE else 30, GREY)
                self.assertEqual(cells[23][0][1:], bar)
                self.assertEqual(cells[24][1][1:], bar)
                for column in range(34, 47):
                    self.assertEqual(cells[24][column - 1][1:], (WHITE, background), column)


class FirstRun(unittest.TestCase):
    def test_first_run_makes_pv_and_installs_the_kit(self):
        s = Session(simulator=False)
        self.addCleanup(s.close)
        s.wait_for(r"Hit any Key", row=25)
        self.assertTrue(os.path.isdir(os.path.join(s.root, "PV")))
        vedoze = os.path.join(s.root, "vedoze")
        self.assertEqual(sorted(os.listdir(vedoze)), sorted(KIT))
        for program in ["list", "ed", "edit", "ed.bat"]:
            self.assertTrue(os.access(os.path.join(vedoze, program), os.X_OK), program)
        self.assertGreater(os.path.getsize(os.path.join(vedoze, "template.pv")), 0)

    def test_a_users_own_kit_folder_is_left_untouched(self):
        for folder in ["vedoze", "VEDOZE"]:
            with self.subTest(folder=folder):
                mine = {folder + "/list": "#!/bin/sh\necho my own viewer\n", folder + "/notes.txt": "mine\r\n"}
                s = Session(simulator=False, files=mine)
                self.addCleanup(s.close)
                s.wait_for(r"Hit any Key", row=25)
                self.assertEqual(sorted(os.listdir(s.root)), sorted(["PV", folder]))
                self.assertEqual(sorted(os.listdir(os.path.join(s.root, folder))), ["list", "notes.txt"])
                for name, contents in mine.items():
                    self.assertEqual(read_file(os.path.join(s.root, name)), contents)


class ProjectsAndEpisodes(unittest.TestCase):
    def expect_list(self, s, title, entries, highlighted=0):
        s.wait_for(title, row=25)
        s.wait_for(r"\u2551")
        self.assertEqual(s.pick_list(), (entries, highlighted))

    def expect_title_box(self, s):
        s.wait_for(r"Hit any Key", row=25)
        s.wait_for(r"PV Download Program", row=12)

    def make_directory(self, s, name):
        s.choose(" Mk New Dir")
        s.wait_for(r"Enter Directory Name:", row=25)
        s.type(name)
        s.keys("Enter")
        s.wait_for(r"Make new directory Y/n\?", row=25)
        s.keys("y")

    def test_a_new_user_makes_a_project_and_episodes_and_leaves_every_way(self):
        start = tempfile.mkdtemp(prefix="pvzade-start-")
        self.addCleanup(os.rmdir, start)
        s = Session(shell=True, start_dir=start)
        self.addCleanup(s.close)
        self.expect_title_box(s)
        template = read_file(os.path.join(s.root, "vedoze", "template.pv"))

        # A fresh \PV: only the entry that makes a directory, one row in a box on rows 11 to 13.
        s.keys("Enter")
        self.expect_list(s, "Select Project Directory", [" Mk New Dir"])
        screen = s.screen()
        self.assertEqual(screen[0].strip(), "\\PV")
        self.assertEqual(screen[10][33:47], "\u2554" + "\u2550" * 12 + "\u2557")
        self.assertEqual(screen[11][33:47], "\u2551 Mk New Dir \u2551")
        self.assertEqual(screen[12][33:47], "\u255a" + "\u2550" * 12 + "\u255d")
        s.keys("Escape")
        self.expect_title_box(s)

        # The project is made; Esc in the episode list goes back to the title box.
        s.keys("Enter")
        self.expect_list(s, "Select Project Directory", [" Mk New Dir"])
        self.make_directory(s, "SHOW")
        self.expect_list(s, "Select Episode Directory", [" Current Dir", " Mk New Dir"])
        self.assertEqual(s.row(1).strip(), "\\PV\\SHOW")
        self.assertTrue(os.path.isdir(os.path.join(s.root, "PV", "SHOW")))
        s.keys("Escape")
        self.expect_title_box(s)

        # An episode is made and gets the template; x leaves the command loop.
        s.keys("Enter")
        self.expect_list(s, "Select Project Directory", [" Mk New Dir", "SHOW"])
        s.choose("SHOW")
        self.expect_list(s, "Select Episode Directory", [" Current Dir", " Mk New Dir"])
        self.make_directory(s, "EP1")
        s.wait_for(r"Select Function", row=23)
        self.assertEqual(s.row(1).strip(), "\\PV\\SHOW\\EP1")
        self.assertEqual(read_file(os.path.join(s.root, "PV", "SHOW", "EP1", "template.pv")), template)
        s.keys("x")
        self.expect_title_box(s)

        # The second cycle opens the episode list on the episode chosen last; Esc leaves the loop.
        s.keys("Enter")
        self.expect_list(s, "Select Project Directory", [" Mk New Dir", "SHOW"])
        s.choose("SHOW")
        self.expect_list(s, "Select Episode Directory", [" Current Dir", " Mk New Dir", "EP1"], highlighted=2)
        self.make_directory(s, "EP2")
        s.wait_for(r"Select Function", row=23)
        self.assertEqual(s.row(1).strip(), "\\PV\\SHOW\\EP2")
        s.keys("Escape")
        self.expect_title_box(s)

        s.keys("Enter")
        self.expect_list(s, "Select Project Directory", [" Mk New Dir", "SHOW"])
        s.choose("SHOW")
        self.expect_list(s, "Select Episode Directory", [" Current Dir", " Mk New Dir", "EP1", "EP2"],
                         highlighted=3)
        s.keys("Enter")
        s.wait_for(r"Select Function", row=23)
        self.assertEqual(s.row(1).strip(), "\\PV\\SHOW\\EP2")
        s.keys("F10")
        self.expect_title_box(s)

        # Esc at the title box: status 0, the shell's folder, and a terminal in its old modes.
        s.keys("Escape")
        status, folder, modes = s.shell_report()
        self.assertEqual(status, 0)
        self.assertEqual(os.path.realpath(folder), os.path.realpath(start))
        self.assertEqual(sorted(modes), ["echo", "icanon"])
        self.assertNotIn("Select Function", "\n".join(s.screen()))
        self.assertEqual(sorted(os.listdir(os.path.join(s.root, "PV", "SHOW"))), ["EP1", "EP2"])

    def test_an_episodes_own_template_stays_and_the_current_dir_entry_keeps_the_project(self):
        mine = "MY OWN LIST\r\n"
        s = Session(folders=["PV/SHOW/EP1"], files={"PV/SHOW/EP1/template.pv": mine})
        self.addCleanup(s.close)
        self.expect_title_box(s)
        template = read_file(os.path.join(s.root, "vedoze", "template.pv"))
        self.assertNotEqual(template, mine)
        s.keys("Enter")
        self.expect_list(s, "Select Project Directory", [" Mk New Dir", "SHOW"])
        s.choose("SHOW")
        # "e", the episode remembered at start, is found first in " Current Dir".
        self.expect_list(s, "Select Episode Directory", [" Current Dir", " Mk New Dir", "EP1"])
        s.choose("EP1")
        s.wait_for(r"Select Function", row=23)
        self.assertEqual(read_file(os.path.join(s.root, "PV", "SHOW", "EP1", "template.pv")), mine)

        s.keys("x")
        self.expect_title_box(s)
        s.keys("Enter")
        self.expect_list(s, "Select Project Directory", [" Mk New Dir", "SHOW"])
        s.choose("SHOW")
        self.expect_list(s, "Select Episode Directory", [" Current Dir", " Mk New Dir", "EP1"], highlighted=2)
        s.choose(" Current Dir")
        s.wait_for(r"Select Function", row=23)
        self.assertEqual(s.row(1).strip(), "\\PV\\SHOW")
        self.assertEqual(read_file(os.path.join(s.root, "PV", "SHOW", "template.pv")), template)
        self.assertEqual(read_file(os.path.join(s.root, "PV", "SHOW", "EP1", "template.pv")), mine)
        s.keys("Escape")
        self.expect_title_box(s)
        s.keys("Escape")
        self.assertEqual(s.exit_status(), 0)


class MissingPort(unittest.TestCase):
    def test_a_com2_that_is_not_there(self):
        s = Session(args=["COM2"], folders=["PV/SHOW/EP1"], env={"PVZADE_COM2": "/nonexistent/ttyS1"})
        self.addCleanup(s.close)
        s.wait_for(r"Use 'com2:' and 'A:'", row=13)
        s.keys("Enter")
        enter_episode_without_port(s)
        for key in ["Space", "+", "Up"]:
            with self.subTest(key=key):
                s.keys(key)
                s.wait_for(r" Bad file name \.\.\. Hit any Key ", row=25)
                s.keys("Enter")
                s.wait_for(r"Select Function", row=23)
                s.wait_for(r"eXit", row=25)
        # The flag of the space bar stays set although its send failed.
        self.assertEqual(s.row(25)[66:70], "Data")
        self.assertEqual(s.colours(25, 67)[1], BLUE)
        self.assertEqual(s.received_hex(), [])


if __name__ == "__main__":
    unittest.main()
