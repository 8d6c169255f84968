// The watcher's pieces that need no device: which names are jobs, when a
// file counts, the order of the jobs, send's command line and summary, and
// the filing of a job with its report.
#include "commands/command_watch.h"

#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "commands/command_watch_queue.h"
#include "tests/support/disc_full.h"
#include "tests/support/temp_folder.h"

namespace pv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = WatchQueue::Clock;

// The two functions answer different questions: "notes" is a job although it has no extension to
// send it by, and "a.edl.report" is not sendable because its last extension decides. Upper case
// must not matter in either, as CUT.EDL, cut.EDL.PART and a.PV show.
TEST(WatchNames, CopyToolsNamesAndTheWatchersOwnAreNoJobs) {
    const std::pair<const char*, bool> jobs[] = {
        {"cut.edl", true},      {"CUT.EDL", true},        {"notes", true},         {".cut.edl", false},
        {"cut.edl~", false},    {"cut.edl.tmp", false},   {"cut.EDL.PART", false}, {"watch.jsonl", false},
        {"sending", false},     {"sent", false},          {"failed", false},       {"", false},
    };
    for (const auto& [name, job] : jobs) EXPECT_EQ(IsJobName(name), job) << name;
    const std::pair<const char*, bool> kinds[] = {
        {"a.edl", true}, {"a.PV", true}, {"a.txt", true}, {"a.otio", true}, {"a.xml", true}, {"a.fcpxml", true},
        {"a.doc", false}, {"edl", false}, {".edl", false}, {"a.edl.report", false}, {"a.pv.kept", false},
    };
    for (const auto& [name, sendable] : kinds) EXPECT_EQ(IsSendableName(name), sendable) << name;
}

// A folder the queue looks at: names and their stamps, changed by the test.
struct FakeFolder {
    std::map<std::string, FileStamp> files;
    // The lambda keeps a pointer to this folder, so the folder must outlive the queue and stay
    // where it is; the tests declare it first for that. An empty result tells the queue that the
    // file is gone.
    StampLookup Lookup() {
        return [this](const std::string& name) -> std::optional<FileStamp> {
            const auto found = files.find(name);
            if (found == files.end()) return std::nullopt;
            return found->second;
        };
    }
    // The rest of the stamp is always left at its default, so a second write shows as a change
    // only if the size differs. Writing does not tell the queue: a test calls Changed or Complete
    // for that, or leaves it out on purpose.
    void Write(const std::string& name, std::uintmax_t size) { files[name] = FileStamp{size, {}}; }
};

// Asks again with the same time until nothing is ready, so the result is the order in which the
// queue gives out what counts at that moment.
std::vector<std::string> Drain(WatchQueue& queue, Clock::time_point now) {
    std::vector<std::string> names;
    while (auto name = queue.Next(now)) names.push_back(*name);
    return names;
}

TEST(WatchQueue, AFileCountsWhenClosedOrUnchangedForTheSettleTime) {
    FakeFolder folder;
    WatchQueue queue(2s, folder.Lookup());
    // Time is passed in by hand, so the settle time of 2 s is tested without sleeping.
    const Clock::time_point t0{};

    folder.Write("slow.edl", 10);
    queue.Changed("slow.edl", t0);
    EXPECT_EQ(queue.Next(t0 + 1s), std::nullopt);
    folder.Write("slow.edl", 20);  // its second part, written without the kernel telling
    // The size went from 10 to 20 since the last look, so the wait starts again from this moment:
    // 2 s + 2 s makes NextSettle t0 + 4s.
    EXPECT_EQ(queue.Next(t0 + 2s), std::nullopt) << "taken while it still grew";
    EXPECT_EQ(queue.NextSettle(), t0 + 4s);
    folder.Write("closed.edl", 5);
    queue.Changed("closed.edl", t0 + 3s);
    queue.Complete("closed.edl", t0 + 3s);
    // Complete lets a file count at once, so closed.edl overtakes slow.edl, which was noticed
    // earlier but is still settling.
    EXPECT_EQ(queue.Next(t0 + 3s), "closed.edl");
    EXPECT_EQ(queue.Next(t0 + 4s), "slow.edl");

    // Gone while queued, or before it settled: nothing to take.
    folder.Write("a.pv", 1);
    folder.Write("b.pv", 1);
    queue.Complete("a.pv", t0 + 5s);
    queue.Changed("b.pv", t0 + 5s);
    // Two ways to vanish: the queue is told about a.pv, while b.pv just disappears from the folder
    // and must be found missing by the lookup. Both must leave the queue, not merely be held back,
    // hence the check on its size.
    queue.Gone("a.pv");
    folder.files.erase("b.pv");
    EXPECT_EQ(Drain(queue, t0 + 10s), std::vector<std::string>{});
    EXPECT_EQ(queue.Size(), 0u);

    // Names that are no jobs are never queued.
    folder.Write(".x.edl", 1);
    queue.Complete(".x.edl", t0 + 11s);
    EXPECT_EQ(queue.Size(), 0u);
}

TEST(WatchQueue, FilesThereAtTheStartGoFirstOldestFirstThenInTheOrderTheyCounted) {
    FakeFolder folder;
    WatchQueue queue(2s, folder.Lookup());
    const Clock::time_point t0{};
    for (const char* name : {"old.edl", "older.edl", "new.pv"}) folder.Write(name, 1);
    // The order of this list is what counts: the stamps are equal, and by name old.edl would come
    // before older.edl.
    queue.Found({"older.edl", "old.edl"}, t0);
    queue.Complete("new.pv", t0 + 1s);  // closed at once, but the early ones still settle
    // new.pv is ready, yet nothing is given out: the files found at the start are unchanged for
    // just 1 s of the 2 s, and they hold back what came after them.
    EXPECT_EQ(queue.Next(t0 + 1s), std::nullopt);
    folder.Write("later.txt", 1);
    queue.Complete("later.txt", t0 + 1500ms);
    EXPECT_EQ(Drain(queue, t0 + 2s), (std::vector<std::string>{"older.edl", "old.edl", "new.pv", "later.txt"}));
}

TEST(WatchQueue, IsBoundedAndAScanFindsTheRestLater) {
    FakeFolder folder;
    // Room for three names and no settle time, so the bound alone decides what is left out when
    // five files are completed.
    WatchQueue queue(0s, folder.Lookup(), 3);
    for (int i = 0; i < 5; ++i) {
        folder.Write(std::to_string(i) + ".pv", 1);
        queue.Complete(std::to_string(i) + ".pv", {});
    }
    EXPECT_EQ(queue.Size(), 3u);
    EXPECT_EQ(Drain(queue, {}).size(), 3u);
    // Draining made room, so a name reported again is accepted. This is how a file turned away by
    // a full queue gets its turn.
    queue.Changed("4.pv", {});
    EXPECT_EQ(queue.Next(Clock::time_point{} + 1s), "4.pv");
}

// With both a watcher's setting and a port profile, the watcher's wins: tempo 100 is sent and not
// the profile's 120. Group 02 and standard 25 come from the profile, as the watcher sets neither.
// The "--" before the list ends the options, so a file name that starts with a dash is not read as
// one.
TEST(WatchJob, SendsCommandLineTakesTheNamedPortsSettingsWhereTheWatcherLeavesThemOut) {
    WatchSettings settings;
    settings.program = "/proc/self/exe";
    settings.wait = 30;
    settings.tempo = "100";
    JobPort port;
    port.argument = "tcp:machineroom:4001";
    port.profile = PortProfile{"deck3", "tcp:machineroom:4001", "25", "02", "120", "", "", "f", 1};
    const fs::path list = "/srv/lists/sending/cut.edl";
    EXPECT_EQ(SendArguments(settings, port, list),
              (std::vector<std::string>{"/proc/self/exe", "send", "--port", "tcp:machineroom:4001", "--strict",
                                        "--verify", "--group", "02", "--tempo", "100", "--standard", "25", "--wait",
                                        "30", "--wire-log", list.string() + ".wire", "--log",
                                        list.string() + ".sendlog", "--", list.string()}));
    settings.lenient = true;
    settings.verify = false;
    settings.replace = true;
    // Without a profile there is nothing to fall back on; the switches below then depend on the
    // settings alone.
    port.profile.reset();
    const auto argv = SendArguments(settings, port, list);
    EXPECT_EQ(std::count(argv.begin(), argv.end(), "--strict"), 0);
    EXPECT_EQ(std::count(argv.begin(), argv.end(), "--verify"), 0);
    const auto keep = std::find(argv.begin(), argv.end(), "--keep");
    // Must stop the test here, since the lines below read the neighbours of keep.
    ASSERT_NE(keep, argv.end());
    EXPECT_EQ(*(keep - 1), "--replace");
    EXPECT_EQ(*(keep + 1), list.string() + ".kept");
}

// The counts come from the line that says "acknowledged"; the 3 in "cut.edl:3:" is a line number
// and must not be taken for one. Only the words about finding the lines on the Parvane set
// verified, as 3 of 4 acknowledged proves nothing about what is stored.
TEST(WatchJob, SendsSummaryGivesTheCountsAndWhetherTheParvaneHoldsThem) {
    const std::tuple<std::vector<std::string>, std::size_t, std::size_t, bool> cases[] = {
        {{"pvzade: cut.edl:3: warning: x", "pvzade: cut.edl: 3 of 4 lines acknowledged in 1.0 s"}, 3, 4, false},
        {{"pvzade: cut.edl: 1 of 1 line acknowledged in 0.1 s",
          "pvzade: 1 of 1 line acknowledged and found on the Parvane"},
         1, 1, true},
        {{"pvzade: the port cannot be opened"}, 0, 0, false},
    };
    for (const auto& [said, lines, tried, verified] : cases) {
        // A new outcome for each case, or the third, where send said nothing about lines, would
        // keep the counts of the second.
        JobOutcome outcome;
        ReadSendSummary(said, outcome);
        EXPECT_EQ(outcome.lines, lines);
        EXPECT_EQ(outcome.tried, tried);
        EXPECT_EQ(outcome.verified, verified);
    }
}

// The stream is a temporary, closed at the end of the statement, so the bytes are in the file
// before the next line runs. It makes no folders: the parent must exist.
void Write(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

TEST(WatchJob, IsFiledWithItsFilesUnderANameThatTakesNoOnesPlace) {
    const test::TempFolder folder;
    const fs::path sending = folder.Path() / "sending", sent = folder.Path() / "sent";
    fs::create_directories(sending);
    fs::create_directories(sent);
    Write(sent / "cut.edl", "first");
    // Makes cut.1.edl unusable although no such list exists: filing the job there would overwrite
    // this report. The search has to go on from cut.edl past cut.1.edl to cut.2.edl.
    Write(sent / "cut.1.edl.report", "an orphan report still takes its name");
    Write(sending / "cut.edl", "second");
    Write(sending / "cut.edl.wire", "log");
    JobOutcome outcome;
    outcome.file = "cut.edl";
    outcome.status = "sent";
    outcome.lines = outcome.tried = 2;
    outcome.said = {"pvzade: cut.edl:2: warning: a cause"};
    std::string why;
    ASSERT_TRUE(FileJob(sending, sent, outcome, why)) << why;
    EXPECT_EQ(outcome.filedAs, "sent/cut.2.edl");
    EXPECT_EQ(test::FileBytes(sent / "cut.edl"), "first");
    EXPECT_EQ(test::FileBytes(sent / "cut.2.edl"), "second");
    // The wire log takes the new name too, so that it stays beside its list. What send said,
    // checked below, still has the old name cut.edl.
    EXPECT_EQ(test::FileBytes(sent / "cut.2.edl.wire"), "log");
    const std::string report = test::FileBytes(sent / "cut.2.edl.report");
    EXPECT_NE(report.find("status: sent\n"), std::string::npos) << report;
    EXPECT_NE(report.find("lines: 2 of 2 lines acknowledged"), std::string::npos) << report;
    EXPECT_NE(report.find("beside it: cut.2.edl.wire"), std::string::npos) << report;
    EXPECT_NE(report.find("  pvzade: cut.edl:2: warning: a cause\n"), std::string::npos) << report;
    EXPECT_TRUE(fs::is_empty(sending));
}

TEST(WatchJob, AReportThatCannotBeWrittenMovesNothing) {
    const test::TempFolder folder;
    const fs::path sending = folder.Path() / "sending", failed = folder.Path() / "failed";
    fs::create_directories(sending);
    fs::create_directories(failed);
    Write(sending / "cut.edl", "list");
    Write(sending / "cut.edl.wire", "log");
    JobOutcome outcome;
    outcome.file = "cut.edl";
    outcome.status = "failed";
    // A long reason makes a long report, so that writing it runs into the full disc set up below.
    outcome.reason = std::string(4000, 'x');
    std::string why;
    {
        const test::DiscFullAfter full(100);
        EXPECT_FALSE(FileJob(sending, failed, outcome, why));
    }
    // The report has to be written before the list or its log is moved. In the other order a full
    // disc would leave a job filed without its report.
    EXPECT_NE(why.find("cannot write the report"), std::string::npos) << why;
    EXPECT_NE(why.find("stays where it is"), std::string::npos) << why;
    EXPECT_EQ(test::FileBytes(sending / "cut.edl"), "list");
    EXPECT_EQ(test::FileBytes(sending / "cut.edl.wire"), "log");
    EXPECT_TRUE(fs::is_empty(failed));  // not even a temporary is left
}

TEST(WatchJob, TheJournalLineIsJsonAndTheReportShowsNoControlByteOfAName) {
    JobOutcome outcome;
    outcome.file = "cut\xff.edl";
    outcome.start = "2026-12-30T02:30:00.000Z";
    outcome.status = "failed";
    outcome.reason = "a \"quoted\" reason";
    const std::string text = JournalLine(outcome);
    rapidjson::Document line;
    line.Parse(text.c_str());
    ASSERT_FALSE(line.HasParseError()) << text;
    // The end and the port were not set above, yet their keys must be there: a reader of the
    // journal can count on the same keys in a line whatever became of the job.
    for (const char* key : {"file", "start", "end", "status", "lines", "verified", "port", "reason"})
        EXPECT_TRUE(line.HasMember(key)) << key;
    // The byte 0xFF cannot occur in UTF-8, so it is replaced by U+FFFD, whose three bytes are EF
    // BF BD; otherwise the line would not be valid JSON text.
    EXPECT_STREQ(line["file"].GetString(), "cut\xEF\xBF\xBD.edl");
    EXPECT_STREQ(line["reason"].GetString(), "a \"quoted\" reason");
    EXPECT_FALSE(line["verified"].GetBool());
    // The report is read on a terminal: a name's control bytes show, never act.
    outcome.file = "cut\x1b[2J.edl";
    // Escape, 0x1B, is shown in caret notation as ^[, and the name's own bracket follows, hence
    // two brackets. Sent raw, these bytes would clear the screen.
    EXPECT_NE(ReportText(outcome).find("file: cut^[[2J.edl\n"), std::string::npos) << ReportText(outcome);
}

TEST(WatchStatus, TellsTheQueueTheJobInProgressAndTheLastJobsFromTheFolderAlone) {
    const test::TempFolder folder;
    const fs::path dir = folder.Path();
    fs::create_directories(dir / "sending");
    Write(dir / "next.edl", "x");
    Write(dir / ".copying.edl", "x");
    Write(dir / "sending" / "now.pv", "x");
    Write(dir / "sending" / "now.pv.wire", "x");
    std::string journal;
    // Twelve jobs and a broken line make 13 journal lines. With a limit of 3 the status shows T10,
    // T11 and the broken one, which takes up a place like a job and does not stop the listing.
    for (int i = 0; i < 12; ++i) {
        JobOutcome outcome;
        outcome.file = "job" + std::to_string(i) + ".pv";
        outcome.end = "T" + std::to_string(i);
        outcome.status = "sent";
        outcome.lines = 2;
        outcome.verified = true;
        journal += JournalLine(outcome) + "\n";
    }
    Write(dir / "watch.jsonl", journal + "not json\n");
    std::ostringstream out, errors;
    EXPECT_EQ(PrintWatchStatus(dir, out, errors, 3), 0);
    EXPECT_EQ(out.str(),
              "queue: 1 file\n  next.edl\nin progress: now.pv\nlast jobs:\n"
              "  T10  sent  job10.pv  2 lines, verified\n  T11  sent  job11.pv  2 lines, verified\n"
              "  (a line that is no job: not json)\n");
    EXPECT_EQ(PrintWatchStatus(dir / "gone", out, errors), 4);
    // The stream is shared with the first call, so the exact match also shows that the good folder
    // produced no error text.
    EXPECT_EQ(errors.str(), "pvzade: watch: " + (dir / "gone").string() + ": no such folder\n");
}

}  // namespace
}  // namespace pv
