// The command loop: legend, indicators, hot-keys and the remote-control
// keys as bytes on the wire.
#include "vedoze/command_loop.h"

#include <gtest/gtest.h>

#include "platform/error_trap.h"
#include "tests/support/test_platform.h"
#include "vedoze/device_link.h"
#include "veziv1/error_messages.h"

namespace pv {
namespace {

namespace Key = test::Key;
using test::TestPlatform;

// The values come in as ints because most of the command bytes lie above 127; the cast turns 185
// into the same char value that the recorded device output holds, so the strings compare byte for
// byte.
std::string Bytes(std::initializer_list<int> values) {
    std::string bytes;
    for (int value : values) bytes += static_cast<char>(value);
    return bytes;
}

// The platform is declared first, so it exists before the state and outlives it. The constructor
// sets the port name before opening the channel, and arms the trap and its handler before both, so
// an error during the open already has somewhere to go.
struct LoopFixture {
    TestPlatform platform;
    ProgramState state;
    KeyDispatchTable table;
    LoopFixture() {
        Trap().ArmMainTrap();
        Trap().SetMessageHandler(ShowErrorMessage);
        AddRemoteControlRows(table);
        state.portName = "com1:";
        OpenDeviceChannel(state);
    }
    // Runs the loop over the keys and an Esc to leave it.
    std::string Run(std::initializer_list<std::string> keys) {
        // The keys are queued in full before the loop starts, since the loop runs to its end
        // inside this call. Keys a test pressed earlier stay ahead of these, which is why Run({})
        // can be used to add just the closing Esc.
        platform.Press(keys);
        platform.Press(Key::Esc);
        RunCommandLoop(state, table);
        return platform.Device().sent;
    }
};

// A command here is one byte followed by CR LF (13, 10). Some keys depend on the flags: F8 sends
// 185, then 186 the second time, while Shift+F8 sends 185 both times. Space sends 193 and sets the
// data flag, so the F9 after it sends 188, whereas a lone "d" on a fresh state sends 187.
TEST(CommandLoop, RemoteControlKeysPutExactlyTheirBytesOnTheWire) {
    struct Case {
        std::vector<std::string> keys;
        std::string bytes;
    };
    const Case cases[] = {
        {{Key::F(8), Key::F(8)}, Bytes({185, 13, 10, 186, 13, 10})},
        {{" ", Key::F(9)}, Bytes({193, 13, 10, 188, 13, 10})},
        {{Key::ShiftF(8), Key::ShiftF(8)}, Bytes({185, 13, 10, 185, 13, 10})},
        {{"+", "-"}, Bytes({191, 13, 10, 192, 13, 10})},
        {{Key::Up, Key::Down, Key::Del}, Bytes({189, 13, 10, 190, 13, 10, 184, 13, 10})},
        {{Key::AltF(1)}, Bytes({189, 13, 10})},  // Alt+F1 reads as Up
        {{"w", "W"}, Bytes({185, 13, 10, 186, 13, 10})},
        {{"d"}, Bytes({187, 13, 10})},
        // Keys without a row only clear and redraw.
        {{Key::ShiftF(7), Key::ShiftF(10), Key::Enter, Key::Left, Key::Right, "7", "Q"}, ""},
    };
    // A new fixture for each case starts with fresh flags and an empty wire. With a shared one, a
    // wipe flag left on would turn the next F8 from 185 into 186.
    for (const auto& c : cases) {
        LoopFixture loop;
        for (const auto& key : c.keys) loop.platform.Press(key);
        EXPECT_EQ(loop.Run({}), c.bytes) << c.keys.size();
    }
}

// The flag changes although 187, the byte that "d" sends to turn data on, does not go out. The
// next F9 relies on this flag to choose its byte.
TEST(CommandLoop, SpaceSetsDataWithoutSendingDataOn) {
    LoopFixture loop;
    loop.Run({" "});
    EXPECT_TRUE(loop.state.dataOn);
    EXPECT_EQ(loop.platform.Device().sent, Bytes({193, 13, 10}));
}

TEST(CommandLoop, LegendAndIndicators) {
    LoopFixture loop;
    loop.platform.MakeDir("PV");
    ChangeDirectory("\\PV");
    loop.state.dataOn = true;
    loop.state.wipeOn = true;
    loop.platform.Press(Key::Esc);
    RunCommandLoop(loop.state, loop.table);
    // The legend text stays whole even with both flags on, because an active flag changes the
    // colours of its word and not the characters.
    EXPECT_EQ(loop.platform.Row(25), CommandLegend);
    EXPECT_EQ(loop.platform.Text(25, WipeColumn, 4), "Wipe");
    // In a PC text attribute the high digit is the background and the low digit the foreground, so
    // 0x17 and 0x71 are the same two colours swapped.
    EXPECT_EQ(loop.platform.Attribute(25, WipeColumn), 0x17);  // normal colours: it stands out
    EXPECT_EQ(loop.platform.Attribute(25, DataColumn), 0x17);
    EXPECT_EQ(loop.platform.Attribute(25, 2), 0x71);
    EXPECT_EQ(loop.platform.Row(24), FunctionKeyRow);
    EXPECT_EQ(loop.platform.Text(23, 32, 17), " Select Function ");
    EXPECT_EQ(loop.platform.Text(1, 38, 3), "\\PV");
}

TEST(CommandLoop, ASendOnAPortThatCouldNotBeOpenedShowsBadFileNameAndGoesOn) {
    TestPlatform platform;
    Trap().ArmMainTrap();
    Trap().SetMessageHandler(ShowErrorMessage);
    ProgramState state;
    KeyDispatchTable table;
    AddRemoteControlRows(table);
    state.portName = "com2:";
    platform.FailNextOpen(Failure::DeviceUnavailable);
    platform.Press(Key::Enter);  // answers "Device not available"
    // MainStep hands the error from the open to the message handler and then returns here, leaving
    // the channel closed for the sends below. The Enter queued above is used up by the message.
    MainStep([&] { OpenDeviceChannel(state); });
    EXPECT_NE(platform.Row(25).find(" Device not available ... Hit any Key "), std::string::npos);
    EXPECT_FALSE(state.deviceChannel.IsOpen());
    std::vector<std::string> shown;
    // This handler reads row 25 right after the message was shown, before the loop can redraw the
    // bar over it.
    Trap().SetMessageHandler([&](int number) {
        ShowErrorMessage(number);
        shown.push_back(platform.Row(25));
    });
    // Up and Del each fail to send, and the Enter after each one dismisses its message. Esc then
    // leaves the loop, so an empty key queue proves that a message takes exactly one key.
    platform.Press({Key::Up, Key::Enter, Key::Del, Key::Enter, Key::Esc});
    RunCommandLoop(state, table);
    ASSERT_EQ(shown.size(), 2u);
    for (const auto& row : shown) EXPECT_NE(row.find(" Bad file name ... Hit any Key "), std::string::npos);
    EXPECT_EQ(platform.KeysLeft(), 0u);
    EXPECT_EQ(platform.Device().sent, "");
}

// The channel is never opened here, so both sends fail with the bad file number error.
TEST(CommandLoop, TwoFailedSendsGiveTwoMessagesAndTheFlagsStayChanged) {
    TestPlatform platform;
    Trap().ArmMainTrap();
    std::vector<int> messages;
    Trap().SetMessageHandler([&](int number) {
        messages.push_back(number);
        ShowErrorMessage(number);
    });
    ProgramState state;
    KeyDispatchTable table;
    AddRemoteControlRows(table);
    // Each "x" must be taken by the message. If one reached the loop it would act as the exit
    // hot-key, and the keys after it would be left over.
    platform.Press({Key::F(8), "x", Key::F(9), "x", Key::Esc});
    RunCommandLoop(state, table);
    EXPECT_EQ(messages, (std::vector<int>{Failure::BadFileNameOrNumber, Failure::BadFileNameOrNumber}));
    // A failed send does not undo the flag, so a second F8 would treat wipe as already on.
    EXPECT_TRUE(state.wipeOn);
    EXPECT_TRUE(state.dataOn);
    EXPECT_EQ(platform.KeysLeft(), 0u);
}

// Several letters may share a function key, as S and V do with F3. A letter without a mapping,
// such as A or F, comes back as its own code.
TEST(CommandLoop, HotKeysMapToFunctionKeys) {
    const std::pair<std::string, KeyCode> cases[] = {
        {"H", Keys::F1}, {"L", Keys::F2}, {"S", Keys::F3},      {"V", Keys::F3}, {"G", Keys::ShiftF3},
        {"O", Keys::F4}, {"T", Keys::F4}, {"E", Keys::ShiftF4}, {"C", Keys::F6}, {"W", Keys::F8},
        {"D", Keys::F9}, {"X", Keys::F10}, {"A", 'A'},          {"F", 'F'},
    };
    for (const auto& [letter, code] : cases) EXPECT_EQ(MapHotKey(KeyCodeOf(letter), letter), code) << letter;
}

TEST(CommandLoop, XLeavesTheLoop) {
    LoopFixture loop;
    loop.platform.Press("x");
    RunCommandLoop(loop.state, loop.table);
    EXPECT_EQ(loop.platform.KeysLeft(), 0u);
}

TEST(KeyDispatchTable, NoKeyHasTwoRows) {
    KeyDispatchTable table;
    AddRemoteControlRows(table);
    // F8 already has its row from the call above, so adding it again must throw instead of
    // replacing or shadowing the first handler.
    EXPECT_THROW(table.AddRow(Keys::F8, [](ProgramState&) {}), std::logic_error);
}

TEST(DeviceLink, StandardAndSettings) {
    TestPlatform platform;
    ProgramState state;
    state.portName = "com2:";
    OpenDeviceChannel(state);
    EXPECT_EQ(platform.OpenedPorts().back(), "com2: 9600,N,8,1,CD0,CS0,DS0,OP0");
    // The standard goes out as a digit one lower than the argument: 4 becomes 181, a blank (32)
    // and "3" (51), then CR LF.
    SendStandard(state, 4);
    SendCommand(state, CmdDelete);
    EXPECT_EQ(platform.Device().sent, Bytes({181, 32, 51, 13, 10, 184, 13, 10}));
}

}  // namespace
}  // namespace pv
