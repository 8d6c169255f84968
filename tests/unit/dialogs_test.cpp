// The prompt-bar dialogues and the field editor, driven by scripted keys and
// read back from the screen cells.
#include "veziv1/dialogs.h"

#include <gtest/gtest.h>

#include "platform/platform_services.h"
#include "tests/support/test_platform.h"
#include "veziv1/screen.h"

namespace pv {
namespace {

namespace Key = test::Key;
using test::TestPlatform;

// The flag starts at 5, a value the box does not give, so the 0 proves that it is written even
// when nothing is cancelled. The key is queued before each call because the box waits for one.
TEST(MessageBox, ShowsHitAnyKeyAndReportsEscAsCancel) {
    TestPlatform platform;
    CancelFlag cancel = 5;
    platform.Press(Key::F(1));
    MessageBox("", cancel);
    EXPECT_EQ(cancel, 0);
    // The text is 13 characters wide, so centring gives (80 - 13) / 2 = 33.5, and it starts in
    // column 34.
    EXPECT_EQ(platform.Text(25, 34, 13), " Hit any Key ");
    platform.Press(Key::Esc);
    MessageBox("x", cancel);
    EXPECT_EQ(cancel, -1);
}

// An answer of 0 means yes and -1 means no. Enter takes the default, and an empty default counts
// as no. Esc and F10 answer no and also set cancel to -1, which is how a caller tells them from a
// plain "n".
TEST(AskYesNo, AnswersByOneKey) {
    struct Case {
        std::string defaultAnswer, key;
        std::int16_t answer, cancel;
        std::string shown;
    };
    const Case cases[] = {
        {"y", Key::Enter, 0, 0, "Q Y/n?"},  {"N", Key::Enter, -1, 0, "Q N/y?"},
        {"", Key::Enter, -1, 0, "Q N/y?"},  {"Y", "n", -1, 0, "Q Y/n?"},
        {"N", "y", 0, 0, "Q N/y?"},         {"Y", Key::Esc, -1, -1, "Q Y/n?"},
        {"Y", Key::F(10), -1, -1, "Q Y/n?"}, {"N", Key::F(1), -1, 0, "Q N/y?"},
    };
    for (const auto& c : cases) {
        TestPlatform platform;
        std::string question = "Q";
        std::string defaultAnswer = c.defaultAnswer;
        // 7 is neither yes nor no, so an answer that was not written would show up.
        std::int16_t answer = 7;
        CancelFlag cancel = 0;
        platform.Press(c.key);
        AskYesNo(question, defaultAnswer, answer, cancel);
        EXPECT_EQ(answer, c.answer) << c.defaultAnswer << " " << c.key;
        EXPECT_EQ(cancel, c.cancel);
        // The question is changed in place: the choice is appended with the default in upper case,
        // so "Q" with default "y" becomes "Q Y/n?". A caller that reuses the string gets the
        // longer text.
        EXPECT_EQ(question, c.shown);
        EXPECT_NE(platform.Row(25).find(" " + c.shown + " "), std::string::npos);
    }
}

struct FieldRun {
    std::string text;
    EditStatus status;
};

// Queues the keys first, since InputField returns only when an exit key ends the edit. The text
// goes in and comes back through the same string, and the status starts at 9 so that a missing
// write is noticed.
FieldRun RunField(TestPlatform& platform, const std::string& initial, int width,
                  std::initializer_list<std::string> keys, const std::string& prompt = "Enter File Name:-") {
    platform.Press(keys);
    std::string text = initial;
    EditStatus status = 9;
    InputField(prompt, text, width, status);
    return {text, status};
}

TEST(InputField, TrimsTheGivenTextAndGivesItBack) {
    TestPlatform platform;
    const auto run = RunField(platform, "  ABC ", 24, {Key::Enter});
    EXPECT_EQ(run.text, "ABC");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(platform.Text(25, 37, 3), "ABC");
    EXPECT_EQ(platform.Attribute(25, 37), HighlightAttribute);  // finished field: black on grey
}

// Status 0 means the text was accepted, 2 that Enter was pressed on an empty field, and -1 that
// Esc, F9 or F10 gave up. With 2 and -1 the caller's text keeps its old value, so "OLD" survives
// both clearing the field and typing an X before Esc.
TEST(InputField, ExitKeysAndStatuses) {
    struct Case {
        std::string initial;
        std::vector<std::string> keys;
        std::string text;
        EditStatus status;
    };
    // Backspace removes the character left of the cursor and Del the one under it. After two
    // Rights in "ABCD" the cursor is on C and Backspace takes B; after one Right it is on B and
    // Del takes B as well, so both give "ACD".
    const Case cases[] = {
        {"", {Key::Enter}, "", 2},
        {"OLD", {Key::AltC, Key::Enter}, "OLD", 2},
        {"OLD", {"X", Key::Esc}, "OLD", -1},
        {"OLD", {"X", Key::F(9)}, "OLD", -1},
        {"OLD", {"X", Key::F(10)}, "OLD", -1},
        {"OLD", {"N", "E", "W", Key::Enter}, "NEW", 0},
        // Overwrite mode: typing replaces the characters under the cursor.
        {"ABCD", {"x", Key::Enter}, "xBCD", 0},
        // Ins switches to insert mode: the rest moves right.
        {"ABCD", {Key::Ins, "x", Key::Enter}, "xABCD", 0},
        {"ABCD", {Key::End, "E", Key::Enter}, "ABCDE", 0},
        {"ABCD", {Key::Right, Key::Del, Key::Enter}, "ACD", 0},
        {"ABCD", {Key::Right, Key::Right, Key::Backspace, Key::Enter}, "ACD", 0},
        // Alt+R brings back the text the editor last started with.
        {"ABCD", {Key::AltC, "Z", Key::AltR, Key::Enter}, "ABCD", 0},
        // A function key restarts the editor on the first column in overwrite mode.
        {"ABCD", {Key::Ins, Key::F(1), "x", Key::Enter}, "xBCD", 0},
        // Ctrl+A resumes where the cursor was, Ctrl+B on the first column.
        {"ABCD", {Key::Right, "\x01", "x", Key::Enter}, "AxCD", 0},
        {"ABCD", {Key::Right, "\x02", "x", Key::Enter}, "xBCD", 0},
        // Backspace on the first column restarts: nothing is lost.
        {"ABCD", {Key::Backspace, "y", Key::Enter}, "yBCD", 0},
    };
    for (const auto& c : cases) {
        TestPlatform platform;
        for (const auto& key : c.keys) platform.Press(key);
        std::string text = c.initial;
        EditStatus status = 9;
        InputField("P", text, 10, status);
        EXPECT_EQ(text, c.text) << c.initial << " keys " << c.keys.size();
        EXPECT_EQ(status, c.status) << c.initial << " keys " << c.keys.size();
        // An empty queue shows that no key before the last one ended the edit early.
        EXPECT_EQ(platform.KeysLeft(), 0u);
    }
}

// "abc" fills the three columns and the cursor goes back to the first, so "d" overwrites "a" and
// the result is "dbc".
TEST(InputField, TypingIntoTheLastColumnReturnsToTheFirst) {
    TestPlatform platform;
    const auto run = RunField(platform, "", 3, {"a", "b", "c", "d", Key::Enter});
    EXPECT_EQ(run.text, "dbc");
}

// The "x" pushes "ABC" one place right, and C falls off the end of the three columns.
TEST(InputField, InsertIntoAFullFieldLosesTheLastCharacter) {
    TestPlatform platform;
    const auto run = RunField(platform, "ABC", 3, {Key::Ins, "x", Key::Enter});
    EXPECT_EQ(run.text, "xAB");
}

// 24 columns from 37 end at 60, so column 61 must be free of the field's text even when the field
// is full.
TEST(InputField, FieldOfWidth24BehindThePromptIsColumns37To60) {
    TestPlatform platform;
    platform.Press(Key::Enter);
    std::string text = std::string(24, 'W');
    EditStatus status = 0;
    InputField("Enter File Name:-", text, 24, status);
    EXPECT_EQ(platform.Text(25, 37, 24), std::string(24, 'W'));
    EXPECT_NE(platform.Text(25, 61, 1), "W");
}

// "a" and "Z" are refused without moving the cursor, while "e" and "-" pass as parts of a number
// with an exponent.
TEST(EditField, NumericFieldTakesOnlyNumberCharacters) {
    TestPlatform platform;
    platform.Press({"1", "a", "e", "Z", "-", Key::Enter});
    // The size of the buffer is the width of the field, and the buffer keeps its trailing blanks.
    // The length counts up to the last character typed, here 3, and the mode returns the key that
    // ended the edit, 13 for Enter.
    std::string buffer(5, ' ');
    int length = 0;
    std::int16_t mode = 0;
    EditField(buffer, length, mode, true, false, 112, 7, 10, 10);
    EXPECT_EQ(buffer, "1e-  ");
    EXPECT_EQ(length, 3);
    EXPECT_EQ(mode, 13);
}

TEST(EditField, UpperCaseFlagAndExtendedExitKeys) {
    TestPlatform platform;
    platform.Press({"a", "b", Key::Up});
    std::string buffer = "xy z";
    int length = 0;
    std::int16_t mode = 0;
    EditField(buffer, length, mode, false, true, 112, 7, 5, 5);
    EXPECT_EQ(buffer, "AB Z");  // the untouched cells were drawn upper-cased too
    // An extended key is returned as its negated scan code, so Up, scan code 72, gives -72 and
    // cannot be mistaken for a character.
    EXPECT_EQ(mode, -72);
    // The blank inside "AB Z" counts, since only trailing blanks are left out of the length.
    EXPECT_EQ(length, 4);
}

// The incoming cursor shape selects the starting mode. The same "x" would overwrite A under a flat
// or hidden cursor; here it moves "AB" right into the spare blank.
TEST(EditField, StartsInInsertModeOnlyUnderATallVisibleCursor) {
    TestPlatform platform;
    SetCursorShape(3, 7);  // tall and visible: insert mode
    platform.Press({"x", Key::Enter});
    std::string buffer = "AB ";
    int length = 0;
    std::int16_t mode = 0;
    EditField(buffer, length, mode, false, false, 112, 7, 5, 5);
    EXPECT_EQ(buffer, "xAB");
    EXPECT_EQ(GetCursorShape().start, 3);  // the shape found at the start comes back
}

TEST(EditField, CursorShapesFollowTheModeAndTheDisplay) {
    struct Case {
        bool monochrome;
        std::pair<int, int> overwrite, insert;
    };
    for (const Case& c : {Case{false, {6, 7}, {3, 7}}, Case{true, {12, 13}, {6, 13}}}) {
        TestPlatform platform;
        platform.SetMonochrome(c.monochrome);
        // 38 is 32 + 6, and on PC hardware the 32 bit in the start line switches the cursor off.
        SetCursorShape(38, 7);  // hidden: the editor starts in overwrite mode
        platform.Press({Key::Ins, Key::Ins, Key::Enter});
        std::string buffer = "AB";
        int length = 0;
        std::int16_t mode = 0;
        EditField(buffer, length, mode, false, false, 112, 7, 5, 5);
        const auto& shapes = platform.ShapesAtKeyWaits();
        // One shape is recorded for each wait for a key: before the first Ins, after it, and after
        // the second, which returns to overwrite mode.
        ASSERT_EQ(shapes.size(), 3u);
        EXPECT_EQ(shapes[0], c.overwrite);
        EXPECT_EQ(shapes[1], c.insert);
        EXPECT_EQ(shapes[2], c.overwrite);
        EXPECT_EQ(GetCursorShape().start, 38);  // hidden again afterwards
    }
}

}  // namespace
}  // namespace pv
