"""The DOS utility menu and the file and tool keys in a real terminal, with floppy drives mapped
to folders: the menu screen, its items on disc, the copy keys, typed command lines and the
shell, and file names that would run code if they ever reached a shell."""

import os
import shutil
import stat
import tempfile
import unittest

from harness import Session, enter_episode, read_file, run_from_f5, wait_until, write_file

MENU_LEGEND = " HELP   CH DIR   LIST    EDIT   FORMAT  MK DIR  RENAME COPY-TO-A  SHELL   MAIN  "
LOOP_LEGEND = " Help    edL-Send-Pv-Send-Text    dOs    Copy   Del-All  Wipe     Data     eXit "
EP1 = os.path.join("PV", "SHOW", "EP1")

# Host names that a shell would take apart, and the 8.3 alias each is listed by.
HAZARDS = {
    "a b.pv": "AB~1.PV",
    "x;touch PWNED1.pv": "X_TOUC~1.PV",
    "$(touch PWNED2).pv": "$(TOUC~1.PV",
    "`touch PWNED3`.pv": "`TOUCH~1.PV",
    "q'u\"o.pv": "Q'U_O~1.PV",
    "x&touch PWNED4.pv": "X&TOUC~1.PV",
}


def centred_title(text):
    """Row 1 as the title bar draws it: the text from column (80 - length) / 2, halves to even."""
    column = round((80 - len(text)) / 2)
    return (" " * (column - 1) + text).ljust(80)


class MenuSession:
    """Steps in the command loop and the DOS utility menu of one session."""

    def __init__(self, session):
        self.s = session

    def in_loop(self):
        self.s.wait_for(r"eXit", row=25)
        self.s.wait_for(r"Select Function", row=23)

    def open_menu(self):
        self.s.keys("S-F5")
        self.in_menu()

    def in_menu(self):
        self.s.wait_for(r"COPY-TO-A", row=25)
        self.s.wait_for(r"DIRECTORY OF: ", row=1)

    def pick(self, key, alias, title="Select file name"):
        self.s.keys(key)
        self.s.wait_for(title, row=25)
        self.s.wait_for("\u2551")
        self.s.choose(alias)

    def listed(self):
        return self.s.pick_list()[0]


class MenuItems(unittest.TestCase):
    def test_menu_screen_mkdir_chdir_rename_delete_and_copy_to_a(self):
        s = Session(args=["B:"], folders=[EP1], drives={"A": "floppy-a", "B": "floppy-b"},
                    files={EP1 + "/old.txt": "old one\r\n", EP1 + "/gone.txt": "to be deleted\r\n",
                           EP1 + "/send.pv": "for drive A\r\n"})
        self.addCleanup(s.close)
        m = MenuSession(s)
        episode = os.path.join(s.root, EP1)
        enter_episode(s)

        # The menu screen: the listing under its title, the legend under the key labels.
        m.open_menu()
        self.assertEqual(s.row(1), centred_title("DIRECTORY OF: \\PV\\SHOW\\EP1\\*.*"))
        self.assertEqual(s.row(25), MENU_LEGEND)
        self.assertEqual(s.row(23)[31:48], " Select Function ")
        listing = "\n".join(s.screen()[1:22])
        for name in ["OLD     .TXT", "GONE    .TXT", "SEND    .PV", "Bytes free"]:
            self.assertIn(name, listing)

        # MK DIR makes the folder and leaves the menu.
        s.keys("F6")
        s.wait_for(r"Enter new Directory:", row=25)
        self.assertIn("DIRECTORY OF: \\PV\\SHOW\\EP1\\*.", s.row(1))
        s.type("NEWDIR")
        s.keys("Enter")
        m.in_loop()
        self.assertTrue(os.path.isdir(os.path.join(episode, "NEWDIR")))

        # CH DIR walks down and up; the items then work in the folder reached, and
        # leaving the menu brings back the folder of the command loop.
        m.open_menu()
        s.keys("F2")
        s.wait_for(r"Select Directory", row=25)
        self.assertEqual(m.listed(), [" Current Dir", "..", " Mk New Dir", "NEWDIR"])
        s.choose("NEWDIR")
        s.wait_for(r"\\PV\\SHOW\\EP1\\NEWDIR", row=1)
        s.wait_for(r"Select Directory", row=25)
        s.choose("..")
        s.wait_for(r"^ +\\PV\\SHOW\\EP1 *$", row=1)
        s.choose("..")
        s.wait_for(r"^ +\\PV\\SHOW *$", row=1)
        s.choose("EP1")
        s.wait_for(r"^ +\\PV\\SHOW\\EP1 *$", row=1)
        s.choose("NEWDIR")
        s.wait_for(r"\\PV\\SHOW\\EP1\\NEWDIR", row=1)
        s.keys("Escape")
        m.in_menu()
        self.assertEqual(s.row(1), centred_title("DIRECTORY OF: \\PV\\SHOW\\EP1\\NEWDIR\\*.*"))
        s.keys("F6")
        s.wait_for(r"Enter new Directory:", row=25)
        s.type("INNER")
        s.keys("Enter")
        m.in_loop()
        self.assertEqual(s.row(1).strip(), "\\PV\\SHOW\\EP1")
        self.assertTrue(os.path.isdir(os.path.join(episode, "NEWDIR", "INNER")))
        self.assertFalse(os.path.exists(os.path.join(episode, "INNER")))

        # RENAME on disc, through the name entry that starts on the old name.
        m.open_menu()
        m.pick("F7", "OLD.TXT", title="Select file to rename")
        s.wait_for(r"Enter new name for OLD\.TXT", row=25)
        self.assertIn("OLD.TXT", s.row(25)[s.row(25).index("OLD.TXT") + 7:])
        s.keys("M-c")
        s.type("NEW.TXT")
        s.keys("Enter")
        m.in_loop()
        wait_until(lambda: os.path.exists(os.path.join(episode, "NEW.TXT")), what="the renamed file")
        self.assertFalse(os.path.exists(os.path.join(episode, "old.txt")))
        self.assertEqual(read_file(os.path.join(episode, "NEW.TXT")), "old one\r\n")

        # Del deletes at once, without a question, and the menu goes on.
        m.open_menu()
        m.pick("DC", "GONE.TXT", title="Select File to delete")
        m.in_menu()
        wait_until(lambda: not os.path.exists(os.path.join(episode, "gone.txt")), what="the deletion")
        wait_until(lambda: "GONE" not in "\n".join(s.screen()), what="a listing without the deleted file")

        # COPY-TO-A copies to A: although the floppy drive of the copy keys is B:.
        m.pick("F8", "SEND.PV")
        wait_until(lambda: os.path.exists(os.path.join(s.drive_folder("A"), "send.pv")), what="the copy to A:")
        self.assertEqual(read_file(os.path.join(s.drive_folder("A"), "send.pv")), "for drive A\r\n")
        self.assertEqual(os.listdir(s.drive_folder("B")), [])
        m.in_menu()
        s.keys("Escape")
        m.in_loop()
        self.assertEqual(s.row(25), LOOP_LEGEND)
        self.assertEqual(sorted(os.listdir(episode)), ["NEW.TXT", "NEWDIR", "send.pv", "template.pv"])


class CopyKeys(unittest.TestCase):
    def test_copy_from_and_to_the_floppy_drive(self):
        for args, letter, other in [([], "A", "B"), (["B:"], "B", "A")]:
            with self.subTest(drive=letter):
                s = Session(args=args, folders=[EP1], files={EP1 + "/cut.pv": "from the episode\r\n"},
                            drives={"A": "floppy-a", "B": "floppy-b"},
                            drive_files={letter: {"clip.txt": "from %s:\r\n" % letter},
                                         other: {"wrong.txt": "not this drive\r\n"}})
                self.addCleanup(s.close)
                m = MenuSession(s)
                episode = os.path.join(s.root, EP1)
                enter_episode(s)

                s.keys("F6")
                s.wait_for(r"Select file name", row=25)
                s.wait_for("%s:\\\\\\*\\.\\*" % letter)
                self.assertEqual(m.listed(), ["CLIP.TXT"])
                s.choose("CLIP.TXT")
                wait_until(lambda: os.path.exists(os.path.join(episode, "clip.txt")), what="the copy from the floppy")
                self.assertEqual(read_file(os.path.join(episode, "clip.txt")), "from %s:\r\n" % letter)
                m.in_loop()

                s.keys("S-F6")
                s.wait_for(r"Select file name", row=25)
                s.wait_for(r"\*\.pv")
                self.assertEqual(m.listed(), ["CUT.PV", "TEMPLATE.PV"])
                s.choose("CUT.PV")
                floppy = s.drive_folder(letter)
                wait_until(lambda: os.path.exists(os.path.join(floppy, "cut.pv")), what="the copy to the floppy")
                self.assertEqual(read_file(os.path.join(floppy, "cut.pv")), "from the episode\r\n")
                self.assertEqual(os.listdir(s.drive_folder(other)), ["wrong.txt"])
                m.in_loop()

                # The letter C acts as F6; Esc in its list copies nothing.
                s.keys("c")
                s.wait_for(r"Select file name", row=25)
                s.keys("Escape")
                m.in_loop()
                self.assertEqual(sorted(os.listdir(episode)), ["clip.txt", "cut.pv", "template.pv"])

    def test_a_floppy_drive_without_a_disc(self):
        s = Session(folders=[EP1], env={"PVZADE_DRIVE_A": "/nonexistent/floppy"})
        self.addCleanup(s.close)
        m = MenuSession(s)
        enter_episode(s)
        # The file helpers raise nothing: no disc lists no file, and the loop goes on.
        s.keys("F6")
        s.wait_for(r" No Suitable Files Found :A:\\\*\.\* ", row=25)
        s.keys("Enter")
        m.in_loop()


class TypedCommands(unittest.TestCase):
    def test_the_shell_at_first_use_then_a_typed_command_and_its_repeat(self):
        s = Session(folders=[EP1], env={"SHELL": "/bin/sh", "COMSPEC": "", "PS1": "$ ", "ENV": "/dev/null"})
        self.addCleanup(s.close)
        m = MenuSession(s)
        episode = os.path.join(s.root, EP1)
        enter_episode(s)

        # The first F5 with an empty line starts the interactive shell in the episode folder.
        run_from_f5(s)
        s.wait_for(r"^  \$", row=3)  # the prompt at row 3, column 3
        s.type("pwd > where.txt")
        s.keys("Enter")
        wait_until(lambda: os.path.exists(os.path.join(episode, "where.txt")), what="the shell's file")
        wait_until(lambda: read_file(os.path.join(episode, "where.txt")).strip() != "", what="pwd")
        self.assertEqual(os.path.realpath(read_file(os.path.join(episode, "where.txt")).strip()),
                         os.path.realpath(episode))
        s.type("exit")
        s.keys("Enter")
        m.in_loop()
        self.assertEqual(s.row(1).strip(), "\\PV\\SHOW\\EP1")

        # A typed line (the field holds 12 characters) runs at once and comes back.
        run_from_f5(s, "echo hi>hi.t")
        wait_until(lambda: os.path.exists(os.path.join(episode, "hi.t")), what="the typed command's file")
        wait_until(lambda: read_file(os.path.join(episode, "hi.t")) == "hi\n", what="the typed command's output")
        m.in_loop()

        # Enter on the empty field runs the last line again.
        os.remove(os.path.join(episode, "hi.t"))
        run_from_f5(s)
        wait_until(lambda: os.path.exists(os.path.join(episode, "hi.t")), what="the repeated command")
        m.in_loop()

        # Esc in the field runs nothing.
        os.remove(os.path.join(episode, "hi.t"))
        s.keys("F5")
        s.wait_for(r"enter file name", row=25)
        s.keys("Escape")
        m.in_loop()
        self.assertFalse(os.path.exists(os.path.join(episode, "hi.t")))

        # The menu's SHELL item: the interactive shell, then back in the command loop.
        m.open_menu()
        s.keys("F9")
        s.wait_for(r"(?m)^\$")
        s.type("exit")
        s.keys("Enter")
        m.in_loop()
        self.assertEqual(s.row(25), LOOP_LEGEND)


    def test_the_shell_shows_how_to_come_back(self):
        # Both shells start under their notice on row 1, where the program's
        # cursor stands: F5's prompt at row 3, column 3, where it puts the
        # cursor; the menu's SHELL puts no cursor, so its prompt follows the
        # notice at column 1 of row 2.
        s = Session(folders=[EP1], env={"SHELL": "/bin/sh", "COMSPEC": "", "PS1": "$ ", "ENV": "/dev/null"})
        self.addCleanup(s.close)
        m = MenuSession(s)
        enter_episode(s)
        for way, notice, row, column, prompt in [("F5", "Use DOS command EXIT to return to this program", 3, 3, "$ "),
                                                 ("SHELL", "Use DOS command EXIT to return to program", 2, 1, "$ ")]:
            with self.subTest(way=way):
                if way == "F5":
                    run_from_f5(s)
                else:
                    m.open_menu()
                    s.keys("F9")
                try:
                    s.wait_for(r"\$", row=row, timeout=3)
                    self.assertEqual(s.row(1).rstrip(), notice)
                    self.assertEqual(s.row(row)[:column - 1 + len(prompt)], " " * (column - 1) + prompt)
                finally:
                    s.type("exit")
                    s.keys("Enter")
                    m.in_loop()


class HazardousNames(unittest.TestCase):
    def test_names_that_a_shell_would_take_apart_reach_no_shell(self):
        floppy_files = {name: "floppy copy of %s\r\n" % name for name in HAZARDS}
        episode_files = {EP1 + "/" + name: "episode copy of %s\r\n" % name for name in HAZARDS}
        # The viewer behind LIST ($PAGER of the kit's list): records the name and the text it is given.
        tools = tempfile.mkdtemp(prefix="pvzade-pager-")
        self.addCleanup(shutil.rmtree, tools, True)
        viewed = os.path.join(tools, "viewed.txt")
        pager = os.path.join(tools, "pager")
        write_file(pager, '#!/bin/sh\nfor f; do printf "%%s|" "$(basename "$f")" >> %s; cat -- "$f" >> %s; done\n'
                   % (viewed, viewed))
        os.chmod(pager, stat.S_IRWXU)
        s = Session(folders=[EP1], files=episode_files, drives={"A": "floppy-a"}, drive_files={"A": floppy_files},
                    env={"PAGER": pager})
        self.addCleanup(s.close)
        m = MenuSession(s)
        episode = os.path.join(s.root, EP1)
        floppy = s.drive_folder("A")
        enter_episode(s)

        def episode_file(name):
            return read_file(os.path.join(episode, name))

        def floppy_file(name):
            return read_file(os.path.join(floppy, name))

        # F6: each one from the floppy drive into the episode, under its own name.
        for name, alias in HAZARDS.items():
            with self.subTest(key="F6", name=name):
                m.pick("F6", alias)
                wait_until(lambda: episode_file(name) == floppy_files[name], what="F6 of %r" % name)
                m.in_loop()

        # Shift-F6: each one from the episode onto the floppy drive.
        for name in HAZARDS:
            write_file(os.path.join(episode, name), "edited %s\r\n" % name)
        for name, alias in HAZARDS.items():
            with self.subTest(key="Shift-F6", name=name):
                m.pick("S-F6", alias)
                wait_until(lambda: floppy_file(name) == "edited %s\r\n" % name, what="Shift-F6 of %r" % name)
                m.in_loop()

        # The menu: LIST shows the right file, COPY-TO-A copies it, Del and RENAME act on it.
        m.open_menu()
        for name in ["x;touch PWNED1.pv", "q'u\"o.pv"]:
            with self.subTest(item="LIST", name=name):
                before = read_file(viewed) if os.path.exists(viewed) else ""
                m.pick("F3", HAZARDS[name])
                wait_until(lambda: os.path.exists(viewed) and read_file(viewed) != before, what="LIST of %r" % name)
                self.assertEqual(read_file(viewed)[len(before):], "%s|edited %s\r\n" % (name, name))
                m.in_menu()
        for name in ["$(touch PWNED2).pv", "a b.pv"]:
            with self.subTest(item="COPY-TO-A", name=name):
                write_file(os.path.join(episode, name), "third %s\r\n" % name)
                m.pick("F8", HAZARDS[name])
                wait_until(lambda: floppy_file(name) == "third %s\r\n" % name, what="COPY-TO-A of %r" % name)
                m.in_menu()
        with self.subTest(item="Del"):
            m.pick("DC", HAZARDS["x&touch PWNED4.pv"], title="Select File to delete")
            wait_until(lambda: not os.path.exists(os.path.join(episode, "x&touch PWNED4.pv")), what="Del")
            m.in_menu()
        with self.subTest(item="RENAME"):
            m.pick("F7", HAZARDS["`touch PWNED3`.pv"], title="Select file to rename")
            s.wait_for(r"Enter new name for", row=25)
            s.keys("M-c")
            s.type("SAFE.PV")
            s.keys("Enter")
            m.in_loop()
            wait_until(lambda: os.path.exists(os.path.join(episode, "SAFE.PV")), what="RENAME")
            self.assertEqual(episode_file("SAFE.PV"), "edited `touch PWNED3`.pv\r\n")

        expected = sorted(set(HAZARDS) - {"x&touch PWNED4.pv", "`touch PWNED3`.pv"} | {"SAFE.PV", "template.pv"})
        self.assertEqual(sorted(os.listdir(episode)), expected)
        self.assertEqual(sorted(os.listdir(floppy)), sorted(HAZARDS))
        # What the names would have made, had a shell seen them: PWNED1.pv, PWNED2, PWNED3, PWNED4.pv.
        pwned = []
        for folder, _, names in os.walk(s.dir):
            pwned += [os.path.join(folder, n) for n in names if n.startswith("PWNED")]
        for folder in [os.getcwd(), s.dir, "/tmp", tools]:
            pwned += [os.path.join(folder, n) for n in os.listdir(folder) if n.startswith("PWNED")]
        self.assertEqual(pwned, [])


if __name__ == "__main__":
    unittest.main()
