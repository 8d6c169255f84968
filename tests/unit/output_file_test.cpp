// The one rule for the files a command writes, writer by writer: what may
// stand at the name, what each writer does with it, and what a full disc
// leaves of an old file.
#include "platform/dos/output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "platform/platform_error.h"
#include "tests/support/disc_full.h"
#include "tests/support/planted_entry.h"
#include "tests/support/temp_folder.h"

namespace pv {
namespace {

namespace fs = std::filesystem;
using test::FileBytes;

// What stands at the name.
enum class At { Plain, Link, Dangling, HardLink, Pipe, Folder, Device, RunInput, RunInputHardLink };

struct Planted {
    fs::path path;
    fs::path other;  // the other name of a hard link, the input of the run
};

Planted Plant(At at, const test::TempFolder& folder, int index) {
    const fs::path path = folder.Path() / ("out" + std::to_string(index) + ".pv");
    const fs::path elsewhere = folder.Path() / ("elsewhere" + std::to_string(index));
    fs::create_directories(elsewhere);
    const fs::path other = elsewhere / "other.pv";
    const auto plant = [&](test::Entry entry) { test::PlantedEntry planted(path, entry, elsewhere); };
    switch (at) {
    case At::Plain: plant(test::Entry::File); break;
    case At::Link: plant(test::Entry::LinkToFile); break;
    case At::Dangling: plant(test::Entry::DanglingLink); break;
    case At::Pipe: plant(test::Entry::Pipe); break;
    case At::Folder: plant(test::Entry::Folder); break;
    case At::Device: return {"/dev/null", {}};
    case At::HardLink:
    case At::RunInputHardLink:
        plant(test::Entry::File);
        fs::create_hard_link(path, other);
        if (at == At::RunInputHardLink) AddRunInput(other);
        return {path, other};
    case At::RunInput:
        plant(test::Entry::File);
        AddRunInput(path);
        return {path, path};
    }
    return {path, {}};
}

// A writer: 0 when it wrote, else the host's errno of its refusal.
using Writer = int (*)(const fs::path&);

// convert --force and a fetch's replacement: the whole file anew.
int Replacing(const fs::path& path) { return WriteWholeFile(path, "new\r\n", true); }

// The send log, the screen's upload and a fetch into a new name: emptied and written.
int Emptying(const fs::path& path) {
    int error = 0;
    UniqueFd fd = OpenForWriting(path, true, error);
    return fd.Get() < 0 ? error : WriteAll(fd.Get(), "new\r\n", 5);
}

// The wire log: written on at its end.
int Appending(const fs::path& path) {
    int error = 0;
    UniqueFd fd = OpenForWriting(path, false, error);
    return fd.Get() < 0 ? error : WriteAll(fd.Get(), "new\r\n", 5);
}

TEST(OutputFile, EveryWriterFollowsTheOneRule) {
    struct Case {
        At at;
        const char* what;
        OutputVerdict verdict;       // as fetch and convert see it
        OutputVerdict ownedVerdict;  // as the send log sees it (replaced by design)
        int replacing, emptying, appending;
    };
    const Case cases[] = {
        {At::Plain, "a plain file", OutputVerdict::Plain, OutputVerdict::Plain, 0, 0, 0},
        {At::Link, "a link to a file", OutputVerdict::Link, OutputVerdict::Link, EACCES, EACCES, EACCES},
        {At::Dangling, "a dangling link", OutputVerdict::Link, OutputVerdict::Link, EACCES, EACCES, EACCES},
        // A hard link gets a new file of its own; written on at its end it
        // would change the other name: refused.
        {At::HardLink, "a hard link", OutputVerdict::Plain, OutputVerdict::Plain, 0, 0, EACCES},
        {At::Pipe, "a pipe", OutputVerdict::Pipe, OutputVerdict::Pipe, EACCES, EACCES, EACCES},
        {At::Folder, "a folder", OutputVerdict::Folder, OutputVerdict::Folder, EACCES, EACCES, EACCES},
        {At::Device, "a device", OutputVerdict::Device, OutputVerdict::Device, EACCES, EACCES, EACCES},
        {At::RunInput, "one of the run's inputs", OutputVerdict::RunFile, OutputVerdict::RunFile, ETXTBSY, ETXTBSY,
         ETXTBSY},
        // The send log as a hard link to the EDL sent: a new file of its own.
        {At::RunInputHardLink, "a hard link to one of the run's inputs", OutputVerdict::RunFile, OutputVerdict::Plain,
         ETXTBSY, 0, ETXTBSY},
    };
    int index = 0;
    for (const Case& c : cases) {
        const struct {
            const char* name;
            Writer write;
            int expected;
        } writers[] = {{"replacing", Replacing, c.replacing},
                       {"emptying", Emptying, c.emptying},
                       {"appending", Appending, c.appending}};
        for (const auto& writer : writers) {
            SCOPED_TRACE(std::string(c.what) + ", " + writer.name);
            ForgetRunFiles();
            test::TempFolder folder;
            const Planted planted = Plant(c.at, folder, index++);
            EXPECT_EQ(LookAtOutput(planted.path).verdict, c.verdict);
            EXPECT_EQ(LookAtOutput(planted.path, true).verdict, c.ownedVerdict);
            // Only a plain file is read back (a pipe would wait for a writer).
            const bool plain = fs::is_regular_file(fs::symlink_status(planted.path));
            const std::string before = plain ? FileBytes(planted.path) : "";
            const fs::file_type standing = fs::symlink_status(planted.path).type();
            EXPECT_EQ(writer.write(planted.path), writer.expected);
            if (!planted.other.empty() && planted.other != planted.path) {
                EXPECT_EQ(FileBytes(planted.other), test::PlantedEntry::OldBytes) << "the other name";
            }
            if (writer.expected != 0 && plain) {
                EXPECT_EQ(FileBytes(planted.path), before);
            }
            if (writer.expected != 0) {
                EXPECT_EQ(fs::symlink_status(planted.path).type(), standing) << "what stood there still stands";
            }
            if (writer.expected == 0) {
                const std::string old = test::PlantedEntry::OldBytes;
                EXPECT_EQ(FileBytes(planted.path), writer.write == Appending ? old + "new\r\n" : "new\r\n");
            }
            if (c.at == At::Link) {
                EXPECT_EQ(FileBytes(folder.Path() / ("elsewhere" + std::to_string(index - 1)) / "linked.pv"),
                          test::PlantedEntry::ElsewhereBytes);
            }
            // No temporary is left behind.
            for (const auto& entry : fs::directory_iterator(folder.Path()))
                EXPECT_FALSE(entry.path().extension() == ".TMP") << entry.path();
        }
    }
    ForgetRunFiles();
}

TEST(OutputFile, AFullDiscLeavesTheOldFileByteForByte) {
    test::TempFolder folder;
    const fs::path target = folder.Path() / "cut.edl";
    const std::string old(100, 'o');
    { std::ofstream(target, std::ios::binary) << old; }
    {
        test::DiscFullAfter full(50);
        EXPECT_EQ(WriteWholeFile(target, std::string(200, 'n'), true), EFBIG);
    }
    EXPECT_EQ(FileBytes(target), old);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.Path()), fs::directory_iterator()), 1) << "no temporary left";
    // With room, the new content takes the old file's place and its permissions.
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(WriteWholeFile(target, "new\r\n", true), 0);
    EXPECT_EQ(FileBytes(target), "new\r\n");
    EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    // A new name on a full disc: no file, not half of one.
    {
        test::DiscFullAfter full(50);
        EXPECT_NE(WriteWholeFile(folder.Path() / "new.edl", std::string(200, 'n'), false), 0);
    }
    EXPECT_FALSE(fs::exists(folder.Path() / "new.edl"));
}

// A replacement cut short is kept beside the target under a free name.
TEST(OutputFile, AReplacementCutShortIsKeptBesideUnderAFreeName) {
    test::TempFolder folder;
    const fs::path target = folder.Path() / "SHOW.pv";
    { std::ofstream(target, std::ios::binary) << "old\r\n"; }
    { std::ofstream(folder.Path() / "SHOW-cut.pv", std::ios::binary) << "earlier\r\n"; }
    Replacement replacement;
    ASSERT_EQ(replacement.Begin(target), 0);
    ASSERT_EQ(WriteAll(replacement.Fd(), "A\r\n", 3), 0);
    EXPECT_EQ(replacement.KeepBeside(), folder.Path() / "SHOW-cut2.pv");
    EXPECT_EQ(FileBytes(folder.Path() / "SHOW-cut2.pv"), "A\r\n");
    EXPECT_EQ(FileBytes(folder.Path() / "SHOW-cut.pv"), "earlier\r\n");
    EXPECT_EQ(FileBytes(target), "old\r\n");
}

}  // namespace
}  // namespace pv
