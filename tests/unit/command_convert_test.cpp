// pvzade convert: a timeline written as an EDL or a .pv list; hostile
// timelines give a clear error and no file; the output is never written
// through a link, nor over anything without --force, nor over anything but
// a plain file with it.
#include "commands/command_convert.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <sstream>

#include "tests/support/disc_full.h"
#include "tests/support/temp_folder.h"
#include "tests/support/timeline_fixtures.h"
#include "commands/script_commands.h"

namespace pv {
namespace {

namespace fs = std::filesystem;
using test::FileBytes;
using test::TimelineFixture;

// What a run of convert leaves besides its files: the exit status and the text it would put on
// stderr. The tests read both, since a refusal must have the right status and also say why.
struct Outcome {
    int status;
    std::string errors;
};

// Calls RunConvert in this process with a string stream in place of stderr, so messages can be
// searched without starting the program.
Outcome Convert(ConvertOptions options) {
    std::ostringstream errors;
    const int status = RunConvert(options, errors);
    return {status, errors.str()};
}

// Reserves the full length first, because the caller repeats "0," MostKeptOtioValues times: by the
// bound of 8000000 in the expected message, that is a string of 16 MB.
std::string Repeated(const std::string& text, std::size_t times) {
    std::string repeated;
    repeated.reserve(text.size() * times);
    for (std::size_t i = 0; i < times; ++i) repeated += text;
    return repeated;
}

// Sets just the two paths; what a test does not change afterwards keeps the defaults of
// ConvertOptions, such as no --force.
ConvertOptions Options(const fs::path& timeline, const fs::path& output) {
    ConvertOptions options;
    options.timeline = timeline.string();
    options.output = output.string();
    return options;
}

TEST(Convert, WritesTheEdlAndTheListWithCrLf) {
    test::TempFolder folder;
    const fs::path edl = folder / "reel1.EDL";
    ASSERT_EQ(Convert(Options(TimelineFixture("rates_25.xml"), edl)).status, ExitStatus::Done);
    // The whole file is compared, so line ends and column spacing count too. The second clip
    // starts at 01:01:12:00 while the first ends at 01:00:40:00: the gap gets no event, and the
    // numbering runs on from 001 to 002.
    EXPECT_EQ(FileBytes(edl),
              "TITLE: rates 25\r\nFCM: NON-DROP FRAME\r\n\r\n"
              "001  ONE      V     C        00:00:00:00 00:00:40:00 01:00:00:00 01:00:40:00\r\n"
              "* FROM CLIP NAME: one\r\n"
              "002  TWO      V     C        00:00:00:00 00:00:04:00 01:01:12:00 01:01:16:00\r\n"
              "* FROM CLIP NAME: two\r\n");

    ConvertOptions list = Options(TimelineFixture("rates_25.xml"), folder / "reel1.pv");
    list.group = "02";
    list.tempo = "096";
    list.beat = "08";
    ASSERT_EQ(Convert(list).status, ExitStatus::Done);
    // The first field is the group and the event number run together: group 02 and event 001 give
    // 02001. Then come the record start, the tempo and the beat, with a space before the CR LF.
    EXPECT_EQ(FileBytes(folder / "reel1.pv"), "02001 01:00:00:00 096 08 \r\n02002 01:01:12:00 096 08 \r\n");

    // --as reads a file of another extension; --track another track.
    fs::copy_file(TimelineFixture("features_24.otio"), folder / "screening.json");
    // Group, tempo and beat are left unset here, so the expected line also holds the defaults: 01,
    // 080 and 04.
    ConvertOptions as = Options(folder / "screening.json", folder / "v2.pv");
    as.as = "otio";
    as.track = 2;
    ASSERT_EQ(Convert(as).status, ExitStatus::Done);
    EXPECT_EQ(FileBytes(folder / "v2.pv"), "01001 01:00:01:06 080 04 \r\n");
}

TEST(Convert, RefusesUsageItCannotServe) {
    test::TempFolder folder;
    struct Case {
        const char* what;
        ConvertOptions options;
        int status;
        const char* error;
    };
    // Three digits where the field takes two: the group must be refused, not cut to fit, or the
    // columns after it would shift.
    ConvertOptions wideGroup = Options(TimelineFixture("rates_25.xml"), folder / "x.pv");
    wideGroup.group = "123";
    ConvertOptions badKind = Options(TimelineFixture("rates_25.xml"), folder / "x.edl");
    badKind.as = "aaf";
    // The files and folders the rows need are made while this array is built, before the first
    // conversion. Neither cut.aaf nor none.otio is made: the first must fail as Usage on its
    // extension alone, the second as FileTrouble because its kind is known but there is nothing to
    // read.
    const Case cases[] = {
        {"an output of another kind", Options(TimelineFixture("rates_25.xml"), folder / "x.txt"), ExitStatus::Usage,
         ".edl or a .pv"},
        {"a group wider than its field", wideGroup, ExitStatus::Usage, "up to 2"},
        {"an unknown kind", badKind, ExitStatus::Usage, "otio, xmeml or fcpxml"},
        {"a timeline of no known extension", Options(folder / "cut.aaf", folder / "x.edl"), ExitStatus::Usage,
         "--as names the kind"},
        {"a missing timeline", Options(folder / "none.otio", folder / "x.edl"), ExitStatus::FileTrouble,
         "cannot be read"},
        {"a folder for a timeline", Options(folder.Dir("cut.otio"), folder / "x.edl"), ExitStatus::FileTrouble,
         "not a plain file"},
        {"a track without clips",
         Options(folder.File("empty.xml", "<xmeml><sequence><rate><timebase>25</timebase></rate><media><video><track/>"
                                          "</video></media></sequence></xmeml>"),
                 folder / "x.edl"),
         ExitStatus::Failed, "video track 1 holds no clips"},
    };
    // The same path is both input and output. --as and --force are set so that neither the .edl
    // extension nor the existing output can be the ground for refusal; what remains is that
    // writing would destroy the source, and the bytes are checked for that.
    ConvertOptions itself = Options(folder.File("cut.edl", "x"), folder / "cut.edl");
    itself.as = "otio";
    itself.force = true;
    const Outcome onItself = Convert(itself);
    EXPECT_EQ(onItself.status, ExitStatus::Usage);
    EXPECT_NE(onItself.errors.find("is the timeline itself"), std::string::npos) << onItself.errors;
    EXPECT_EQ(FileBytes(folder / "cut.edl"), "x");
    for (const Case& c : cases) {
        const Outcome outcome = Convert(c.options);
        EXPECT_EQ(outcome.status, c.status) << c.what;
        EXPECT_NE(outcome.errors.find(c.error), std::string::npos) << c.what << ": " << outcome.errors;
        // The rows share one folder, so the three possible output names are looked for after each
        // row; a file left by one row is then reported under that row's name.
        EXPECT_FALSE(fs::exists(folder / "x.pv") || fs::exists(folder / "x.edl") || fs::exists(folder / "x.txt"))
            << c.what;
    }
}

TEST(Convert, HostileTimelinesGiveAClearErrorAndNoFile) {
    test::TempFolder folder;
    // Opens the stack and the track and leaves both unclosed; the run of brackets at the end of
    // the otio lambda closes them. A change to the nesting here needs the same change there.
    const std::string trackOf = R"(, "tracks": {"OTIO_SCHEMA": "Stack.1", "children": [{"OTIO_SCHEMA": "Track.1", "kind": "Video", "children": [)";
    // Takes the numbers as text and pastes them in unquoted, so a row can pass NaN, which is not
    // valid JSON, or 1e308. The rate given applies to the global start time alone; the clip stays
    // at 24.
    const auto otio = [&](const std::string& start, const std::string& rate, const std::string& duration) {
        return R"({"OTIO_SCHEMA": "Timeline.1", "global_start_time": {"OTIO_SCHEMA": "RationalTime.1", "value": )" +
               start + R"(, "rate": )" + rate + "}" + trackOf +
               R"({"OTIO_SCHEMA": "Clip.1", "name": "c", "source_range": {"OTIO_SCHEMA": "TimeRange.1", "start_time": {"OTIO_SCHEMA": "RationalTime.1", "value": 0, "rate": 24}, "duration": {"OTIO_SCHEMA": "RationalTime.1", "value": )" +
               duration + R"(, "rate": 24}}}]}]}})";
    };
    // The 10000 opening tags have their closing tags, so the document is well formed and its depth
    // is the one thing to refuse.
    std::string deepXml = "<xmeml>";
    for (int i = 0; i < 10000; ++i) deepXml += "<a>";
    for (int i = 0; i < 10000; ++i) deepXml += "</a>";
    deepXml += "</xmeml>";
    // Fully expanded, the name would be just 8 * 8 * 10 = 640 characters. The expected error is
    // about the declaration of entities, so the refusal must not depend on how large the expansion
    // gets.
    const std::string bomb =
        "<?xml version=\"1.0\"?><!DOCTYPE xmeml [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">"
        "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\">]><xmeml><sequence><name>&c;</name></sequence></xmeml>";
    const std::string external =
        "<!DOCTYPE fcpxml [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><fcpxml><project name=\"&x;\"/></fcpxml>";
    // Files described by ids of their own: each is kept, for a clip to name.
    std::string manyFiles = "<xmeml>";
    // Counts from 0 up to and including the bound, which makes one more file than may be kept.
    for (std::size_t id = 0; id <= MostTimelineItems; ++id)
        manyFiles += "<file id=\"" + std::to_string(id) + "\"><name/></file>";
    manyFiles += "</xmeml>";
    struct Case {
        const char* file;
        std::string bytes;
        const char* error;
    };
    // Values at 24 frames a second: 86400 / 24 is 3600 s, a start at 01:00:00:00, and -86400 is an
    // hour before zero. 2073600 / 24 is 86400 s, exactly 24 hours, the first start that no longer
    // fits in a day. The row many.otio has one zero more than the bound, for the last one follows
    // the repeated text.
    const Case cases[] = {
        {"deep.otio", std::string(10000, '[') + std::string(10000, ']'), "nested deeper than 200 levels"},
        {"deep.xml", deepXml, "nested deeper than 200 levels"},
        {"bomb.xml", bomb, "declares entities"},
        {"external.fcpxml", external, "declares entities"},
        {"rate0.otio", otio("86400", "0", "24"), "a rate of 0"},
        {"negative.otio", otio("-86400", "24", "24"), "before 00:00:00:00"},
        {"huge.otio", otio("86400", "24", "1e308"), "million hours"},
        {"nan.otio", otio("86400", "24", "NaN"), "not finite"},
        {"day.otio", otio("2073600", "24", "24"), "24 hours"},
        {"many.otio", "{\"children\": [" + Repeated("0,", MostKeptOtioValues) + "0]}", "more than 8000000 values"},
        {"many.xml", manyFiles, "more than 2000000 items to keep"},
    };
    for (const Case& c : cases) {
        const fs::path timeline = folder.File(c.file, c.bytes);
        // Both writers are tried on the same timeline, as the refusal must not depend on the
        // output's kind.
        for (const char* output : {"out.edl", "out.pv"}) {
            const Outcome outcome = Convert(Options(timeline, folder / output));
            EXPECT_EQ(outcome.status, ExitStatus::Failed) << c.file;
            EXPECT_NE(outcome.errors.find(c.error), std::string::npos) << c.file << ": " << outcome.errors;
            EXPECT_FALSE(fs::exists(folder / output)) << c.file;
        }
    }

    // A file over the bound is refused before it is read (a sparse file: no disc is used).
    // Every kind streams, bounded by what it keeps.
    const struct {
        const char* file;
        std::uintmax_t size;
        const char* bound;
    } large[] = {{"large.xml", LargestTimelineFile + 1, "the bound is 1024 MB"},
                 {"large.otio", LargestOtioFile + 1, "the bound is 1024 MB"}};
    // The size is one byte past the bound of that kind, which each row takes from its own
    // constant. FileTrouble is expected here, where the small files above gave Failed for what
    // they contain.
    for (const auto& c : large) {
        const fs::path path = folder.File(c.file, "");
        fs::resize_file(path, c.size);
        const Outcome outcome = Convert(Options(path, folder / "out.edl"));
        EXPECT_EQ(outcome.status, ExitStatus::FileTrouble) << c.file;
        EXPECT_NE(outcome.errors.find(c.bound), std::string::npos) << outcome.errors;
        EXPECT_FALSE(fs::exists(folder / "out.edl"));
    }
}

TEST(Convert, NeverWritesThroughALinkNorOverAnythingButAPlainFileWithForce) {
    test::TempFolder folder;
    const fs::path timeline = TimelineFixture("rates_25.xml");
    // This file is the target of the hard link and of link.edl below, so its bytes show whether a
    // conversion wrote through either of them.
    const fs::path elsewhere = folder.File("elsewhere/kept.edl", "kept\r\n");

    // An existing file: kept without --force, replaced with it.
    const fs::path existing = folder.File("existing.edl", "old\r\n");
    Outcome outcome = Convert(Options(timeline, existing));
    EXPECT_EQ(outcome.status, ExitStatus::FileTrouble);
    EXPECT_NE(outcome.errors.find("--force replaces it"), std::string::npos) << outcome.errors;
    EXPECT_EQ(FileBytes(existing), "old\r\n");
    ConvertOptions forced = Options(timeline, existing);
    forced.force = true;
    EXPECT_EQ(Convert(forced).status, ExitStatus::Done);
    EXPECT_TRUE(FileBytes(existing).starts_with("TITLE: rates 25\r\n"));

    // A hard link with --force gets a new file of its own: the other name keeps its content.
    fs::create_hard_link(elsewhere, folder / "hard.edl");
    EXPECT_EQ(Convert(Options(timeline, folder / "hard.edl")).status, ExitStatus::FileTrouble);
    forced = Options(timeline, folder / "hard.edl");
    forced.force = true;
    EXPECT_EQ(Convert(forced).status, ExitStatus::Done);
    // Both names share one inode, so writing in place would change kept.edl as well. The two
    // checks together pass only if the name hard.edl was given to a new file.
    EXPECT_TRUE(FileBytes(folder / "hard.edl").starts_with("TITLE: rates 25\r\n"));
    EXPECT_EQ(FileBytes(elsewhere), "kept\r\n");

    // Never, even with --force: a symbolic link (to a file, or dangling), a
    // folder, a pipe.
    fs::create_symlink(elsewhere, folder / "link.edl");
    // fs::exists follows links and answers false for this one, so a test for existence alone would
    // take the name as free, and creating the file would make missing.edl in the other folder.
    fs::create_symlink(folder / "elsewhere" / "missing.edl", folder / "dangling.edl");
    folder.Dir("folder.edl");
    // Opening a pipe for writing normally blocks until a reader comes, and none does here: a
    // conversion that opened its output before looking at its type could hang the test.
    ASSERT_EQ(::mkfifo((folder / "pipe.edl").c_str(), 0600), 0);
    for (const char* name : {"link.edl", "dangling.edl", "folder.edl", "pipe.edl"}) {
        for (const bool force : {false, true}) {
            ConvertOptions options = Options(timeline, folder / name);
            options.force = force;
            outcome = Convert(options);
            EXPECT_EQ(outcome.status, ExitStatus::FileTrouble) << name << " force " << force;
            EXPECT_FALSE(outcome.errors.empty()) << name;
        }
    }
    EXPECT_EQ(FileBytes(elsewhere), "kept\r\n");
    EXPECT_FALSE(fs::exists(folder / "elsewhere" / "missing.edl"));
    EXPECT_TRUE(fs::is_directory(folder / "folder.edl"));
    // symlink_status looks at the name itself without following a link, and does not open the
    // pipe.
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(folder / "pipe.edl")));
}

// convert --force onto a full disc: the old file stays byte for byte, and
// no temporary is left beside it.
TEST(Convert, AFullDiscUnderForceLeavesTheOldFileAsItWas) {
    test::TempFolder folder;
    const fs::path existing = folder.File("existing.edl", "old cut\r\n");
    ConvertOptions forced = Options(TimelineFixture("rates_25.xml"), existing);
    forced.force = true;
    Outcome outcome;
    {
        // The inner block ends the simulated full disc before the checks, while outcome is
        // declared outside it to outlive it.
        test::DiscFullAfter full(20);
        outcome = Convert(forced);
    }
    EXPECT_EQ(outcome.status, ExitStatus::FileTrouble);
    EXPECT_NE(outcome.errors.find("the old file is as it was"), std::string::npos) << outcome.errors;
    EXPECT_EQ(FileBytes(existing), "old cut\r\n");
    // Counts the entries of the folder, a default directory_iterator being the end. One entry
    // means the old file and no temporary.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.Path()), fs::directory_iterator()), 1);
}

TEST(Convert, PastEventNineHundredAndNinetyNineTheListIsWhatTheEdlDownloadSendsWithTheLintsWarningByClip) {
    test::TempFolder folder;
    std::string items;
    // A thousand clips of one frame, end to end from frame 0, so that event n starts at frame n -
    // 1.
    for (int i = 0; i < 1000; ++i)
        items += "<clipitem><name>c" + std::to_string(i + 1) + "</name><start>" + std::to_string(i) + "</start><end>" +
                 std::to_string(i + 1) + "</end></clipitem>";
    const fs::path timeline = folder.File(
        "many.xml", "<xmeml><sequence><name>m</name><rate><timebase>25</timebase></rate><media><video><track>" + items +
                        "</track></video></media></sequence></xmeml>");
    // One policy for both outputs (and for send and check): the EDL's, with the lint's word on the clip.
    for (const char* output : {"many.edl", "many.pv"}) {
        const Outcome outcome = Convert(Options(timeline, folder / output));
        EXPECT_EQ(outcome.status, ExitStatus::Done) << output;
        EXPECT_NE(outcome.errors.find(": event 1000 (clip \"c1000\"): warning: "), std::string::npos) << outcome.errors;
        EXPECT_NE(outcome.errors.find("1000 events written to"), std::string::npos) << outcome.errors;
        EXPECT_EQ(outcome.errors.find(":2002:"), std::string::npos) << outcome.errors;  // no line of a file not seen
    }
    // Event 1000 starts at frame 999, and 999 = 39 * 25 + 24 gives 00:00:39:24. The EDL writes the
    // four digits in full.
    EXPECT_NE(FileBytes(folder / "many.edl").find("\r\n1000  C1000    V     C        00:00:00:00 00:00:00:01 00:00:39:24 00:00:40:00\r\n"),
              std::string::npos);
    // The list's event field has three digits: 1000 is written as 100, which after group 01 gives
    // 01100, the same number as event 100. The time is still that of event 1000.
    EXPECT_TRUE(FileBytes(folder / "many.pv").ends_with("\r\n01999 00:00:39:23 080 04 \r\n01100 00:00:39:24 080 04 \r\n"));

    // -q: nothing on stderr when all is well, warnings included.
    ConvertOptions quiet = Options(timeline, folder / "quiet.pv");
    quiet.quiet = true;
    const Outcome outcome = Convert(quiet);
    EXPECT_EQ(outcome.status, ExitStatus::Done);
    EXPECT_EQ(outcome.errors, "");
}

}  // namespace
}  // namespace pv
