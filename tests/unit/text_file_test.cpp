// Text files: line ends on reading and writing, lines on the disc at once,
// a full disc keeping what was written, and names with trailing blanks.
#include "platform/dos/text_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>


#include "platform/platform_services.h"
#include "tests/support/test_platform.h"
#include "tests/support/disc_full.h"
#include "tests/support/planted_entry.h"
#include "tests/support/temp_folder.h"

namespace pv {
namespace {

namespace fs = std::filesystem;
using test::TestPlatform;

class TextFileTest : public ::testing::Test {
protected:
    fs::path Write(const std::string& name, const std::string& bytes) { return folder_.File(name, bytes); }
    static std::string Read(const fs::path& path) { return test::FileBytes(path); }
    std::vector<std::string> AllLines(const fs::path& path) {
        auto file = TextFile::Open(path, FileMode::Input);
        std::vector<std::string> lines;
        while (!file->AtEnd()) lines.push_back(file->ReadLine());
        return lines;
    }
    static int FailureOf(const std::function<void()>& action) {
        try {
            action();
        } catch (const PlatformError& failure) {
            return failure.Number();
        }
        return 0;
    }
    const test::TempFolder folder_;
};

// The reader takes the file in large pieces: a CR LF, a final Ctrl-Z or a
// long line that falls across two pieces is read as if it were in one.
TEST_F(TextFileTest, LinesAcrossTheReadersPiecesAndItsCountOfBytes) {
    const std::size_t piece = 1 << 16;
    // Two lines of 30,000 and the start of a third, `before` bytes in all.
    const std::string line(30000, 'a');
    const auto upTo = [&](std::size_t before) { return line + "\n" + line + "\n" + std::string(before - 60002, 'c'); };
    const std::string third(piece - 1 - 60002, 'c');
    const std::string longLine(LongestText, 'b');
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {upTo(piece - 1) + "\r\nnext\r\n", {line, line, third, "next"}},  // CR at a piece's end, LF in the next
        {upTo(piece - 1) + "\r\rx", {line, line, third, "", "x"}},
        {upTo(piece) + "\x1a", {line, line, third + "c"}},                // the end mark alone in the last piece
        {upTo(piece - 1) + "\n\x1a" "d\n", {line, line, third, "\x1a" "d"}},
        {longLine + "\n" + longLine + "\r\n" + longLine, {longLine, longLine, longLine}},
    };
    for (const auto& [bytes, lines] : cases) {
        EXPECT_EQ(AllLines(Write("pieces.txt", bytes)), lines) << lines.size();
        auto file = TextFile::Open(Write("pieces.txt", bytes), FileMode::Input);
        while (!file->AtEnd()) file->ReadLine();
        EXPECT_EQ(file->Reader()->BytesRead(), bytes.size());
        EXPECT_EQ(file->Reader()->Size(), bytes.size());
    }
    // A line one past the bound fails however the pieces fall.
    const fs::path tooLong = Write("long.txt", "x\r\n" + std::string(LongestText + 1, 'e') + "\r\n");
    auto file = TextFile::Open(tooLong, FileMode::Input);
    EXPECT_EQ(file->ReadLine(), "x");
    EXPECT_EQ(FailureOf([&] { file->ReadLine(); }), Failure::OutOfStringSpace);
}

TEST_F(TextFileTest, LineEnds) {
    using Lines = std::vector<std::string>;
    const std::pair<std::string, Lines> cases[] = {
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\nb\n", {"a", "b"}},
        {"a\rb\r", {"a", "b"}},
        {"a\r\nb", {"a", "b"}},              // a last line without its end is still a line
        {"a\r\n\r\n\nb\r\n", {"a", "", "", "b"}},
        {"one\r\rtwo", {"one", "", "two"}},
        {"", {}},
        {"\r\n", {""}},
        {"list\r\n\x1a", {"list"}},          // a final Ctrl-Z is the DOS end mark, no line
        {"a\x1a", {"a"}},
        {"\x1a", {}},
        {"a\r\nb\x1a more\r\n", {"a", "b\x1a more"}},  // any other Ctrl-Z is data
        {"a\x1a\x1a", {"a\x1a"}},
        {"\x1a\r\n", {"\x1a"}},
        {"\xb3\xc4\xda\r\n", {"\xb3\xc4\xda"}},  // CP437 bytes come through unchanged
        {std::string("nul\0byte\r\n", 10), {std::string("nul\0byte", 8)}},
    };
    int index = 0;
    for (const auto& [bytes, lines] : cases) {
        const fs::path path = Write("case" + std::to_string(index++) + ".txt", bytes);
        EXPECT_EQ(AllLines(path), lines) << index;
    }
}

// A line may be as long as the text store holds and no longer; a longer one
// fails without being read whole, and the lines before it are read as usual.
TEST_F(TextFileTest, LinesLongerThanTheTextStoreFail) {
    const std::string longest(LongestText, 'A');
    EXPECT_EQ(AllLines(Write("longest.txt", longest + "\r\n" + longest)),
              (std::vector<std::string>{longest, longest}));
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"one byte too long", "first\r\n" + longest + "B\r\nlast\r\n"},
        {"a big file without line ends", "first\r\n" + std::string(4 << 20, 'x')},
        {"a Ctrl-Z inside counts", "first\n" + longest + "\x1a."},
    };
    for (const Case& c : cases) {
        auto file = TextFile::Open(Write("long.txt", c.bytes), FileMode::Input);
        EXPECT_EQ(file->ReadLine(), "first") << c.what;
        EXPECT_EQ(FailureOf([&] { file->ReadLine(); }), Failure::OutOfStringSpace) << c.what;
    }
}

TEST_F(TextFileTest, ReadingPastTheEndAndWrongModes) {
    auto input = TextFile::Open(Write("in.txt", "only\r\n"), FileMode::Input);
    EXPECT_EQ(input->ReadLine(), "only");
    EXPECT_TRUE(input->AtEnd());
    EXPECT_EQ(FailureOf([&] { input->ReadLine(); }), Failure::InputPastEnd);
    EXPECT_EQ(FailureOf([&] { input->WriteLine("x"); }), Failure::BadFileMode);
    auto output = TextFile::Open(folder_ / "out.txt", FileMode::Output);
    EXPECT_EQ(FailureOf([&] { output->ReadLine(); }), Failure::BadFileMode);
}

TEST_F(TextFileTest, EachWrittenLineIsOnTheDiscAtOnceWithCrLf) {
    const fs::path path = Write("out.pv", "old contents that must go\r\n");
    auto file = TextFile::Open(path, FileMode::Output);
    EXPECT_EQ(Read(path), "");  // output empties an existing file
    file->WriteLine("01001 10:00:00:00 080 04 ");
    EXPECT_EQ(Read(path), "01001 10:00:00:00 080 04 \r\n");  // before any close
    file->WriteLine("");
    file->WriteLine("\xff");
    file->Close();
    EXPECT_EQ(Read(path), "01001 10:00:00:00 080 04 \r\n\r\n\xff\r\n");
    EXPECT_EQ(FailureOf([&] { file->WriteLine("after close"); }), Failure::BadFileMode);
}

TEST_F(TextFileTest, OpenFailures) {
    fs::create_directory(folder_ / "dir");
    ASSERT_EQ(::mkfifo((folder_ / "pipe").c_str(), 0600), 0);
    EXPECT_EQ(FailureOf([&] { TextFile::Open(folder_ / "none.txt", FileMode::Input); }), Failure::FileNotFound);
    EXPECT_EQ(FailureOf([&] { TextFile::Open(folder_ / "no" / "x.txt", FileMode::Output); }), Failure::PathNotFound);
    EXPECT_EQ(FailureOf([&] { TextFile::Open(folder_ / "dir", FileMode::Input); }), Failure::PathFileAccessError);
    EXPECT_EQ(FailureOf([&] { TextFile::Open(folder_ / "dir", FileMode::Output); }), Failure::PathFileAccessError);
    // A pipe would block the program for ever: refused at once.
    EXPECT_EQ(FailureOf([&] { TextFile::Open(folder_ / "pipe", FileMode::Input); }), Failure::PathFileAccessError);
    // A read-only file is not written over, whoever runs the program.
    const fs::path locked = Write("locked.pv", "keep\r\n");
    fs::permissions(locked, fs::perms::owner_read);
    EXPECT_EQ(FailureOf([&] { TextFile::Open(locked, FileMode::Output); }), Failure::PathFileAccessError);
    EXPECT_EQ(Read(locked), "keep\r\n");
    EXPECT_EQ(AllLines(locked), std::vector<std::string>{"keep"});  // and can still be read
}

// Whatever stands at the name, only a plain file is ever written or cut: a
// link is not followed (dangling or not), a pipe or a folder is refused
// before anything happens to it.
TEST_F(TextFileTest, WritingNeverGoesThroughALinkNorCutsWhatIsNoFile) {
    fs::create_directory(folder_ / "elsewhere");
    int index = 0;
    for (const test::Entry kind : test::EveryEntry) {
        for (const bool empty : {true, false}) {
            const fs::path at = folder_ / ("case" + std::to_string(index++) + ".pv");
            const test::PlantedEntry planted(at, kind, folder_ / "elsewhere");
            int error = -1;
            {
                UniqueFd fd = OpenForWriting(at, empty, error);
                EXPECT_EQ(fd.Get() >= 0, kind == test::Entry::File) << test::EntryName(kind);
                if (fd.Get() >= 0) {
                    EXPECT_EQ(WriteAll(fd.Get(), "new\r\n", 5), 0);
                }
            }
            EXPECT_TRUE(planted.ElsewhereUntouched()) << test::EntryName(kind);
            if (kind == test::Entry::File) {
                EXPECT_EQ(error, 0);
                EXPECT_EQ(Read(at), empty ? "new\r\n" : std::string(test::PlantedEntry::OldBytes) + "new\r\n");
                continue;
            }
            EXPECT_EQ(error, EACCES) << test::EntryName(kind);
            EXPECT_TRUE(planted.StillStands()) << test::EntryName(kind);
            if (!empty) continue;
            EXPECT_EQ(FailureOf([&] { TextFile::Open(at, FileMode::Output); }), Failure::PathFileAccessError)
                << test::EntryName(kind);
            EXPECT_TRUE(planted.ElsewhereUntouched()) << test::EntryName(kind);
        }
    }
    // A pipe that somebody reads is refused all the same, and gets no byte.
    const fs::path pipe = folder_ / "read.pv";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const UniqueFd reader(::open(pipe.c_str(), O_RDONLY | O_NONBLOCK));
    ASSERT_GE(reader.Get(), 0);
    EXPECT_EQ(FailureOf([&] { TextFile::Open(pipe, FileMode::Output); }), Failure::PathFileAccessError);
    char byte = 0;
    EXPECT_LE(::read(reader.Get(), &byte, 1), 0);
    // Reading through a link is what opening the file it names is for.
    const test::PlantedEntry linked(folder_ / "link.edl", test::Entry::LinkToFile, folder_ / "elsewhere");
    EXPECT_EQ(AllLines(folder_ / "link.edl"), std::vector<std::string>{"elsewhere"});
}

// A file with another hard link is one file under two names: writing or
// cutting it under one would change it under the other, so it is refused.
TEST_F(TextFileTest, WritingNeverGoesThroughAHardLink) {
    const fs::path original = Write("elsewhere.pv", "keep\r\n");
    fs::create_hard_link(original, folder_ / "hard.pv");
    // Writing on at its end would change the other name: refused.
    int error = 0;
    EXPECT_LT(OpenForWriting(folder_ / "hard.pv", false, error).Get(), 0);
    EXPECT_EQ(error, EACCES);
    // Emptying it makes a new file of this name; the other keeps its content.
    {
        auto file = TextFile::Open(folder_ / "hard.pv", FileMode::Output);
        file->WriteLine("new");
    }
    EXPECT_EQ(Read(original), "keep\r\n");
    EXPECT_EQ(Read(folder_ / "hard.pv"), "new\r\n");
    EXPECT_EQ(fs::hard_link_count(original), 1u);
}

// Only a new file: whatever stands at the name is left as it is.
TEST_F(TextFileTest, WritingOnlyANewFileLeavesAnyEntryAlone) {
    const fs::path existing = Write("existing.edl", "keep\r\n");
    int error = 0;
    EXPECT_LT(OpenForWriting(existing, true, error, true).Get(), 0);
    EXPECT_EQ(error, EEXIST);
    EXPECT_EQ(Read(existing), "keep\r\n");
    const UniqueFd fresh = OpenForWriting(folder_ / "fresh.edl", true, error, true);
    EXPECT_GE(fresh.Get(), 0);
    EXPECT_EQ(error, 0);
}

TEST_F(TextFileTest, FullDiscRaises61AndKeepsTheCompleteLines) {
    const fs::path path = folder_ / "full.pv";
    auto file = TextFile::Open(path, FileMode::Output);
    int failure = 0;
    int written = 0;
    {
        test::DiscFullAfter limit(100);
        for (; written < 20 && failure == 0; ++written)
            failure = FailureOf([&] { file->WriteLine("01001 10:00:00:00 080 04 "); });
    }
    EXPECT_EQ(failure, Failure::DiskFull);
    file->Close();
    const std::string kept = Read(path);
    EXPECT_EQ(kept.size(), 81u);  // three whole lines of 27 bytes, no half line
    EXPECT_EQ(kept.substr(kept.size() - 2), "\r\n");
    EXPECT_EQ(AllLines(path).size(), 3u);
}

// A batch that runs into the full disc keeps what a line-by-line write
// would: the lines written before, then every whole line of the batch.
TEST_F(TextFileTest, FullDiscDuringABatchKeepsTheCompleteLines) {
    const fs::path path = folder_ / "batch.pv";
    auto file = TextFile::Open(path, FileMode::Output);
    file->WriteLine("01000 09:00:00:00 080 04 ");
    const std::vector<std::string> batch(5, "01001 10:00:00:00 080 04 ");
    int failure = 0;
    {
        test::DiscFullAfter limit(100);
        failure = FailureOf([&] { file->WriteLines(batch); });
    }
    EXPECT_EQ(failure, Failure::DiskFull);
    file->Close();
    EXPECT_EQ(AllLines(path), (std::vector<std::string>{"01000 09:00:00:00 080 04 ", batch[0], batch[1]}));
    EXPECT_EQ(Read(path).size(), 81u);

    auto whole = TextFile::Open(path, FileMode::Output);
    whole->WriteLines({"a", "", "b"});
    whole->Close();
    EXPECT_EQ(Read(path), "a\r\n\r\nb\r\n");
}

TEST(OpenTextFile, TrailingBlanksOfNamesAreIgnored) {
    TestPlatform platform;
    platform.WriteFile("PV/EPISODE1.PV", "line\r\n");
    ChangeDirectory("\\PV");
    const int number = OpenTextFile("EPISODE1.PV    ", FileMode::Input);
    EXPECT_EQ(ReadTextLine(number), "line");
    CloseFile(number);
    const int output = OpenTextFile("NEW.PV      ", FileMode::Output);
    WriteTextLine(output, "x");
    CloseFile(output);
    EXPECT_EQ(platform.ReadFile("PV/NEW.PV"), "x\r\n");
}

}  // namespace
}  // namespace pv
