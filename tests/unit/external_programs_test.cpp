// The external command lines: each text exactly as the program writes it.
#include "platform/process/external_programs.h"

#include <gtest/gtest.h>

namespace pv {
namespace {

namespace X = ExternalPrograms;

TEST(ExternalPrograms, CommandLineTexts) {
    // Text joins program and arguments with one blank and keeps case and padding: EP1.PV padded to
    // twelve characters gives seven blanks before "A:". An empty argument still leaves the joining
    // blank, as in "\vedoze\list ", and a source drive runs straight into the file name.
    const std::pair<ShellCommand, std::string> cases[] = {
        {X::HelpInViewer(), "\\vedoze\\list \\vedoze\\vedoze.hlp"},
        {X::HelpInEditor(), "\\vedoze\\edit \\vedoze\\vedoze.hlp"},
        {X::DosHelpInViewer(), "\\vedoze\\List \\vedoze\\dos.hlp"},
        {X::DosHelpInEditor(), "\\vedoze\\ed \\vedoze\\dos.hlp"},
        {X::ViewFile("SHOW.EDL    "), "\\vedoze\\list SHOW.EDL    "},
        {X::TitleBoxHelpViewer(""), "\\vedoze\\list "},
        {X::TitleBoxHelpViewer("PV.HLP"), "\\vedoze\\list PV.HLP"},
        {X::TitleBoxHelpEditor(""), "\\vedoze\\ed "},
        {X::EditFormatBatch(true), "\\vedoze\\ed \\vedoze\\Fmt720.bat"},
        {X::EditFormatBatch(false), "\\vedoze\\ed \\vedoze\\Fmt.bat"},
        {X::EditWithEd("SHOW.EDL"), "\\VEDOZE\\ED SHOW.EDL"},
        {X::Format(true, "B:"), "\\vedoze\\Fmt720 B:"},
        {X::Format(false, "A:"), "\\vedoze\\fmt A:"},
        {X::CopyTemplate(), "copy \\vedoze\\template.pv"},
        {X::CopyFromFloppy("B:", "SHOW.EDL    "), "copy B:SHOW.EDL    "},
        {X::CopyToFloppy("EP1.PV      ", "A:"), "copy EP1.PV       A:"},
        {X::CopyToA("EP1.PV"), "copy EP1.PV A:"},
        {X::Rename("OLD.PV      ", "NEW.PV"), "Rename OLD.PV       NEW.PV"},
        {X::InteractiveShell(), ""},
    };
    for (const auto& [command, text] : cases) {
        EXPECT_EQ(command.Text(), text);
        // Holds for the interactive shell too, whose text is empty.
        EXPECT_FALSE(command.typed) << text;
    }
    EXPECT_EQ(X::EditorTestFile, "\\vedoze\\ed.bat");
}

TEST(ExternalPrograms, FileNamesStayOneArgument) {
    // A name with blanks is one word, never split into two.
    const ShellCommand view = X::ViewFile("MY FILE.TXT");
    // The parts are compared because the text cannot show them: "\vedoze\list MY FILE.TXT" would
    // read the same with one argument or two.
    EXPECT_EQ(view.program, "\\vedoze\\list");
    EXPECT_EQ(view.arguments, std::vector<std::string>{"MY FILE.TXT"});
    const ShellCommand copy = X::CopyToFloppy("A B.PV", "B:");
    EXPECT_EQ(copy.arguments, (std::vector<std::string>{"A B.PV", "B:"}));
    // An empty program sets the interactive shell apart from the other commands.
    EXPECT_TRUE(X::InteractiveShell().program.empty());
}

}  // namespace
}  // namespace pv
