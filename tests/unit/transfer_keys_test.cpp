// The transfer keys of the command loop: the question flows of F2, F4 and
// F7, the direct transfers, and Select Standard.
#include "vedoze/transfer_keys.h"

#include <gtest/gtest.h>

#include "platform/error_trap.h"
#include "platform/platform_services.h"
#include "tests/support/test_platform.h"
#include "vedoze/device_link.h"

namespace pv {
namespace {

namespace Key = test::Key;
using test::TestPlatform;

const std::string EventLine = "001 AX V C 01:00:00:00 01:00:05:00 02:00:00:00 02:00:05:00";
const std::string Request = "\xB4\r\n";
const std::string DeleteAll = "\xC2\r\n";

struct Loop {
    TestPlatform platform;
    ProgramState state;
    KeyDispatchTable table;
    std::vector<int> reports;
    Loop() {
        Trap().ArmMainTrap();
        Trap().SetMessageHandler([this](int number) { reports.push_back(number); });
        state.portName = "com1:";
        OpenDeviceChannel(state);
        AddTransferRows(table);
    }
    void Run(KeyCode key) {
        const KeyAction* action = table.Find(key);
        ASSERT_NE(action, nullptr);
        (*action)(state);
    }
};

TEST(TransferKeys, QuestionFlows) {
    // The operator's keys after the question: the upload's name and its
    // closing key; then what each download asks (the file, the three
    // prompts, the closing key).
    const std::vector<std::string> uploadKeys = {Key::Enter, Key::Enter};
    const std::vector<std::string> edlKeys = {Key::Enter, Key::Enter, Key::Enter, Key::Enter, Key::Enter};
    // Up: the file list may open on the uploaded A.PV; the EDL is above it.
    const std::vector<std::string> textKeys = {Key::Up, Key::Enter, Key::Enter, Key::Enter, Key::Enter, Key::Enter};
    const std::string edlLine = "\xB1" "01001 02:00:00:00 080 04 \r\n";
    const std::string textLine = "\xB1" "01001 01:00:00:00 080 04 \r\n";
    struct Case {
        KeyCode key;
        std::string answer;
        std::vector<std::string> actionKeys;
        std::string wire;
    };
    const Case cases[] = {
        {Keys::F2, "Y", edlKeys, Request + edlLine},
        {Keys::F2, "n", edlKeys, edlLine},
        {Keys::F2, Key::Enter, edlKeys, Request + edlLine},  // the default is yes
        {Keys::F2, Key::Esc, {}, ""},
        {Keys::F2, Key::F(10), {}, ""},
        {Keys::F4, "y", textKeys, Request + textLine},
        {Keys::F4, "N", textKeys, textLine},
        {Keys::F4, Key::Esc, {}, ""},
        {Keys::F7, "Y", {}, Request + DeleteAll},
        {Keys::F7, "N", {}, DeleteAll},
        {Keys::F7, Key::Esc, {}, ""},
    };
    for (const Case& c : cases) {
        Loop keys;
        keys.platform.WriteFile("A.EDL", EventLine + "\r\n");
        keys.state.currentFile = "A.EDL";
        keys.state.cancelFlag = -1;  // left over from an earlier prompt: it must not count
        keys.platform.Press(c.answer);
        const bool yes = c.answer == "Y" || c.answer == "y" || c.answer == Key::Enter;
        if (yes)
            for (const auto& key : uploadKeys) keys.platform.Press(key);
        for (const auto& key : c.actionKeys) keys.platform.Press(key);
        keys.Run(c.key);
        EXPECT_EQ(keys.platform.Device().sent, c.wire) << c.key << " " << c.answer;
        EXPECT_EQ(keys.platform.KeysLeft(), 0u) << c.key << " " << c.answer;
        EXPECT_TRUE(keys.reports.empty()) << c.key << " " << c.answer;
    }
}

TEST(TransferKeys, TheQuestionTexts) {
    for (const auto& [key, text] : {std::pair{Keys::F2, " Get current file from Parvane Y/n? "},
                                    std::pair{Keys::F4, " Get current file from Parvane Y/n? "},
                                    std::pair{Keys::F7, " Get current list from Parvane before DELETE Y/n? "}}) {
        Loop keys;
        keys.platform.Press(Key::Esc);
        keys.Run(key);
        EXPECT_NE(keys.platform.Row(25).find(text), std::string::npos) << key;
    }
}

TEST(TransferKeys, TheActionFollowsHoweverTheUploadEnded) {
    {
        // F7, yes, and the upload's name entry left with Esc: Del-All still goes out.
        Loop keys;
        keys.state.currentFile = "A.EDL";
        keys.platform.Press({"Y", Key::Esc});
        keys.Run(Keys::F7);
        EXPECT_EQ(keys.platform.Device().sent, DeleteAll);
        EXPECT_EQ(keys.platform.KeysLeft(), 0u);
    }
    {
        // F2, yes, and "N" at the upload's existing-file question: the EDL download still runs.
        Loop keys;
        keys.platform.WriteFile("A.EDL", EventLine + "\r\n");
        keys.platform.WriteFile("A.pv", "kept\r\n");
        keys.state.currentFile = "A.EDL";
        keys.platform.Press({"Y", Key::Enter, "N"});
        keys.platform.Press({Key::Enter, Key::Enter, Key::Enter, Key::Enter, Key::Enter});
        keys.Run(Keys::F2);
        EXPECT_EQ(keys.platform.Device().sent, "\xB1" "01001 02:00:00:00 080 04 \r\n");
        EXPECT_EQ(keys.platform.ReadFile("A.pv"), "kept\r\n");
        EXPECT_EQ(keys.platform.KeysLeft(), 0u);
    }
}

TEST(TransferKeys, F3AndShiftF3RunTheirTransfersAtOnce) {
    Loop keys;
    keys.platform.WriteFile("EP1.PV", "line one\r\n");
    keys.platform.Press({Key::Enter, Key::Enter});
    keys.Run(Keys::F3);
    EXPECT_EQ(keys.platform.Device().sent, "\xB1line one\r\n");

    keys.platform.Device().sent.clear();
    keys.platform.Press({Key::Enter, "y", Key::Enter});  // EP1.pv exists: replace it
    keys.Run(Keys::ShiftF3);
    EXPECT_EQ(keys.platform.Device().sent, Request);
    EXPECT_EQ(keys.platform.ReadFile("EP1.pv"), "line one\r\n");  // the Parvane's list, fetched back
    EXPECT_EQ(keys.platform.KeysLeft(), 0u);
}

TEST(SelectStandard, SendsTheHighlightedEntryHoweverTheListIsLeft) {
    Loop keys;
    keys.platform.Press({Key::Down, Key::Down, Key::Esc});
    keys.Run(Keys::ShiftF9);
    EXPECT_EQ(keys.state.standardChoice, 3);
    EXPECT_EQ(keys.platform.Device().sent, "\xB5 2\r\n");
    EXPECT_NE(keys.platform.Row(25).find(" Select Standard "), std::string::npos);

    // The next time the list opens on that entry.
    keys.platform.Device().sent.clear();
    keys.platform.Press(Key::Enter);
    keys.Run(Keys::ShiftF9);
    EXPECT_EQ(keys.platform.Device().sent, "\xB5 2\r\n");

    keys.platform.Device().sent.clear();
    keys.platform.Press({Key::End, Key::F(10)});
    keys.Run(Keys::ShiftF9);
    EXPECT_EQ(keys.state.standardChoice, 4);
    EXPECT_EQ(keys.platform.Device().sent, "\xB5" " 3\r\n");  // "Drop": 181, 32, 51, 13, 10
}

TEST(SelectStandard, FirstOpensOnTheFirstEntry) {
    Loop keys;
    keys.platform.Press(Key::Enter);
    keys.Run(Keys::ShiftF9);
    EXPECT_EQ(keys.state.standardChoice, 1);
    EXPECT_EQ(keys.platform.Device().sent, "\xB5 0\r\n");
}

}  // namespace
}  // namespace pv
