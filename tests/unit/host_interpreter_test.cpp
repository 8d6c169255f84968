// The command interpreter on the host: copy and rename done natively with DOS
// paths, programs found on the drive and started with an argument vector,
// typed lines through the host shell, and no file name ever through a shell.
#include "platform/process/host_interpreter.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "platform/process/external_programs.h"
#include "platform/platform_error.h"
#include "platform/unique_fd.h"
#include "tests/support/planted_entry.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_folder.h"

namespace pv {
namespace {

namespace fs = std::filesystem;
using test::FileBytes;
using test::ScopedEnv;
using test::TempFolder;

// Records what the interpreter does with the terminal.
class RecordingConsole : public Console {
public:
    // Both events go into one list, so a test checks their order as well as their number. An empty
    // list means the terminal was not handed over.
    std::vector<std::string> events;
    void Present(const ScreenBuffer&) override {}
    std::string ReadKey(int) override { return ""; }
    bool WaitForKeyOr(int, int) override { return false; }
    void HandOver() override { events.push_back("HandOver"); }
    void TakeBack() override { events.push_back("TakeBack"); }
    bool Monochrome() const override { return false; }
};

// The fixture gives a test two temporary folders: c_ is the root for paths without a drive letter,
// a_ is the floppy drive A:. Commands go through the real interpreter and the results are read
// back with host paths, so both the path translation and the file work are tested.
class InterpreterTest : public ::testing::Test {
protected:
    InterpreterTest() {
        // The drive is built before the interpreter, which is given *drive_. The ChangeDirectory
        // below comes after that and still decides where commands work, so both must use the same
        // drive object.
        drive_ = std::make_unique<DosDrive>(c_);
        drive_->MapDrive('A', a_);
        // The fixture does not create this folder, so B: has a letter and a mapping but nothing
        // behind it. That is the case the "Not ready" tests need.
        drive_->MapDrive('B', c_ / "no-disc-in-B");
        interpreter_ = std::make_unique<HostCommandInterpreter>(
            *drive_, console_, [this](const std::string& line, bool failure) {
                // A failure is put in both lists. Clearing printed_ between two commands therefore
                // leaves failures_ as it was.
                printed_.push_back(line);
                if (failure) failures_.push_back(line);
            });
        fs::create_directories(c_ / "PV" / "EP1");
        fs::create_directories(c_ / "PV" / "EP2");
        fs::create_directories(c_ / "vedoze");
        drive_->ChangeDirectory("\\PV\\EP1");
        record_ = c_ / "record.txt";
    }
    static void WriteFile(const fs::path& path, const std::string& contents, bool executable = false) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << contents;
        // The permissions are replaced, not added: the file becomes 0744. Without the flag it has
        // no execute bit, which the tests of .bat files and of programs that cannot start depend
        // on.
        if (executable) fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    }
    // A script that writes its folder and each argument on a line of its own.
    void MakeArgumentRecorder(const fs::path& path) {
        // With one argument X the record has three lines: the folder, "1" and "[X]". So
        // Recorded()[1] is the count and Recorded()[2] the first argument. The brackets make
        // blanks at the end of an argument visible, and the first ">" drops the record of the run
        // before. The script learns where to write from RECORD, which the test has to set.
        WriteFile(path,
                  "#!/bin/sh\n"
                  "out=\"$RECORD\"\n"
                  "pwd > \"$out\"\n"
                  "printf '%s\\n' \"$#\" >> \"$out\"\n"
                  "for a in \"$@\"; do printf '[%s]\\n' \"$a\" >> \"$out\"; done\n",
                  true);
    }
    std::vector<std::string> Recorded() {
        std::vector<std::string> lines;
        std::istringstream in(FileBytes(record_));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    void Run(const ShellCommand& command) { interpreter_->Run(command); }

    // The order of these members matters. The folders come before the paths taken from them, and
    // the interpreter comes after the drive, the console and the two lists, so it is destroyed
    // before the things it was given to work with.
    const TempFolder cFolder_, aFolder_;
    const fs::path c_ = cFolder_.Path(), a_ = aFolder_.Path();
    std::unique_ptr<DosDrive> drive_;
    RecordingConsole console_;
    std::vector<std::string> printed_;
    std::vector<std::string> failures_;  // the lines told as failures
    std::unique_ptr<HostCommandInterpreter> interpreter_;
    fs::path record_;
};

// The tests compare the line whole, so the eight blanks before the number are part of what is
// expected.
const std::string OneCopied = "        1 file(s) copied";

// ---------------------------------------------------------------- copy

TEST_F(InterpreterTest, CopyToTheFloppyDriveAndBack) {
    WriteFile(c_ / "PV" / "EP1" / "SHOW.PV", "list\r\n");
    // The name is padded with blanks to twelve characters, as the file lists give it. The blanks
    // must be dropped, or no host file would match.
    Run(ExternalPrograms::CopyToFloppy("SHOW.PV     ", "A:"));
    EXPECT_EQ(printed_, std::vector<std::string>{OneCopied});
    EXPECT_EQ(FileBytes(a_ / "SHOW.PV"), "list\r\n");

    // The host file is in small letters and the command asks for it in capitals. The copy takes
    // the name from the host file, so show.edl arrives and not SHOW.EDL.
    WriteFile(a_ / "show.edl", "edl");
    printed_.clear();
    Run(ExternalPrograms::CopyFromFloppy("A:", "SHOW.EDL    "));
    EXPECT_EQ(printed_, std::vector<std::string>{OneCopied});
    EXPECT_EQ(FileBytes(c_ / "PV" / "EP1" / "show.edl"), "edl");
    EXPECT_TRUE(console_.events.empty());  // no child, no hand-over
}

TEST_F(InterpreterTest, CopyTheTemplateIntoTheCurrentDirectory) {
    WriteFile(c_ / "vedoze" / "template.pv", "01001 10:00:00:00 080 04 \r\n");
    Run(ExternalPrograms::CopyTemplate());
    EXPECT_EQ(printed_, std::vector<std::string>{OneCopied});
    EXPECT_EQ(FileBytes(c_ / "PV" / "EP1" / "template.pv"), "01001 10:00:00:00 080 04 \r\n");
}

TEST_F(InterpreterTest, CopyToADirectoryAFileNameAndOverACaseTwin) {
    WriteFile(c_ / "PV" / "EP1" / "A.PV", "new");
    WriteFile(c_ / "PV" / "EP2" / "a.pv", "old");
    Run(ShellCommand::Program("copy", {"A.PV", "\\PV\\EP2"}));
    EXPECT_EQ(printed_, std::vector<std::string>{OneCopied});
    // The existing file of that name in another case is written over; no twin.
    EXPECT_EQ(FileBytes(c_ / "PV" / "EP2" / "a.pv"), "new");
    EXPECT_FALSE(fs::exists(c_ / "PV" / "EP2" / "A.PV"));

    // B.PV does not exist yet, so just its folder can be looked up: ".." from \PV\EP1 is \PV, then
    // EP2. The last part is used as the name of the new file.
    Run(ShellCommand::Program("copy", {"A.PV", "..\\EP2\\B.PV"}));
    EXPECT_EQ(FileBytes(c_ / "PV" / "EP2" / "B.PV"), "new");
}

// A name after a drive letter alone ("A:NAME") lives in that drive's
// current directory, not at its root: for the copy's target, the rename's
// new name and the source alike.
TEST_F(InterpreterTest, ADriveLetterWithoutAFolderMeansItsCurrentDirectory) {
    fs::create_directories(a_ / "SUB");
    // This sets the directory of A: and leaves the current drive alone: SHOW.PV below, without a
    // letter, is still found in \PV\EP1.
    drive_->ChangeDirectory("A:\\SUB");
    WriteFile(c_ / "PV" / "EP1" / "SHOW.PV", "list");
    Run(ShellCommand::Program("copy", {"SHOW.PV", "A:NEW.PV"}));
    EXPECT_EQ(printed_, std::vector<std::string>{OneCopied});
    EXPECT_EQ(FileBytes(a_ / "SUB" / "NEW.PV"), "list");
    EXPECT_FALSE(fs::exists(a_ / "NEW.PV"));

    printed_.clear();
    // The new name has no drive or folder of its own and belongs to the folder of the old one. The
    // result is A:\SUB\RENAMED.PV, not a file in \PV\EP1.
    Run(ShellCommand::Program("rename", {"A:NEW.PV", "RENAMED.PV"}));
    EXPECT_TRUE(printed_.empty());
    EXPECT_EQ(FileBytes(a_ / "SUB" / "RENAMED.PV"), "list");

    Run(ShellCommand::Program("copy", {"A:RENAMED.PV", "BACK.PV"}));
    EXPECT_EQ(FileBytes(c_ / "PV" / "EP1" / "BACK.PV"), "list");
}

TEST_F(InterpreterTest, CopyWildcardsCountsEveryFile) {
    WriteFile(c_ / "PV" / "EP1" / "ONE.PV", "1");
    WriteFile(c_ / "PV" / "EP1" / "two.pv", "2");
    WriteFile(c_ / "PV" / "EP1" / ".hidden.pv", "h");
    WriteFile(c_ / "PV" / "EP1" / "X.EDL", "x");
    Run(ShellCommand::Program("copy", {"*.PV", "A:"}));
    // The pattern matches without regard to case, and names are printed in capitals while the
    // copies keep the host's spelling: "TWO.PV" is told, two.pv is written. The dot file ends in
    // .pv too but is neither copied nor counted.
    EXPECT_EQ(printed_, (std::vector<std::string>{"ONE.PV", "TWO.PV", "        2 file(s) copied"}));
    EXPECT_TRUE(fs::exists(a_ / "ONE.PV"));
    EXPECT_TRUE(fs::exists(a_ / "two.pv"));
    EXPECT_FALSE(fs::exists(a_ / ".hidden.pv"));
    EXPECT_FALSE(fs::exists(a_ / "X.EDL"));
}

TEST_F(InterpreterTest, OnlyFailuresAreToldAsFailures) {
    WriteFile(c_ / "PV" / "EP1" / "SHOW.PV", "list\r\n");
    Run(ExternalPrograms::CopyToFloppy("SHOW.PV     ", "A:"));
    Run(ExternalPrograms::CopyToFloppy("SHOW.PV     ", "B:"));
    Run(ExternalPrograms::Rename("NONE.PV", "X.PV"));
    // Three commands ran and two failed. The line that counts the copied file of the first one
    // must not be in this list.
    EXPECT_EQ(failures_, (std::vector<std::string>{"Not ready writing drive B", "Duplicate file name or file not found"}));
}

TEST_F(InterpreterTest, CopyFailuresPrintTheDosTexts) {
    Run(ShellCommand::Program("copy", {"NONE.PV", "A:"}));
    EXPECT_EQ(printed_, std::vector<std::string>{"File not found"});

    printed_.clear();
    Run(ExternalPrograms::CopyFromFloppy("B:", "X.PV"));  // drive B: has no disc: no raise
    EXPECT_EQ(printed_, std::vector<std::string>{"Not ready reading drive B"});

    WriteFile(c_ / "PV" / "EP1" / "SAME.PV", "keep me");
    printed_.clear();
    // The two spellings name one file. This has to be noticed before the target is opened for
    // writing, because that would empty the source. Here a count of 0 follows the message, while
    // the missing file or drive in this test gives one line alone.
    Run(ShellCommand::Program("copy", {"SAME.PV", "same.pv"}));
    EXPECT_EQ(printed_, (std::vector<std::string>{"File cannot be copied onto itself", "        0 file(s) copied"}));
    EXPECT_EQ(FileBytes(c_ / "PV" / "EP1" / "SAME.PV"), "keep me");
    printed_.clear();
    Run(ShellCommand::Program("copy", {"SAME.PV"}));  // into the current directory: itself
    EXPECT_EQ(FileBytes(c_ / "PV" / "EP1" / "SAME.PV"), "keep me");

    printed_.clear();
    Run(ExternalPrograms::CopyToFloppy("SAME.PV", "B:"));
    EXPECT_EQ(printed_, std::vector<std::string>{"Not ready writing drive B"});
    printed_.clear();
    Run(ShellCommand::Program("copy", {"SAME.PV", "\\NONE\\X.PV"}));
    EXPECT_EQ(printed_, std::vector<std::string>{"Path not found"});
}

// Each copy the program makes, onto whatever stands at the target's name:
// only a plain file is written over; a link (dangling or not), a pipe or a
// folder is refused with "Access denied" and left as it stands.
TEST_F(InterpreterTest, CopiesWriteOnlyOverPlainFiles) {
    struct Writer {
        const char* what;
        ShellCommand command;
        fs::path source, target;
    };
    const fs::path episode = c_ / "PV" / "EP1";
    // Source and target are written out as host paths, not worked out from the command, so a wrong
    // translation by the interpreter shows up as a missing or misplaced file.
    const Writer writers[] = {
        {"to the floppy", ExternalPrograms::CopyToFloppy("SHOW.PV     ", "A:"), episode / "SHOW.PV", a_ / "SHOW.PV"},
        {"from the floppy", ExternalPrograms::CopyFromFloppy("A:", "SHOW.EDL    "), a_ / "SHOW.EDL", episode / "SHOW.EDL"},
        {"the template", ExternalPrograms::CopyTemplate(), c_ / "vedoze" / "template.pv", episode / "template.pv"},
    };
    fs::create_directory(c_ / "elsewhere");
    for (const Writer& writer : writers) {
        WriteFile(writer.source, "copied\r\n");
        for (const test::Entry kind : test::EveryEntry) {
            const std::string what = std::string(writer.what) + " onto " + test::EntryName(kind);
            // The entry is planted after the source is written and before the command runs. The
            // folder "elsewhere" lies outside the episode and the floppy, so a write that followed
            // a link would be noticed there.
            const test::PlantedEntry planted(writer.target, kind, c_ / "elsewhere");
            printed_.clear();
            Run(writer.command);
            EXPECT_TRUE(planted.ElsewhereUntouched()) << what;
            if (kind == test::Entry::File) {
                EXPECT_EQ(printed_, std::vector<std::string>{OneCopied}) << what;
                EXPECT_EQ(FileBytes(writer.target), "copied\r\n") << what;
            } else {
                EXPECT_EQ(printed_, (std::vector<std::string>{"Access denied", "        0 file(s) copied"})) << what;
                EXPECT_TRUE(planted.StillStands()) << what;
            }
            std::error_code ignored;
            // The next kind is planted at the same name, so the target has to be cleared first.
            // remove_all takes away a link itself and not what it points to, hence the separate
            // removal of linked.pv. An entry that is already gone is no error here.
            fs::remove_all(writer.target, ignored);
            fs::remove_all(c_ / "elsewhere" / "linked.pv", ignored);
        }
    }
}

// ---------------------------------------------------------------- rename

TEST_F(InterpreterTest, RenameNeverReplacesWhatStandsAtTheNewName) {
    // Rename is stricter than copy: a plain file at the new name is refused as well, so one
    // expectation holds for every kind of entry.
    const fs::path folder = c_ / "PV" / "EP1";
    fs::create_directory(c_ / "elsewhere");
    int index = 0;
    for (const test::Entry kind : test::EveryEntry) {
        const std::string oldName = "OLD" + std::to_string(index) + ".PV";
        // The number is raised after both names are made, so they belong together: OLD0.PV with
        // NEW0.PV, then OLD1.PV with NEW1.PV. With fresh names in each round nothing has to be
        // removed in between.
        const std::string newName = "NEW" + std::to_string(index++) + ".PV";
        WriteFile(folder / oldName, "data");
        const test::PlantedEntry planted(folder / newName, kind, c_ / "elsewhere");
        printed_.clear();
        Run(ExternalPrograms::Rename(oldName, newName));
        EXPECT_EQ(printed_, std::vector<std::string>{"Duplicate file name or file not found"}) << test::EntryName(kind);
        EXPECT_TRUE(planted.StillStands()) << test::EntryName(kind);
        EXPECT_TRUE(planted.ElsewhereUntouched()) << test::EntryName(kind);
        EXPECT_EQ(FileBytes(folder / oldName), "data");
    }
    // A link at the new name is an entry of its own, also when it names the file renamed.
    WriteFile(folder / "SELF.PV", "self");
    fs::create_symlink(folder / "SELF.PV", folder / "ALIAS.PV");
    printed_.clear();
    // Followed through the link, both names lead to the same file, which could pass for the change
    // of case that rename allows. The entry at the new name must be looked at without following
    // it.
    Run(ExternalPrograms::Rename("SELF.PV", "ALIAS.PV"));
    EXPECT_EQ(printed_, std::vector<std::string>{"Duplicate file name or file not found"});
    EXPECT_TRUE(fs::is_symlink(folder / "ALIAS.PV"));
    EXPECT_EQ(FileBytes(folder / "SELF.PV"), "self");
}

TEST_F(InterpreterTest, RenameInTheSameDirectory) {
    WriteFile(c_ / "PV" / "EP1" / "old.pv", "data");
    WriteFile(c_ / "PV" / "EP1" / "TAKEN.PV", "other");
    Run(ExternalPrograms::Rename("OLD.PV      ", "NEW.PV"));
    EXPECT_TRUE(printed_.empty());
    EXPECT_EQ(FileBytes(c_ / "PV" / "EP1" / "NEW.PV"), "data");
    EXPECT_FALSE(fs::exists(c_ / "PV" / "EP1" / "old.pv"));

    // The host has TAKEN.PV, not taken.pv, so a check for the exact spelling would miss it and
    // leave two files that DOS names cannot tell apart.
    Run(ShellCommand::Program("ren", {"NEW.PV", "taken.pv"}));  // another file has that name
    EXPECT_EQ(printed_, std::vector<std::string>{"Duplicate file name or file not found"});
    EXPECT_EQ(FileBytes(c_ / "PV" / "EP1" / "TAKEN.PV"), "other");
    printed_.clear();
    Run(ShellCommand::Program("RENAME", {"GONE.PV", "X.PV"}));
    EXPECT_EQ(printed_, std::vector<std::string>{"Duplicate file name or file not found"});
    printed_.clear();
    // The drive is looked at before the file: a missing folder behind B: gives "Not ready", not
    // the message for a missing file.
    Run(ShellCommand::Program("Rename", {"B:GONE.PV", "X.PV"}));
    EXPECT_EQ(printed_, std::vector<std::string>{"Not ready reading drive B"});
    // A change of case only is a rename of the file itself.
    printed_.clear();
    Run(ShellCommand::Program("Rename", {"NEW.PV", "new.pv"}));
    EXPECT_TRUE(printed_.empty());
    EXPECT_TRUE(fs::exists(c_ / "PV" / "EP1" / "new.pv"));
}

// ---------------------------------------------------------------- programs

TEST_F(InterpreterTest, BatchFileFoundWithoutItsExtensionAndRunBySh) {
    // No #! line and no execute bit: a .bat is run by sh all the same.
    WriteFile(c_ / "vedoze" / "Fmt.bat", "pwd > \"$RECORD\"\nprintf '[%s]\\n' \"$@\" >> \"$RECORD\"\n");
    ScopedEnv record("RECORD", record_.c_str());
    Run(ExternalPrograms::Format(false, "A:"));
    // This script writes no count, so Recorded()[1] is the argument itself, unlike the record of
    // MakeArgumentRecorder. The drive "A:" reaches the program as the host folder mapped to it.
    EXPECT_EQ(Recorded(), (std::vector<std::string>{(c_ / "PV" / "EP1").string(), "[" + a_.string() + "]"}));
    EXPECT_EQ(console_.events, (std::vector<std::string>{"HandOver", "TakeBack"}));

    Run(ExternalPrograms::Format(false, "Q:"));  // a drive with no folder stays as it is
    EXPECT_EQ(Recorded()[1], "[Q:]");
    Run(ExternalPrograms::Format(false, "B:"));  // a drive whose folder is missing too
    EXPECT_EQ(Recorded()[1], "[B:]");
}

TEST_F(InterpreterTest, ProgramArgumentsBecomeHostPaths) {
    MakeArgumentRecorder(c_ / "vedoze" / "list");
    ScopedEnv record("RECORD", record_.c_str());
    // The help file is not created here. A path is turned into a host path even when its last part
    // does not exist.
    Run(ExternalPrograms::HelpInViewer());
    EXPECT_EQ(Recorded(), (std::vector<std::string>{(c_ / "PV" / "EP1").string(), "1",
                                                    "[" + (c_ / "vedoze" / "vedoze.hlp").string() + "]"}));
    Run(ExternalPrograms::TitleBoxHelpViewer(""));  // "\vedoze\list " gives the viewer no argument
    EXPECT_EQ(Recorded()[1], "0");
    WriteFile(c_ / "PV" / "EP1" / "Long Name.edl", "x");
    // The short name comes from the long one: "Long Name" without its blank and in capitals is
    // LONGNAME, its first six letters are LONGNA, then come "~1" and the extension EDL.
    Run(ExternalPrograms::ViewFile("LONGNA~1.EDL"));  // the name a list shows opens the real file
    EXPECT_EQ(Recorded()[2], "[" + (c_ / "PV" / "EP1" / "Long Name.edl").string() + "]");
    Run(ExternalPrograms::DosHelpInViewer());  // "\vedoze\List" finds "list"
    EXPECT_EQ(Recorded()[2], "[" + (c_ / "vedoze" / "dos.hlp").string() + "]");
}

TEST_F(InterpreterTest, AnArgumentNeverPassesThroughAShell) {
    MakeArgumentRecorder(c_ / "vedoze" / "ed.com");
    ScopedEnv record("RECORD", record_.c_str());
    // In a shell the ";" and "&" would end the command, and "$( )" and the backquotes would run
    // touch. Each of these would leave a file whose name starts with "pwned".
    const std::string nasty = "my file; $(touch pwned) `touch pwned2` \"q\" 'x' & touch pwned3 | y";
    WriteFile(c_ / "PV" / "EP1" / nasty, "x");
    Run(ShellCommand::Program("\\vedoze\\ed", {nasty}));
    const auto lines = Recorded();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "1");
    EXPECT_EQ(lines[2], "[" + (c_ / "PV" / "EP1" / nasty).string() + "]");
    // The whole tree is searched because the child works in \PV\EP1. Just the start of a name is
    // compared: the test's own file has "pwned" inside its name and must not count, while pwned2
    // and pwned3 are found as well.
    for (const auto& entry : fs::recursive_directory_iterator(c_))
        EXPECT_EQ(entry.path().filename().string().rfind("pwned", 0), std::string::npos) << entry.path();
    EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
}

TEST_F(InterpreterTest, MissingProgramPrintsBadCommand) {
    Run(ExternalPrograms::HelpInViewer());
    EXPECT_EQ(printed_, std::vector<std::string>{"Bad command or file name"});
    // The program is looked for before the terminal is handed over, so a wrong name does not
    // disturb the screen.
    EXPECT_TRUE(console_.events.empty());
    printed_.clear();
    fs::create_directories(c_ / "vedoze" / "list");  // a directory is no program
    Run(ExternalPrograms::HelpInViewer());
    EXPECT_EQ(printed_, std::vector<std::string>{"Bad command or file name"});
    printed_.clear();
    Run(ShellCommand::Program("B:\\PROG", {}));
    EXPECT_EQ(printed_, std::vector<std::string>{"Not ready reading drive B"});
}

TEST_F(InterpreterTest, ScriptWithoutItsFirstLineRunsBySh) {
    // The file may be executed but has no "#!" line, so the system refuses to start it directly
    // and it has to be given to sh.
    WriteFile(c_ / "vedoze" / "edit", "printf '[%s]\\n' \"$@\" > \"$RECORD\"\n", true);
    ScopedEnv record("RECORD", record_.c_str());
    Run(ExternalPrograms::HelpInEditor());
    EXPECT_EQ(FileBytes(record_), "[" + (c_ / "vedoze" / "vedoze.hlp").string() + "]\n");
}

TEST_F(InterpreterTest, ChildThatCannotStartRaises5AndTheTerminalComesBack) {
    WriteFile(c_ / "vedoze" / "ed", "not a program", false);  // no execute bit at all
    // Zero stands for "nothing was raised", so a Run that returns normally fails the check below.
    int failure = 0;
    try {
        Run(ExternalPrograms::DosHelpInEditor());
    } catch (const PlatformError& error) {
        failure = error.Number();
    }
    EXPECT_EQ(failure, Failure::IllegalCall);
    // The terminal has to come back on the way out through the exception too, or the program would
    // go on without its screen and keys.
    EXPECT_EQ(console_.events, (std::vector<std::string>{"HandOver", "TakeBack"}));
}

// ---------------------------------------------------------------- the host shell

TEST_F(InterpreterTest, TypedLineGoesToTheHostShellInTheCurrentDirectory) {
    // COMSPEC is asked before SHELL, as the next test shows, so it must be out of the way here.
    ScopedEnv comspec("COMSPEC", nullptr);
    ScopedEnv shell("SHELL", "/bin/sh");
    // The ";" and ">" work only in a real shell, and the relative name out.txt shows which folder
    // that shell was started in.
    Run(ShellCommand::Typed("echo typed > out.txt; pwd >> out.txt   "));
    EXPECT_EQ(FileBytes(c_ / "PV" / "EP1" / "out.txt"), "typed\n" + (c_ / "PV" / "EP1").string() + "\n");
    EXPECT_EQ(console_.events, (std::vector<std::string>{"HandOver", "TakeBack"}));
}

TEST_F(InterpreterTest, ComspecNamesTheShellBeforeShell) {
    const fs::path fake = c_ / "fakeshell";
    WriteFile(fake, "#!/bin/sh\nprintf '%s|' \"$@\" > \"$RECORD\"\n", true);
    ScopedEnv record("RECORD", record_.c_str());
    ScopedEnv comspec("COMSPEC", fake.c_str());
    ScopedEnv shell("SHELL", "/bin/false");
    Run(ShellCommand::Typed("dir *.pv"));
    // printf puts a bar after each argument, so there were two: "-c" and the whole line. The star
    // arrives as typed, because expanding it is left to the shell that gets the line.
    EXPECT_EQ(FileBytes(record_), "-c|dir *.pv|");
    // An empty typed line, and the interactive shell, start it with no line.
    Run(ShellCommand::Typed(""));
    // Without arguments printf still uses its format once, with an empty text, which leaves the
    // single bar. An empty argument after "-c" would give "-c||".
    EXPECT_EQ(FileBytes(record_), "|");
    Run(ExternalPrograms::InteractiveShell());
    EXPECT_EQ(FileBytes(record_), "|");
    // Three runs with two events each. The last record equals the one before it, so this count is
    // what shows that the third shell was started.
    EXPECT_EQ(console_.events.size(), 6u);
}

// Runs body in a child process whose terminal is a new pseudo-terminal, as
// the program's own terminal would be. Once the terminal shows `ready`, the
// keys are typed. Gives whether the child ended by itself within the time
// allowed, and all the terminal showed.
struct TerminalRun {
    // True only when the keys were typed in full and the child then ended with status 0. A shell
    // that leaves before `ready` is shown does not count.
    bool ended = false;
    std::string shown;
};

TerminalRun RunOnTerminal(const std::function<void()>& body, const std::string& ready, const std::string& keys) {
    TerminalRun run;
    // O_NOCTTY keeps this terminal from becoming the test program's own. O_CLOEXEC keeps the
    // master side out of the shell, which would otherwise hold its own terminal open.
    const UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (master.Get() < 0 || ::grantpt(master.Get()) != 0 || ::unlockpt(master.Get()) != 0) return run;
    const std::string slave = ::ptsname(master.Get());
    const pid_t child = ::fork();
    if (child == 0) {
        ::setsid();
        const int terminal = ::open(slave.c_str(), O_RDWR);  // becomes the controlling terminal
        if (terminal < 0) ::_exit(2);
        // The shell finds its terminal on descriptors 0, 1 and 2, so all three are pointed at the
        // new one.
        for (int fd = 0; fd < 3; ++fd) ::dup2(terminal, fd);
        // The child is a copy of the test program. It must not return into the test framework or
        // run the fixture's destructors, so both ways out use _exit: 3 after an exception, 0 after
        // a normal return.
        try {
            body();
        } catch (...) {
            ::_exit(3);
        }
        ::_exit(0);
    }
    if (child < 0) return run;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool typed = false;
    while (std::chrono::steady_clock::now() < deadline) {
        // The search goes over everything shown so far, because the text may arrive split over two
        // reads. Keys sent earlier could be taken by the start-up file instead of the prompt.
        if (!typed && run.shown.find(ready) != std::string::npos) {
            typed = ::write(master.Get(), keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
        }
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child) {
            run.ended = typed && WIFEXITED(status) && WEXITSTATUS(status) == 0;
            return run;
        }
        pollfd readable{master.Get(), POLLIN, 0};
        // The wait is at most 50 milliseconds, so the child and the deadline are looked at again
        // even when nothing is shown. Reading on also keeps the shell from blocking on a full
        // terminal buffer. A failed read, as after the child has closed its side, is passed over;
        // waitpid ends the loop.
        if (::poll(&readable, 1, 50) > 0) {
            char bytes[512];
            const ssize_t count = ::read(master.Get(), bytes, sizeof bytes);
            if (count > 0) run.shown.append(bytes, static_cast<std::size_t>(count));
        }
    }
    ::kill(child, SIGKILL);  // the shell under it goes with the terminal
    ::waitpid(child, nullptr, 0);
    return run;
}

// The screens say "Use DOS command EXIT to return": EXIT leaves each shell
// this machine has, and the user's own start-up file still runs first.
TEST_F(InterpreterTest, TheWordExitLeavesTheInteractiveShell) {
    const fs::path home = c_ / "home";
    const fs::path temporary = c_ / "tmp";
    fs::create_directories(home);
    fs::create_directories(temporary);
    WriteFile(home / ".bashrc", "echo own-bashrc-ran\n");
    // An interactive sh or dash reads the file named by ENV, bash reads .bashrc in HOME. Both are
    // set up here, so the user's real files play no part.
    const fs::path ownEnv = home / "it's mine" / "shrc";  // a quote in the name comes through
    WriteFile(ownEnv, "echo own-env-ran\n");
    ScopedEnv homeEnv("HOME", home.c_str());
    ScopedEnv userEnv("ENV", ownEnv.c_str());
    // The folder starts empty, so anything the interpreter leaves behind in it can be seen after
    // each shell.
    ScopedEnv tmpdir("TMPDIR", temporary.c_str());
    ScopedEnv comspec("COMSPEC", nullptr);
    int shells = 0;
    for (const char* name : {"sh", "dash", "bash"}) {
        fs::path path;
        for (const char* folder : {"/bin", "/usr/bin"})
            if (path.empty() && ::access((fs::path(folder) / name).c_str(), X_OK) == 0) path = fs::path(folder) / name;
        if (path.empty()) continue;
        ++shells;
        ScopedEnv shell("SHELL", path.c_str());
        // The text has two uses: it proves that the user's file ran, and it is the sign to type
        // EXIT. If the file does not run, no key is typed and the run ends at the deadline with
        // ended false.
        const std::string own = std::string(name) == "bash" ? "own-bashrc-ran" : "own-env-ran";
        // These shells tell capitals from small letters and have no command EXIT of their own;
        // without help from the interpreter they would answer "not found". The command runs in the
        // forked child, so its events do not reach console_ here.
        const TerminalRun run = RunOnTerminal([&] { Run(ExternalPrograms::InteractiveShell()); }, own, "EXIT\n");
        EXPECT_TRUE(run.ended) << name << " shows:\n" << run.shown;
        EXPECT_EQ(run.shown.find("not found"), std::string::npos) << name << " shows:\n" << run.shown;
        // The start-up file of ours is gone with the shell.
        EXPECT_TRUE(fs::is_empty(temporary)) << name;
        EXPECT_EQ(FileBytes(home / ".bashrc"), "echo own-bashrc-ran\n");
    }
    if (shells == 0) GTEST_SKIP() << "no sh, dash or bash on this machine";
}

}  // namespace
}  // namespace pv
