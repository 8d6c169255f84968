// One job of the watcher: a file sent by a child `pvzade send`, what it
// said read back into an outcome, the outcome written as a report beside
// the file and as a line of watch.jsonl, and the file filed in sent/ or
// failed/ under a name that takes nothing's place.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/serial/port_words.h"

namespace pv {

// The files of a job beside the list itself: "cut.edl.report" ...
inline constexpr const char* ReportSuffix = ".report";
inline constexpr const char* WireLogSuffix = ".wire";
inline constexpr const char* SendLogSuffix = ".sendlog";
inline constexpr const char* KeptListSuffix = ".kept";
inline constexpr const char* JobFileSuffixes[] = {ReportSuffix, WireLogSuffix, SendLogSuffix, KeptListSuffix};

// What every job of one watcher shares.
struct WatchSettings {
    std::filesystem::path folder;
    std::string port;  // the port word as given
    double wait = 600;
    bool lenient = false;
    bool verify = true;
    bool replace = false;
    // Empty: the named port's value, else send's default.
    std::string group, tempo, beat, standard;
    int track = 1;
    std::filesystem::path program;  // the pvzade that runs the jobs
};

// The port of the jobs as send is to be told it, and how to show it.
struct JobPort {
    std::string argument;  // "COM1", a device path or a network line
    std::string shown;     // "deck3 (rfc2217:machineroom-3:4001)", "COM1 (/dev/ttyS0)"
    std::string localDevice;  // the device on this machine; empty for a network line
    std::optional<PortProfile> profile;
};

// Who holds the local line by its UUCP lock just now ("PID 4242 (lock file
// /run/lock/LCK..ttyUSB0)"); empty when nobody does or it is no local line.
std::string PortHolder(const JobPort& port);
// Raises what ResolvePortWord raises.
JobPort ResolveJobPort(const std::string& word);

struct JobOutcome {
    std::string file;   // the name it came under
    std::string start;  // UTC, to the millisecond
    std::string end;
    std::string status;  // "sent", "failed" or "interrupted"
    std::size_t lines = 0;     // list lines acknowledged
    std::size_t tried = 0;     // list lines sent
    bool verified = false;     // and every one found on the Parvane's list
    std::string port;
    std::string reason;        // why it did not go; empty when it did
    std::vector<std::string> said;  // what send said, line by line
    std::size_t saidLeftOut = 0;
    std::string waited;        // what the job waited for (a held port)
    std::vector<std::string> keptFiles;  // the job's files beside it, by suffix
    std::string filedAs;       // "sent/cut.edl" once filed
};

// Now, in UTC: "2026-12-30T02:30:00.123Z".
std::string UtcNow();

// send's command line for one job (argv, no shell). keep: where --replace
// keeps the Parvane's list; empty: beside the list (NAME.kept).
std::vector<std::string> SendArguments(const WatchSettings& settings, const JobPort& port,
                                       const std::filesystem::path& list, const std::filesystem::path& keep = {});

// Reads send's summary into the outcome: "N of M lines acknowledged", and
// "... and found on the Parvane" when the list was read back and matched.
void ReadSendSummary(const std::vector<std::string>& said, JobOutcome& outcome);

// The report, as text.
std::string ReportText(const JobOutcome& outcome);
// The line of watch.jsonl: file, start, end, status, lines, verified, port, reason.
std::string JournalLine(const JobOutcome& outcome);

// A name in `folder` for `name` and its job files that takes no existing
// one's place: "cut.edl", else "cut.1.edl", "cut.2.edl" ...
std::string FreeNameIn(const std::filesystem::path& folder, const std::string& name);

// Writes the report into `to` under a free name (a complete file, never
// through a link), then moves the list's job files and the list itself
// from `from` to beside it; the list moves last, so that a list still in
// sending/ always has its job to finish. false, with why, when the report
// cannot be written: then nothing has moved. A move that fails after the
// report leaves the rest where it is and says so in why.
// jobFiles false: a file refused before it became a job has none, and
// names beside it that look like job files are somebody else's.
bool FileJob(const std::filesystem::path& from, const std::filesystem::path& to, JobOutcome& outcome,
             std::string& why, bool jobFiles = true);

// Appends the outcome's line to watch.jsonl in the folder; false (why) when it cannot.
bool AppendJournal(const std::filesystem::path& folder, const JobOutcome& outcome, std::string& why);

// What the wire log of a job cut off shows: the list lines that went and
// the acknowledgements that came (also given in sent and acknowledged),
// and the last thing logged.
std::string WireLogEvidence(const std::filesystem::path& wireLog, std::size_t& sent, std::size_t& acknowledged);

}  // namespace pv
