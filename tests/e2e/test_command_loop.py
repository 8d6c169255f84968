"""The command loop in a real terminal: legend rows, remote-control keys on the wire, the way out."""

import unittest

from harness import Session, enter_episode, leave_program

LEGEND = " Help    edL-Send-Pv-Send-Text    dOs    Copy   Del-All  Wipe     Data     eXit "
KEY_ROW = "[ F1 ]  [ F2 ]  [ F3 ]  [ F4 ]  [ F5 ]  [ F6 ]  [ F7 ]  [ F8 ]   [ F9 ]  [ F10 ]"


class CommandLoop(unittest.TestCase):
    def setUp(self):
        self.session = Session(folders=["PV/SHOW/EP1"])
        self.addCleanup(self.session.close)

    def test_legend_rows_and_remote_control_bytes(self):
        s = self.session
        enter_episode(s)
        self.assertEqual(s.row(25), LEGEND)
        self.assertEqual(s.row(24), KEY_ROW)
        self.assertIn(" Select Function ", s.row(23))
        self.assertIn("\\PV\\SHOW\\EP1", s.row(1))
        # F8 twice, Space then F9, + - Up Down Del, Shift-F8, Alt+F1 (reads as Up)
        s.keys("F8", "F8", "Space", "F9", "+", "-", "Up", "Down", "DC", "S-F8", "M-F1")
        sent = s.wait_for_log(11)
        self.assertEqual(sent[:11], [
            "B9 0D 0A", "BA 0D 0A", "C1 0D 0A", "BC 0D 0A", "BF 0D 0A", "C0 0D 0A",
            "BD 0D 0A", "BE 0D 0A", "B8 0D 0A", "B9 0D 0A", "BD 0D 0A"])
        s.wait_for(r"Wipe", row=25)
        self.assertEqual(s.row(25)[57:61], "Wipe")

    def test_hot_keys_and_leaving_to_the_title_box_then_out(self):
        s = self.session
        enter_episode(s)
        s.keys("w", "d")
        self.assertEqual(s.wait_for_log(2)[:2], ["B9 0D 0A", "BB 0D 0A"])
        self.assertEqual(leave_program(s), 0)


if __name__ == "__main__":
    unittest.main()
