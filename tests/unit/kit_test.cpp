// The default "\vedoze\" kit: installed when missing, a user's own folder
// left alone, and its scripts doing their work behind the real command lines.
#include "platform/dos/kit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>

#include "platform/dos/dos_drive.h"
#include "platform/process/external_programs.h"
#include "platform/process/host_interpreter.h"
#include "tests/support/planted_entry.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_folder.h"

namespace pv {
namespace {

namespace fs = std::filesystem;
using test::FileBytes;
using test::ScopedEnv;

// The explicit size keeps a zero byte from cutting the text short, and every line end stays as
// embedded, which the byte-exact comparisons below rely on.
std::string Contents(const KitFile& file) { return std::string(reinterpret_cast<const char*>(file.bytes), file.size); }

class KitTest : public ::testing::Test {
protected:
    // Members are built in the order they are declared, so folder_ has to stay ahead of root_,
    // which reads its path. gtest makes a new fixture for each test.
    const test::TempFolder folder_;
    const fs::path root_ = folder_.Path();
};

TEST_F(KitTest, EmbeddedKitHoldsEveryProgramAndText) {
    std::set<std::string> names;
    for (const KitFile& file : KitFiles()) names.insert(file.name);
    // Comparing whole sets fails on an unexpected name as well as on a missing one, so a program
    // added to the kit has to be added here too.
    EXPECT_EQ(names, (std::set<std::string>{"Fmt.bat", "Fmt720.bat", "dos.hlp", "ed", "ed.bat", "edit", "list",
                                            "template.pv", "vedoze.hlp"}));
    for (const KitFile& file : KitFiles()) {
        const std::string text = Contents(file);
        const std::string name = file.name;
        // The texts are exempt from the script rules; the template even has to end its lines with
        // CR LF, as the next test checks.
        if (name.ends_with(".hlp") || name == "template.pv") continue;
        // Scripts: sh, with LF line ends only.
        EXPECT_EQ(text.rfind("#!/bin/sh\n", 0), 0u) << name;
        // The shell does not treat CR as a line end: it would become part of the last word of a
        // command.
        EXPECT_EQ(text.find('\r'), std::string::npos) << name;
    }
}

TEST_F(KitTest, TemplateIsAValidListFile) {
    std::string text;
    for (const KitFile& file : KitFiles())
        if (std::string(file.name) == "template.pv") text = Contents(file);
    // This must stop the test, not just note the failure: with an empty text, size() - 2 would
    // wrap round and substr would throw.
    ASSERT_FALSE(text.empty());
    ASSERT_EQ(text.substr(text.size() - 2), "\r\n");
    // The pattern is 25 characters long, blanks included: 5 digits and a blank make 6, the four
    // pairs with their colons 11 more, a blank 1, then 3 digits, a blank, 2 digits and the closing
    // blank 7. regex_match has to cover the whole line, so nothing may follow that last blank.
    const std::regex line("\\d{5} \\d\\d:\\d\\d:\\d\\d:\\d\\d \\d{3} \\d\\d ");
    std::size_t start = 0;
    int lines = 0;
    while (start < text.size()) {
        const auto end = text.find("\r\n", start);
        // Without this stop, npos + 2 would wrap to 1 and send the walk back to the start of the
        // text instead of ending it.
        ASSERT_NE(end, std::string::npos);
        const std::string one = text.substr(start, end - start);
        EXPECT_EQ(one.size(), 25u) << one;
        EXPECT_TRUE(std::regex_match(one, line)) << one;
        EXPECT_EQ(one.find('\n'), std::string::npos);
        start = end + 2;
        ++lines;
    }
    EXPECT_GE(lines, 2);
}

TEST_F(KitTest, HelpTextsDescribeTheKeys) {
    std::string help, dosHelp;
    for (const KitFile& file : KitFiles()) {
        if (std::string(file.name) == "vedoze.hlp") help = Contents(file);
        if (std::string(file.name) == "dos.hlp") dosHelp = Contents(file);
    }
    // The key row is compared with its exact spacing, so realigning it in the help text means
    // changing it here as well.
    EXPECT_NE(help.find(" Help    edL-Send-Pv-Send-Text    dOs    Copy   Del-All  Wipe     Data     eXit"),
              std::string::npos);
    for (const char* key : {"F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "Shift-F1", "Shift-F2",
                            "Shift-F3", "Shift-F4", "Shift-F5", "Shift-F6", "Shift-F8", "Shift-F9", "Space", "Del"})
        EXPECT_NE(help.find(key), std::string::npos) << key;
    EXPECT_NE(dosHelp.find(" HELP   CH DIR   LIST    EDIT   FORMAT  MK DIR  RENAME COPY-TO-A  SHELL   MAIN"),
              std::string::npos);
}

TEST_F(KitTest, InstalledWhenMissing) {
    const fs::path folder = root_ / "vedoze";
    InstallKitIfMissing(folder);
    ASSERT_TRUE(fs::is_directory(folder));
    for (const KitFile& file : KitFiles()) {
        const fs::path path = folder / file.name;
        EXPECT_EQ(FileBytes(path), Contents(file)) << file.name;
        const bool script = Contents(file).rfind("#!", 0) == 0;
        // The check works both ways: a file starting with "#!" must be executable, and a help text
        // or the template must not be.
        EXPECT_EQ(::access(path.c_str(), X_OK) == 0, script) << file.name;
    }
    // Nothing is left beside it.
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(root_)) ++entries;
    EXPECT_EQ(entries, 1);
}

TEST_F(KitTest, AUsersOwnFolderIsLeftAlone) {
    const fs::path folder = root_ / "vedoze";
    fs::create_directories(folder);
    std::ofstream(folder / "list") << "my own viewer";
    InstallKitIfMissing(folder);
    EXPECT_EQ(FileBytes(folder / "list"), "my own viewer");
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++entries;
    // Still one entry: the kit's other files are not filled in around the user's own.
    EXPECT_EQ(entries, 1);

    // The drive finds "\vedoze\" in any case: an upper-case folder is the user's kit too.
    const fs::path other = root_ / "other";
    fs::create_directories(other / "VEDOZE");
    InstallKitIfMissing(other / "vedoze");
    // This needs a host file system that tells upper from lower case; otherwise "vedoze" would be
    // found as the "VEDOZE" made above.
    EXPECT_FALSE(fs::exists(other / "vedoze"));
    EXPECT_TRUE(fs::is_empty(other / "VEDOZE"));
}

// Whatever stands at the kit folder's name is the user's: nothing is written
// there, nor where a link there points.
TEST_F(KitTest, NothingIsWrittenOverOrThroughWhatStandsAtTheName) {
    fs::create_directory(root_ / "elsewhere");
    int index = 0;
    for (const test::Entry kind : test::EveryEntry) {
        // Each kind of entry gets a drive folder of its own, so that the count of entries below
        // sees only what this round left.
        const fs::path drive = root_ / ("drive" + std::to_string(index++));
        const test::PlantedEntry planted(drive / "vedoze", kind, root_ / "elsewhere");
        InstallKitIfMissing(drive / "vedoze");
        EXPECT_TRUE(planted.StillStands()) << test::EntryName(kind);
        EXPECT_TRUE(planted.ElsewhereUntouched()) << test::EntryName(kind);
        // Even an empty folder counts as the user's and is not filled.
        if (kind == test::Entry::Folder) {
            EXPECT_TRUE(fs::is_empty(drive / "vedoze"));
        }
        int entries = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(drive)) ++entries;
        EXPECT_EQ(entries, 1) << test::EntryName(kind);  // no staging folder left beside it
    }
}

// ---------------------------------------------------------------- the kit behind the command lines

class RecordingConsole : public Console {
public:
    void Present(const ScreenBuffer&) override {}
    // An empty key, like the false from WaitForKeyOr, comes back at once, so nothing can block the
    // test waiting for an operator.
    std::string ReadKey(int) override { return ""; }
    bool WaitForKeyOr(int, int) override { return false; }
    void HandOver() override {}
    void TakeBack() override {}
    bool Monochrome() const override { return false; }
};

// The scripts wait for Enter on some paths: they read from an empty input
// here, and what they print goes to a file the test reads.
class RedirectedStdio {
public:
    // The swap is made on descriptors 0 and 1, not on the C++ streams, because the programs
    // started by the interpreter inherit descriptors.
    RedirectedStdio(const fs::path& output) {
        // Text still buffered belongs to the old output; unflushed, it would end up in the file.
        std::fflush(stdout);
        savedIn_ = ::dup(0);
        savedOut_ = ::dup(1);
        const int in = ::open("/dev/null", O_RDONLY);
        // O_TRUNC empties the file on every redirection, so it holds the output of the latest
        // command alone.
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::close(in);
        ::close(out);
    }
    ~RedirectedStdio() {
        // Flushing comes before the descriptors are put back, so that buffered text still reaches
        // the file. Tests therefore read the file only after this object is gone.
        std::fflush(stdout);
        ::dup2(savedIn_, 0);
        ::dup2(savedOut_, 1);
        ::close(savedIn_);
        ::close(savedOut_);
    }

private:
    // Duplicates of the original descriptors, owned by this object: the destructor copies them
    // back and closes them.
    int savedIn_, savedOut_;
};

TEST_F(KitTest, ScriptsDoTheirWorkBehindTheProgramsCommandLines) {
    const fs::path c = root_ / "C";
    InstallKitIfMissing(c / "vedoze");
    fs::create_directories(c / "PV" / "EP1");
    fs::create_directories(root_ / "FLOPPY");
    const fs::path record = root_ / "record.txt";
    const fs::path recorder = root_ / "recorder";
    std::ofstream(recorder) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" << record.string() << "\"\n";
    fs::permissions(recorder, fs::perms::owner_all);

    DosDrive drive(c);
    drive.MapDrive('A', root_ / "FLOPPY");
    // The plain file name given to EditWithEd below is looked up from here, which is why the
    // editor is expected to receive a path under C/PV/EP1.
    drive.ChangeDirectory("\\PV\\EP1");
    RecordingConsole console;
    std::vector<std::string> printed;
    // Lines the interpreter prints itself are collected here, apart from what the scripts write to
    // descriptor 1. The list must still be empty at the end.
    HostCommandInterpreter interpreter(drive, console, [&](const std::string& line, bool) { printed.push_back(line); });
    const fs::path output = root_ / "output.txt";
    ScopedEnv pager("PAGER", recorder.string());
    // The setting has to be split into words before it is run; taken whole, it would name a
    // program that does not exist. The record then shows "--wait" as the first argument and the
    // file as the second.
    ScopedEnv visual("VISUAL", recorder.string() + " --wait");  // an editor setting with its own option
    {
        // The inner block ends the redirection before the expectations run, so gtest's own
        // messages go to the real output.
        RedirectedStdio stdio(output);
        interpreter.Run(ExternalPrograms::HelpInViewer());
    }
    EXPECT_EQ(FileBytes(record), (c / "vedoze" / "vedoze.hlp").string() + "\n");
    {
        RedirectedStdio stdio(output);
        interpreter.Run(ExternalPrograms::TitleBoxHelpViewer(""));  // no file: the help text beside it
    }
    EXPECT_EQ(FileBytes(record), (c / "vedoze" / "vedoze.hlp").string() + "\n");
    {
        RedirectedStdio stdio(output);
        interpreter.Run(ExternalPrograms::HelpInEditor());
    }
    EXPECT_EQ(FileBytes(record), "--wait\n" + (c / "vedoze" / "vedoze.hlp").string() + "\n");
    {
        RedirectedStdio stdio(output);
        interpreter.Run(ExternalPrograms::EditWithEd("NEW NAME.PV"));
    }
    // The name holds a blank and yet fills one line of the record, so it reached the editor as a
    // single argument. The file does not exist beforehand; the path is passed on all the same.
    EXPECT_EQ(FileBytes(record), "--wait\n" + (c / "PV" / "EP1" / "NEW NAME.PV").string() + "\n");
    {
        RedirectedStdio stdio(output);
        interpreter.Run(ExternalPrograms::Format(true, "A:"));
    }
    const std::string formatted = FileBytes(output);
    EXPECT_NE(formatted.find("720K"), std::string::npos) << formatted;
    // The script is expected to name the host folder mapped to A:, not just the drive letter.
    EXPECT_NE(formatted.find((root_ / "FLOPPY").string()), std::string::npos) << formatted;
    {
        RedirectedStdio stdio(output);
        interpreter.Run(ExternalPrograms::ViewFile("NONE.TXT"));  // says so and returns
    }
    EXPECT_NE(FileBytes(output).find("cannot show"), std::string::npos);
    EXPECT_TRUE(printed.empty());
    EXPECT_TRUE(fs::is_empty(root_ / "FLOPPY"));  // the format scripts change nothing
}

}  // namespace
}  // namespace pv
