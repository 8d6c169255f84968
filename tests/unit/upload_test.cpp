// The list upload: the name and file checks, the request, the assembly of
// received chunks into lines with their bound, and how reception ends.
#include "vedoze/upload.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include <filesystem>
#include <functional>

#include "platform/error_trap.h"
#include "platform/platform_services.h"
#include "tests/support/test_platform.h"
#include "tests/support/disc_full.h"
#include "tests/support/planted_entry.h"
#include "vedoze/device_link.h"
#include "veziv1/screen.h"

namespace pv {
namespace {

namespace Key = test::Key;
using test::TestPlatform;

// Keys the operator presses long after the upload has had its bytes: a key
// pressed while the upload waits would otherwise be taken by its glance at
// the keyboard.
constexpr double Later = 40000.0;

// Sets up one upload ready to run: the trap armed, failure numbers collected instead of shown, and
// the device channel open on com1:. UploadList runs to its end in a single call, so a test must
// queue keys, device bytes and hooks before it. The open channel is the one file that the later
// checks of OpenFileCount() against 1 allow for.
struct Upload {
    TestPlatform platform;
    ProgramState state;
    // The failure numbers in the order they were reported. Comparing the whole vector also proves
    // that a failure was reported once and not repeated.
    std::vector<int> reports;
    Upload() {
        Trap().ArmMainTrap();
        Trap().SetMessageHandler([this](int number) { reports.push_back(number); });
        state.portName = "com1:";
        OpenDeviceChannel(state);
        state.currentFile = "SHOW.EDL    ";  // as the file list leaves it
    }
    // Reads only the name offered for SHOW.EDL. A test that sets another current file has to read
    // its own.
    std::string File() { return platform.ReadFile("SHOW.pv"); }
};

// Runs a hook after each wait of the upload for a byte or a key, so that a
// test can look at the screen or change the line while the upload waits.
struct HookedConsole : Console {
    // Owned here, because the wrapper takes over the console's slot in Backends() and every call
    // still has to reach the real test console.
    std::unique_ptr<Console> inner;
    std::function<void()> hook;
    HookedConsole(std::unique_ptr<Console> console, std::function<void()> after)
        : inner(std::move(console)), hook(std::move(after)) {}
    void Present(const ScreenBuffer& screen) override { inner->Present(screen); }
    std::string ReadKey(int timeoutMs) override { return inner->ReadKey(timeoutMs); }
    // The hook runs once the inner wait is over but before the caller gets the answer. A change
    // the hook makes to the device is therefore in place when the upload next looks at the line.
    bool WaitForKeyOr(int otherFd, int timeoutMs) override {
        const bool key = inner->WaitForKeyOr(otherFd, timeoutMs);
        hook();
        return key;
    }
    void HandOver() override { inner->HandOver(); }
    void TakeBack() override { inner->TakeBack(); }
    bool Monochrome() const override { return inner->Monochrome(); }
};

// Call this after the platform is set up, since it wraps whatever console is installed then. The
// old console is moved into the wrapper before the assignment, so replacing the slot does not
// destroy it. What the hook captures by reference must outlive the upload.
void HookWaits(std::function<void()> hook) {
    Backends().console = std::make_unique<HookedConsole>(std::move(Backends().console), std::move(hook));
}

// The cut is at the first dot and not the last, so A.B.C gives A.pv, and blanks after the
// extension go with it. Without a dot the name comes back unchanged, the empty one included.
TEST(DefaultUploadName, EverythingAfterTheFirstDotBecomesPv) {
    EXPECT_EQ(DefaultUploadName("SHOW.EDL"), "SHOW.pv");
    EXPECT_EQ(DefaultUploadName("A.B.C"), "A.pv");
    EXPECT_EQ(DefaultUploadName("SHOW.EDL    "), "SHOW.pv");
    EXPECT_EQ(DefaultUploadName("list"), "list");
    EXPECT_EQ(DefaultUploadName(""), "");
}

// Feeds chunks one by one with the same partial line, as reception does, and gathers the finished
// lines. A CR finishes a line, and an EOT ends the list only if no CR follows it in its chunk.
TEST(AssembleUploadChunk, ChunkCases) {
    struct Case {
        const char* what;
        std::vector<std::string> chunks;
        std::vector<std::string> lines;
        bool ended;
    };
    // "AB", EOT, "C", CR is one line of four characters, because the CR comes after the EOT. In
    // "A", CR, "B", EOT, "C" the last CR stands before the EOT, so the list ends with "A" alone.
    // The literals are split after \x04 because a hex escape swallows the hex digits that follow
    // it, and C is one.
    const Case cases[] = {
        {"two lines and the end", {"AB\r\nCD\r\x04"}, {"AB", "CD"}, true},
        {"a line over two chunks", {"AB", "C\r"}, {"ABC"}, false},
        {"LF bytes are dropped, a lone LF ends nothing", {"A\nB\n", "\nC\r\n"}, {"ABC"}, false},
        {"text before the EOT without its CR is no line", {"ABC\x04"}, {}, true},
        {"an EOT before a CR belongs to the line", {"AB\x04" "C\r"}, {"AB\x04" "C"}, false},
        {"after the EOT nothing counts", {"A\rB\x04" "C"}, {"A"}, true},
        {"an EOT in its own chunk", {"A\r", "\x04"}, {"A"}, true},
        {"empty lines are lines", {"\r\r"}, {"", ""}, false},
        {"the partial line is dropped at the end", {"AB", "C\x04"}, {}, true},
    };
    for (const Case& c : cases) {
        // Lives outside the chunk loop because it carries the unfinished line: "AB" stays here
        // until "C" and its CR make it "ABC".
        std::string partial;
        std::vector<std::string> lines;
        bool ended = false;
        for (const auto& chunk : c.chunks) {
            // The flag is overwritten by each chunk, so an end that comes too early would be lost
            // if this did not stop the case before the next chunk.
            ASSERT_FALSE(ended) << c.what;
            UploadChunk got = AssembleUploadChunk(partial, chunk);
            lines.insert(lines.end(), got.lines.begin(), got.lines.end());
            ended = got.ended;
        }
        EXPECT_EQ(lines, c.lines) << c.what;
        EXPECT_EQ(ended, c.ended) << c.what;
    }
}

// A line may hold exactly LongestText characters, and one more reports tooLong. The bound covers
// both a finished line and a partial one still waiting for its CR.
TEST(AssembleUploadChunk, ALineLongerThanTheTextStoreIsNotStored) {
    const std::string longest(LongestText, 'A');
    struct Case {
        const char* what;
        std::vector<std::string> chunks;
        std::vector<std::string> lines;
        bool tooLong;
    };
    // In the second case substr(1) leaves LongestText - 1 characters and the A fills the last
    // place, while the two LF bytes take none. In the fourth, L1 and L2 were finished before the
    // overflow and are returned, but L3 behind it is not.
    const Case cases[] = {
        {"the longest line is a line", {longest + "\r"}, {longest}, false},
        {"LF bytes do not count", {longest.substr(1), "\nA\n\r"}, {longest}, false},
        {"one more, in a later chunk", {longest, "B\r"}, {}, true},
        {"the lines before it are kept", {"L1\rL2\r" + longest + "BC\rL3\r"}, {"L1", "L2"}, true},
        {"a partial line that outgrows the store", {longest, "B"}, {}, true},
    };
    for (const Case& c : cases) {
        std::string partial;
        std::vector<std::string> lines;
        bool tooLong = false;
        for (const auto& chunk : c.chunks) {
            ASSERT_FALSE(tooLong) << c.what;
            UploadChunk got = AssembleUploadChunk(partial, chunk);
            lines.insert(lines.end(), got.lines.begin(), got.lines.end());
            tooLong = got.tooLong;
        }
        EXPECT_EQ(lines, c.lines) << c.what;
        EXPECT_EQ(tooLong, c.tooLong) << c.what;
        // Holds after every chunk and not just at the end, as this bound is what keeps memory use
        // limited during reception.
        EXPECT_LE(partial.size(), LongestText) << c.what;
        // The overlong text is thrown away rather than cut to fit, so no shortened line can pass
        // for a real one.
        if (tooLong) {
            EXPECT_TRUE(partial.empty()) << c.what;
        }
    }
}

TEST(UploadList, AsksForTheNameSendsTheRequestAndWritesEveryLine) {
    Upload upload;
    upload.platform.Device().list = {"0100110:00:00:00 080 04 ", "0100210:00:05:00 080 04 "};
    // These bytes include a CR and would make a line of their own. The exact file content below
    // shows that they are discarded and not taken as part of the answer.
    upload.platform.Device().Arrive("\x06stale\r");  // left over from before the request
    // The first Enter accepts the offered name, the second answers the closing message.
    upload.platform.Press({Key::Enter, Key::Enter});
    UploadList(upload.state);
    EXPECT_EQ(upload.platform.Device().sent, "\xB4\r\n");
    EXPECT_EQ(upload.File(), "0100110:00:00:00 080 04 \r\n0100210:00:05:00 080 04 \r\n");
    EXPECT_EQ(upload.state.currentFile, "SHOW.pv");
    EXPECT_EQ(upload.platform.Text(25, 34, 13), " Hit any Key ");
    EXPECT_EQ(upload.platform.Row(1).substr(0, 24), "0100110:00:00:00 080 04 ");
    EXPECT_TRUE(upload.reports.empty());
    // The list file has been closed again, and only the device channel is left open.
    EXPECT_EQ(OpenFileCount(), 1);
}

TEST(UploadList, ALongListScrollsAboveTheWaitingMessage) {
    Upload upload;
    // Gives "01100 line" to "01139 line", ten characters each. With CR LF that is 12 bytes a line
    // in the file, 480 for all 40.
    for (int i = 0; i < 40; ++i) upload.platform.Device().list.push_back("01" + std::to_string(100 + i) + " line");
    upload.platform.Press({Key::Enter, Key::Enter});
    UploadList(upload.state);
    // The lines scrolled within rows 1 to 23: the last stands on row 22,
    // never on the bars, which the prompt bar keeps.
    EXPECT_EQ(upload.platform.Row(22).substr(0, 10), "01139 line");
    EXPECT_EQ(upload.platform.Row(24), FunctionKeyRow);
    EXPECT_EQ(upload.File().size(), 40u * 12);
}

TEST(UploadList, ChunksArrivingOverTimeAreJoinedAndTheUploadWaitsForTheEnd) {
    Upload upload;
    auto& device = upload.platform.Device();
    // Turns off the device's own answer to the request, so that the scheduled chunks are all that
    // arrives. Their times are seconds since midnight, 36001 being 10:00:01.
    device.answerUpload = false;
    device.Schedule(36001.0, "AB");
    // The C completes the AB of the chunk before. The LF between D and E is dropped without ending
    // a line, which gives "DE".
    device.Schedule(36002.0, "C\r\nD\nE\r");
    device.Schedule(36010.0, "F\x04\r");  // an EOT followed by a CR does not end it
    device.Schedule(36020.0, "tail\x04");
    upload.platform.Press(Key::Enter);
    upload.platform.PressAt(Later, Key::Enter);
    UploadList(upload.state);
    EXPECT_EQ(upload.File(), "ABC\r\nDE\r\nF\x04\r\n");
    // The EOT inside the chunk at 36010 must not have ended the upload, so the clock has to have
    // reached the last chunk.
    EXPECT_GE(upload.platform.Now(), 36020.0);
    EXPECT_TRUE(upload.platform.Row(25).find("Hit any Key") != std::string::npos);
}

TEST(UploadList, TheWaitingMessageStandsOnTheBottomLineWhileNothingComes) {
    Upload upload;
    upload.platform.Device().answerUpload = false;
    std::string bottomLine;
    // Keeps only the first bottom line seen during a wait, because the closing message stands on
    // the same row by the time UploadList returns.
    HookWaits([&] {
        if (bottomLine.empty()) bottomLine = upload.platform.Row(25);
    });
    upload.platform.Press(Key::Enter);
    upload.platform.PressAt(36005.0, Key::Esc);
    upload.platform.PressAt(Later, Key::Enter);
    UploadList(upload.state);
    EXPECT_NE(bottomLine.find(" waiting for upload file "), std::string::npos);
    // The message covers only part of the row, and the start of the function key bar stays
    // readable beside it.
    EXPECT_EQ(bottomLine.substr(0, 5), " HELP");
    EXPECT_EQ(upload.File(), "");
    EXPECT_EQ(upload.platform.Now(), Later);  // no time limit: only the operator ended it
}

TEST(UploadList, EscDuringReceptionKeepsTheLinesWrittenAndLosesThePartialOne) {
    Upload upload;
    auto& device = upload.platform.Device();
    device.answerUpload = false;
    device.Schedule(36001.0, "L1\r\nL2\r\nhalf");
    upload.platform.Press(Key::Enter);
    upload.platform.PressAt(36003.0, Key::Esc);
    upload.platform.PressAt(Later, Key::Enter);
    UploadList(upload.state);
    EXPECT_EQ(upload.File(), "L1\r\nL2\r\n");
    // Esc ends the reception but not the dialogue: the closing message still comes and takes the
    // second key.
    EXPECT_EQ(upload.platform.KeysLeft(), 0u);
    EXPECT_EQ(OpenFileCount(), 1);
}

TEST(UploadList, AnExistingFileIsReplacedOnlyAfterYes) {
    struct Case {
        std::string answer;
        bool replaced;
    };
    // Enter counts as no here, so a file is not lost by a key pressed in haste. Only an explicit y
    // replaces it.
    for (const Case& c : {Case{"n", false}, Case{Key::Enter, false}, Case{Key::Esc, false}, Case{"y", true}}) {
        Upload upload;
        upload.platform.WriteFile("SHOW.pv", "old list\r\n");
        upload.platform.Device().list = {"new list"};
        upload.platform.Press({Key::Enter, c.answer});
        // After a refusal there is no closing message, so an extra key would be left over and fail
        // the KeysLeft check.
        if (c.replaced) upload.platform.Press(Key::Enter);
        UploadList(upload.state);
        if (!c.replaced) {
            EXPECT_NE(upload.platform.Row(25).find(" File Exists delete N/y? "), std::string::npos) << c.answer;
        }
        EXPECT_EQ(upload.File(), c.replaced ? "new list\r\n" : "old list\r\n") << c.answer;
        // The request goes out only once the file question is settled, so a refusal leaves the
        // device untouched.
        EXPECT_EQ(upload.platform.Device().sent, c.replaced ? "\xB4\r\n" : "") << c.answer;
        EXPECT_EQ(upload.platform.KeysLeft(), 0u) << c.answer;
    }
}

// A link at the name, dangling or not, is a file that exists: the operator
// is asked, and yes removes the link, never what it points at. A pipe or a
// folder is no file to write: refused before anything is sent.
TEST(UploadList, WhatStandsAtTheNameIsAskedAboutOrRefusedNeverWrittenThrough) {
    namespace fs = std::filesystem;
    for (const test::Entry kind : test::EveryEntry) {
        for (const std::string& answer : {std::string("n"), std::string("y")}) {
            const bool asked = kind == test::Entry::File || kind == test::Entry::LinkToFile ||
                               kind == test::Entry::DanglingLink;
            // Without a question the answer is never read, so one round is enough for these kinds.
            if (!asked && answer == "n") continue;
            const std::string what = std::string(test::EntryName(kind)) + ", answer " + answer;
            Upload upload;
            const fs::path elsewhere = upload.platform.MakeDir("elsewhere");
            const test::PlantedEntry planted(upload.platform.Root() / "SHOW.pv", kind, elsewhere);
            upload.platform.Device().list = {"new list"};
            upload.platform.Press(Key::Enter);  // the name
            if (asked) upload.platform.Press(answer);
            if (asked && answer == "y") upload.platform.Press(Key::Enter);  // Hit any Key
            UploadList(upload.state);
            EXPECT_TRUE(planted.ElsewhereUntouched()) << what;
            EXPECT_EQ(upload.platform.KeysLeft(), 0u) << what;
            const bool written = asked && answer == "y";
            EXPECT_EQ(upload.platform.Device().sent, written ? "\xB4\r\n" : "") << what;
            if (written) {
                // symlink_status looks at the entry itself. A plain status would follow a link
                // that was still there and report its target as a regular file.
                EXPECT_EQ(fs::symlink_status(upload.platform.Root() / "SHOW.pv").type(), fs::file_type::regular) << what;
                EXPECT_EQ(upload.File(), "new list\r\n") << what;
                EXPECT_TRUE(upload.reports.empty()) << what;
            } else {
                EXPECT_TRUE(planted.StillStands()) << what;
                // A no from the operator is not a failure and reports nothing, whereas a refused
                // kind reports exactly one.
                EXPECT_EQ(upload.reports, asked ? std::vector<int>{} : std::vector<int>{Failure::PathFileAccessError})
                    << what;
            }
        }
    }
}

TEST(UploadList, LeavingTheNameEntryAsksAndSendsNothing) {
    Upload upload;
    upload.platform.Press(Key::Esc);
    UploadList(upload.state);
    EXPECT_TRUE(upload.platform.Device().sent.empty());
    EXPECT_FALSE(std::filesystem::exists(upload.platform.Root() / "SHOW.pv"));
}

TEST(UploadList, ANameWithoutADotIsOfferedAsItIs) {
    Upload upload;
    upload.state.currentFile = "list";
    upload.platform.Device().list = {"x"};
    upload.platform.Press({Key::Enter, Key::Enter});
    UploadList(upload.state);
    EXPECT_EQ(upload.state.currentFile, "list.pv");  // the name entry adds the extension
    EXPECT_EQ(upload.platform.ReadFile("list.pv"), "x\r\n");
}

TEST(UploadList, AFailingChannelIsShownOnceAndEndsTheUpload) {
    {
        Upload upload;
        CloseFile(upload.state.deviceChannel.fileNumber);
        // The record is reset as well as the file closed, so the upload finds no usable channel
        // from the start. The count of 0 below shows that the list file is not left open either.
        upload.state.deviceChannel = DeviceChannel{};
        upload.platform.Press(Key::Enter);  // the name; no key for a closing message
        UploadList(upload.state);
        EXPECT_EQ(upload.reports, std::vector<int>{Failure::BadFileNameOrNumber});
        EXPECT_EQ(OpenFileCount(), 0);
    }
    {
        Upload upload;
        auto& device = upload.platform.Device();
        device.answerUpload = false;
        device.Schedule(36001.0, "L1\r\nL2");
        // Hangs up by the clock, a second after the chunk at 36001, so L1 is already complete when
        // the line fails. L2 has no CR yet and is lost.
        HookWaits([&] {
            if (SecondsSinceMidnight() >= 36002.0) device.hungUp = true;
        });
        upload.platform.Press(Key::Enter);
        UploadList(upload.state);
        EXPECT_EQ(upload.reports, std::vector<int>{Failure::DeviceIoError});
        EXPECT_EQ(upload.File(), "L1\r\n");
        EXPECT_EQ(OpenFileCount(), 1);
    }
}

// A Parvane that sends without a CR is stopped once the line outgrows the
// text store, instead of growing the program's memory for as long as it sends.
TEST(UploadList, AStreamWithoutCrEndsWithOneMessageAndKeepsTheLinesWritten) {
    Upload upload;
    auto& device = upload.platform.Device();
    device.answerUpload = false;
    device.Schedule(36001.0, "L1\r\nL2");
    // Chunk i comes at 36001 + i. L2 and seven chunks make 2 + 7 * 4096 = 28674 characters, and
    // the eighth makes 32770, which is over the bound. That is why the clock must stop at 36009
    // with twelve chunks still to come.
    for (int i = 1; i <= 20; ++i) device.Schedule(36001.0 + i, std::string(4096, 'x'));
    upload.platform.Press(Key::Enter);  // the name; no key for a closing message
    UploadList(upload.state);
    EXPECT_EQ(upload.reports, std::vector<int>{Failure::OutOfStringSpace});
    EXPECT_EQ(upload.File(), "L1\r\n");
    EXPECT_EQ(upload.platform.Now(), 36009.0) << "ended by the chunk that made the line too long";
    EXPECT_EQ(OpenFileCount(), 1);
}

TEST(UploadList, AFullDiscIsShownOnceAndKeepsTheLinesWritten) {
    Upload upload;
    upload.platform.Device().list = {"line one", "line two", "line three"};
    upload.platform.Press(Key::Enter);  // the name; no key for a closing message
    {
        // Stands in its own block so that the limit is gone before the checks. The second line no
        // longer fits, and nothing of it may remain in the file.
        test::DiscFullAfter full(10);  // room for the first line and its CR LF
        UploadList(upload.state);
    }
    EXPECT_EQ(upload.reports, std::vector<int>{Failure::DiskFull});
    EXPECT_EQ(upload.File(), "line one\r\n");
    EXPECT_EQ(OpenFileCount(), 1);
}

TEST(UploadList, AFileThatCannotBeCreatedSendsNoRequest) {
    Upload upload;
    // A folder at the name makes creating the file fail. The file has to be there before the
    // request, or the device would send a list with nowhere to put it.
    upload.platform.MakeDir("SHOW.pv");
    upload.platform.Press({Key::Enter});
    UploadList(upload.state);
    EXPECT_EQ(upload.reports.size(), 1u);
    EXPECT_TRUE(upload.platform.Device().sent.empty());
}

}  // namespace
}  // namespace pv
