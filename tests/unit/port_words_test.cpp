// The one reading of port words, and the port profiles it consults.
#include "platform/serial/port_words.h"

#include "platform/serial/serial_port.h"
#include "vedoze/start_up.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/scoped_env.h"
#include "tests/support/temp_folder.h"

namespace pv {
namespace {

namespace fs = std::filesystem;

// Replaces what the file held. The stream is a temporary and closes at the end of its statement,
// so the text is on disk before the next read.
void Write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// What a refused call said, or "" when it was not refused.
template <typename Call>
std::string Refusal(Call call) {
    // An exception of another type is not caught here and fails the test.
    try {
        call();
    } catch (const std::runtime_error& refused) {
        return refused.what();
    }
    return "";
}

TEST(PortWords, EachKindOfWordNamesItsPort) {
    const test::TempFolder devices;
    const fs::path dev = devices.Path();
    // A link to /dev/null gives the name a character device behind it. The regular file "plain"
    // below has none and is refused further down.
    fs::create_symlink("/dev/null", dev / "ttyUSB0");
    fs::create_symlink("/dev/null", dev / "deck3");  // shadowed by the profile of that name
    std::ofstream(dev / "plain") << "x";
    // The last two fields are the file and line that come back in the source text. "spare" has a
    // bare device name as its port, looked up in dev; "loop" has another profile's name and is
    // kept for the last check.
    const PortProfiles profiles({
        {"deck3", "rfc2217:machineroom-3:4001", "25", "02", "120", "08", "/srv/lists/deck3", "/etc/p.toml", 4},
        {"spare", "ttyUSB0", "", "", "", "", "", "/etc/p.toml", 9},
        {"desk", "COM2", "", "", "", "", "", "/etc/p.toml", 12},
        {"loop", "spare", "", "", "", "", "", "/etc/p.toml", 15},
    });
    // A word with a slash is a path counted from the current folder, not from dev, and its dots
    // are folded away: sub/../tty1 becomes here/tty1.
    const std::string here = fs::current_path().string();
    struct Case {
        std::string word;
        PortWord::Kind kind;
        int com;
        std::string device;
        std::string source;
    };
    using Kind = PortWord::Kind;
    // A com port leaves device empty, and the other kinds leave com at 0. Com names may be in
    // lower case and end in a colon, while a network word keeps its letters as typed.
    const Case cases[] = {
        {"COM1", Kind::Com, 1, "", ""},
        {"com2:", Kind::Com, 2, "", ""},
        {"/dev/ttyS0", Kind::Device, 0, "/dev/ttyS0", ""},
        {"./ttyLINK", Kind::Device, 0, here + "/ttyLINK", ""},
        {"sub/../tty1", Kind::Device, 0, here + "/tty1", ""},
        {"tcp:host:2000", Kind::Network, 0, "tcp:host:2000", ""},
        {"RFC2217:host:4001", Kind::Network, 0, "RFC2217:host:4001", ""},
        {"ttyUSB0", Kind::Device, 0, (dev / "ttyUSB0").string(), ""},
        // A name wins over /dev/WORD, and its port is read as any word is.
        {"deck3", Kind::Network, 0, "rfc2217:machineroom-3:4001", "the profile deck3 (/etc/p.toml:4)"},
        {"spare", Kind::Device, 0, (dev / "ttyUSB0").string(), "the profile spare (/etc/p.toml:9)"},
        {"desk", Kind::Com, 2, "", "the profile desk (/etc/p.toml:12)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        const PortWord word = ResolvePortWord(c.word, dev, &profiles);
        EXPECT_EQ(word.kind, c.kind);
        EXPECT_EQ(word.com, c.com);
        EXPECT_EQ(word.device, c.device);
        EXPECT_EQ(word.source, c.source);
        // The profile travels with the port exactly when the word was a profile's name, which is
        // also when source is filled.
        EXPECT_EQ(word.profile.has_value(), !c.source.empty());
    }
    EXPECT_EQ(ResolvePortWord("deck3", dev, &profiles).profile->tempo, "120");
    // The text form ends in a colon for either kind, and a com name comes out in lower case.
    EXPECT_EQ(PortNameText(ResolvePortWord("COM2", dev, &profiles)), "com2:");
    EXPECT_EQ(PortNameText(ResolvePortWord("tcp:h:1", dev, &profiles)), "tcp:h:1:");

    // Anything else is refused with what a port may be; a name's port is
    // never another name.
    for (const std::string word : {"COM3", "ttyUSB9", "plain", ""}) {
        // COM3 is past the two com ports, ttyUSB9 is not in dev, "plain" is there but is no
        // device, and the last word is empty.
        SCOPED_TRACE(word);
        const std::string why = Refusal([&] { ResolvePortWord(word, dev, &profiles); });
        EXPECT_NE(why.find("a port is COM1, COM2, a device path"), std::string::npos) << why;
        EXPECT_NE(why.find("pvzade ports"), std::string::npos) << why;
    }
    EXPECT_NE(Refusal([&] { ResolvePortWord("loop", dev, &profiles); }).find("/etc/p.toml:15: the port 'spare'"),
              std::string::npos);
}

TEST(PortProfiles, TheUsersFileWinsAndBadFilesAreRefusedWithTheirLine) {
    const test::TempFolder folder;
    const fs::path system = folder.Path() / "etc.toml";
    const fs::path user = folder.Path() / "user.toml";
    Write(system,
          "# the machine room\n"
          "[deck3]\nport = \"rfc2217:machineroom-3:4001\"\nstandard = \"Drop\"\ntempo = 120\n"
          "[deck4]\nport = \"/dev/ttyUSB4\"\nwatch = \"/srv/lists/deck4\"\n");
    Write(user, "[deck3]\nport = \"tcp:localhost:2000\"\ngroup = \"07\"\n");
    // Later files win over earlier ones, and a file that does not exist is passed over. deck3 is
    // in both files and counts once, which leaves two entries.
    const PortProfiles profiles = ReadPortProfiles({system, user, folder.Path() / "missing.toml"});
    ASSERT_EQ(profiles.Entries().size(), 2u);
    const PortProfile* deck3 = profiles.Find("deck3");
    ASSERT_NE(deck3, nullptr);
    EXPECT_EQ(deck3->port, "tcp:localhost:2000");
    EXPECT_EQ(deck3->group, "07");
    EXPECT_EQ(deck3->tempo, "");  // the user's table stands for the whole name
    EXPECT_EQ(deck3->file, user.string());
    EXPECT_EQ(deck3->line, 1);
    EXPECT_EQ(profiles.Find("deck4")->watch, "/srv/lists/deck4");
    // The profiles read here are a temporary, so what Find points to may be used within this
    // statement but not kept.
    EXPECT_EQ(ReadPortProfiles({system}).Find("deck3")->standard, "drop");
    EXPECT_EQ(ReadPortProfiles({system}).Find("deck3")->tempo, "120");

    struct Bad {
        std::string text;
        std::string said;  // after "FILE:"
    };
    const Bad bad[] = {
        {"[deck3]\nport = \"x\"\n[deck3\n", "3: "},
        {"[deck3]\nstandard = \"25\"\n", "1: [deck3] has no port"},
        {"[deck3]\nport = \"x\"\ntempo = 1200\n", "3: tempo must be 1 to 3 digits"},
        {"[deck3]\nport = \"x\"\ngroup = -1\n", "3: group must be 1 to 2 digits"},
        {"[deck3]\nport = \"x\"\nstandard = \"50\"\n", "3: standard must be"},
        {"[deck3]\nport = \"x\"\nspeed = 9600\n", "3: unknown key 'speed'"},
        {"[deck3]\nport = 7\n", "2: port must be a text"},
        {"[deck3]\nport = \"x\"\nwatch = \"lists\"\n", "3: watch must be a folder's full path"},
        {"[COM1]\nport = \"x\"\n", "1: 'COM1' cannot be a name"},
        {"[\"tcp:a:1\"]\nport = \"x\"\n", "1: 'tcp:a:1' cannot be a name"},
        {"[\"a/b\"]\nport = \"x\"\n", "1: 'a/b' cannot be a name"},
        {"deck3 = \"tcp:a:1\"\n", "1: 'deck3' must be a table"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.text);
        // The system file stays good throughout, so the refusal comes from the user's file. One
        // bad file refuses the whole reading, and the message has to begin with the file and line.
        Write(user, b.text);
        const std::string why = Refusal([&] { ReadPortProfiles({system, user}); });
        EXPECT_TRUE(why.starts_with(user.string() + ":" + b.said)) << why;
    }
}

TEST(PortProfiles, InstalledOnesComeFromTheUsersConfigFolderAndAreReadAgainWhenForgotten) {
    const test::TempFolder folder;
    // Declared after the folder, so the variable is put back before the folder object goes.
    const test::ScopedEnv config("XDG_CONFIG_HOME", folder.Path().string());
    const fs::path file = folder.Path() / "pvzade" / "ports.toml";
    // The user's file is last in the list because a later file wins.
    EXPECT_EQ(PortProfileFiles().back(), file);
    Write(file, "[deck1]\nport = \"tcp:localhost:1\"\n");
    // An earlier test in this process may have left its profiles in memory, so they are dropped
    // before the first look.
    ForgetPortProfiles();
    EXPECT_NE(InstalledPortProfiles().Find("deck1"), nullptr);
    Write(file, "[deck2]\nport = \"tcp:localhost:2\"\n");
    EXPECT_NE(InstalledPortProfiles().Find("deck1"), nullptr);  // kept until forgotten
    ForgetPortProfiles();
    EXPECT_EQ(InstalledPortProfiles().Find("deck1"), nullptr);
    // Without a folder and profiles of its own, the call consults the installed profiles, here the
    // second version of the file.
    EXPECT_EQ(ResolvePortWord("deck2").device, "tcp:localhost:2");
    // Keeps this folder's profiles from reaching later tests. Nothing may look at them after this
    // line, or they would be held again.
    ForgetPortProfiles();
}

// The screen takes a name as its device argument and as --port, a name of
// a com port as that port; a name whose port is wrong says so.
TEST(PortWords, TheScreensCommandLineTakesNames) {
    const test::TempFolder folder;
    const test::ScopedEnv config("XDG_CONFIG_HOME", folder.Path().string());
    Write(folder.Path() / "pvzade" / "ports.toml",
          "[deck3]\nport = \"rfc2217:machineroom-3:4001\"\n[desk]\nport = \"com2\"\n[bad]\nport = \"nowhere9\"\n");
    ForgetPortProfiles();
    const std::string file = (folder.Path() / "pvzade" / "ports.toml").string();
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"deck3"}, {"--port", "deck3"}}) {
        const CommandLine line = ReadCommandLine(arguments, folder.Path());
        EXPECT_EQ(line.action, CommandLine::Action::Start) << line.problem;
        EXPECT_EQ(line.devicePath, "rfc2217:machineroom-3:4001");
        EXPECT_EQ(line.deviceSource, "the profile deck3 (" + file + ":1)");
    }
    // A name for a com port is replaced in the tail by the com name in capitals, and the words
    // before it stay.
    EXPECT_EQ(ReadCommandLine({"BW", "desk"}, folder.Path()).tail, "BW COM2");
    // A wrong port does not throw here: it turns the action into Usage and leaves the reason in
    // problem. The line given is that of the [bad] header, not of its port.
    const CommandLine bad = ReadCommandLine({"bad"}, folder.Path());
    EXPECT_EQ(bad.action, CommandLine::Action::Usage);
    EXPECT_TRUE(bad.problem.starts_with(file + ":5: the port 'nowhere9' of [bad] is no port")) << bad.problem;
    ForgetPortProfiles();
}

// PVZADE_COM1 and PVZADE_COM2 take the words --port takes, bar the com
// names they stand for.
TEST(PortWords, TheComVariablesTakePortWords) {
    const test::TempFolder folder;
    const test::ScopedEnv config("XDG_CONFIG_HOME", folder.Path().string());
    Write(folder.Path() / "pvzade" / "ports.toml", "[deck1]\nport = \"tcp:localhost:2001\"\n");
    ForgetPortProfiles();
    {
        // The inner block ends this setting before the next case begins.
        const test::ScopedEnv com("PVZADE_COM1", "deck1");
        const SerialSettings settings = ParseSerialSettings("com1: 9600,N,8,1");
        EXPECT_EQ(settings.devicePath, "tcp:localhost:2001");
        // The source names both steps, first the variable and then the profile its value led to.
        EXPECT_NE(settings.deviceSource.find("set by PVZADE_COM1, the profile deck1"), std::string::npos);
    }
    {
        // The path is taken although the test creates no such device; reading the settings does
        // not need it to exist.
        const test::ScopedEnv com("PVZADE_COM2", "/dev/ttyUSB7");
        EXPECT_EQ(ParseSerialSettings("com2: 9600,N,8,1").devicePath, "/dev/ttyUSB7");
    }
    // COM2 is a good word for --port but not here, where a com name would stand for another com
    // name. The second value is neither a profile nor a device.
    for (const char* value : {"COM2", "nothing-here"}) {
        SCOPED_TRACE(value);
        const test::ScopedEnv com("PVZADE_COM1", value);
        try {
            ParseSerialSettings("com1: 9600,N,8,1");
            // Reached when nothing was thrown, since a value that is taken would otherwise pass
            // unnoticed.
            ADD_FAILURE() << "taken";
        } catch (const PortOpenError& refused) {
            EXPECT_EQ(refused.Number(), Failure::DeviceUnavailable);
            EXPECT_EQ(refused.Description().source, "set by PVZADE_COM1");
        }
    }
    ForgetPortProfiles();
}

}  // namespace
}  // namespace pv
