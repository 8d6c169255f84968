/*
 * Carries one watched job from port word to filed result. ResolveJobPort and SendArguments turn
 * the watcher's settings into a command line for a child send; ReadSendSummary, or WireLogEvidence
 * for a job cut off, recovers what happened from the output or the wire log. The JobOutcome
 * gathers this and is rendered twice, as a report for people and as a JSON line for the journal.
 * FileJob writes the report and moves the files, filling in the outcome's filing fields on the
 * way. Filing and journalling tell of failure by returning false with a reason in why.
 */
#include "commands/command_watch_job.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <regex>

#include "platform/dos/output_file.h"
#include "platform/dos/text_file.h"
#include "platform/platform_error.h"
#include "platform/serial/serial_port.h"
#include "platform/serial/uucp_lock.h"
#include "vedoze/edl_lint.h"

namespace pv {

namespace fs = std::filesystem;

// Splits a port word into three uses: argument is what send is given, shown is what people read,
// and localDevice is what PortHolder looks up. For a COM port the argument keeps the COM name
// while the device path serves only for showing and for the lock lookup.
JobPort ResolveJobPort(const std::string& word) {
    const PortWord resolved = ResolvePortWord(word);
    JobPort port;
    port.profile = resolved.profile;
    std::string device = resolved.device;
    if (resolved.kind == PortWord::Kind::Com) {
        port.argument = "COM" + std::to_string(resolved.com);
        try {
            // Only devicePath is used from the result; the line settings are there to complete the
            // text being parsed.
            device = ParseSerialSettings(PortNameText(resolved) + " 9600,N,8,1").devicePath;
        } catch (const PlatformError&) {
            device = "its device cannot be told";
        }
    } else {
        port.argument = resolved.device;
    }
    // The device is added only when it tells more than the word: "COM1" may show as "COM1
    // (/dev/ttyS0)", while a word that already is the device stands alone.
    port.shown = word == device ? word : word + " (" + device + ")";
    // Left empty for a network line, which makes PortHolder answer at once that nobody holds it.
    if (resolved.kind != PortWord::Kind::Network) port.localDevice = device;
    return port;
}

// One device can have several lock names, so they are tried in turn and the first live lock is
// reported. The answer holds only for the moment of asking.
std::string PortHolder(const JobPort& port) {
    if (port.localDevice.empty()) return {};
    const fs::path folder = UucpLockFolder();
    for (const std::string& name : UucpLockNames(port.localDevice))
        if (const auto holder = LiveUucpLock(folder / name))
            return "PID " + std::to_string(holder->pid) + " (lock file " + (folder / name).string() + ")";
    return {};
}

std::string UtcNow() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // The remainder keeps only the part below one second: 1700000000123 ms gives 123. It is padded
    // to three digits below, so 7 ms prints as ".007" and not ".7".
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    char withMillis[48];
    std::snprintf(withMillis, sizeof withMillis, "%s.%03dZ", text, static_cast<int>(millis));
    return withMillis;
}

// Builds the argument list for one job. Paths and values are separate elements, so spaces in a
// file name need no quoting.
std::vector<std::string> SendArguments(const WatchSettings& settings, const JobPort& port, const fs::path& list,
                                       const fs::path& keep) {
    // The watcher's own option wins over the port's profile; when both are empty the result is
    // empty and the loop below omits the option, leaving send to its default.
    const auto value = [&](const std::string& given, std::string PortProfile::*field) {
        if (!given.empty()) return given;
        return port.profile ? (*port.profile).*field : std::string();
    };
    std::vector<std::string> argv{settings.program.string(), "send", "--port", port.argument};
    // Warnings fail the job unless the watcher was told to let them pass.
    if (!settings.lenient) argv.push_back("--strict");
    // Without verifying, send is left to its own default.
    if (settings.verify) argv.push_back("--verify");
    if (settings.replace) {
        argv.push_back("--replace");
        argv.push_back("--keep");
        argv.push_back(keep.empty() ? list.string() + KeptListSuffix : keep.string());
    }
    const std::pair<const char*, std::string> fields[] = {
        {"--group", value(settings.group, &PortProfile::group)},
        {"--tempo", value(settings.tempo, &PortProfile::tempo)},
        {"--beat", value(settings.beat, &PortProfile::beat)},
        {"--standard", value(settings.standard, &PortProfile::standard)},
    };
    for (const auto& [option, given] : fields) {
        if (given.empty()) continue;
        argv.push_back(option);
        argv.push_back(given);
    }
    // Track 1 is the default in WatchSettings and is not passed on.
    if (settings.track != 1) {
        argv.push_back("--track");
        argv.push_back(std::to_string(settings.track));
    }
    char wait[32];
    // %g writes 600 as "600" and 2.5 as "2.5", without the trailing zeros std::to_string would
    // add.
    std::snprintf(wait, sizeof wait, "%g", settings.wait);
    // The log names use the suffixes in JobFileSuffixes, which is how FileJob later finds these
    // files beside the list. The "--" ends the options, so what follows is read as a file whatever
    // it begins with.
    argv.insert(argv.end(), {"--wait", wait, "--wire-log", list.string() + WireLogSuffix, "--log",
                             list.string() + SendLogSuffix, "--", list.string()});
    return argv;
}

void ReadSendSummary(const std::vector<std::string>& said, JobOutcome& outcome) {
    static const std::regex summary(R"((\d+) of (\d+) lines? acknowledged( and found on the Parvane)?)");
    for (const std::string& line : said) {
        std::smatch match;
        if (!std::regex_search(line, match, summary)) continue;
        outcome.lines = std::stoul(match[1].str());
        outcome.tried = std::stoul(match[2].str());
        outcome.verified = match[3].matched;
    }
}

namespace {

std::string CountOf(std::size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

std::string ReportText(const JobOutcome& outcome) {
    std::string text;
    // Read with cat on a terminal: a file's name shows no control byte.
    const auto field = [&text](const char* name, const std::string& value) {
        // An empty value drops its whole line, so the report names only what is known.
        if (!value.empty()) text += std::string(name) + ": " + Printable(value) + "\n";
    };
    field("file", outcome.file);
    field("status", outcome.status);
    field("reason", outcome.reason);
    field("start", outcome.start);
    field("end", outcome.end);
    field("port", outcome.port);
    field("waited", outcome.waited);
    // A job that failed before any line went has no count to show, but a sent one does, even "0 of
    // 0 lines acknowledged".
    if (outcome.tried > 0 || outcome.status == "sent") {
        std::string lines = std::to_string(outcome.lines) + " of " + CountOf(outcome.tried, "line", "lines") +
                            " acknowledged";
        lines += outcome.verified ? ", every one found on the Parvane" : ", not verified on the Parvane";
        field("lines", lines);
    }
    field("filed as", outcome.filedAs);
    for (const std::string& kept : outcome.keptFiles) field("beside it", kept);
    if (!outcome.said.empty()) {
        text += "send said:\n";
        for (const std::string& line : outcome.said) text += "  " + Printable(line) + "\n";
        if (outcome.saidLeftOut > 0) text += "  (" + CountOf(outcome.saidLeftOut, "line", "lines") + " more left out)\n";
    }
    return text;
}

namespace {

// The text with every byte that is not part of valid UTF-8 as U+FFFD, so a
// name that is no UTF-8 still makes a line a dashboard can read.
std::string ValidUtf8(const std::string& text) {
    std::string valid;
    for (std::size_t at = 0; at < text.size();) {
        const auto byte = static_cast<unsigned char>(text[at]);
        // The lead byte's high bits give the length: 0x41 is 1, 0xC3 is 2 (0xC3 >> 5 is 6), 0xE2
        // is 3, 0xF0 is 4. A stray continuation byte such as 0x80 gives 0 and is replaced.
        std::size_t length = byte < 0x80 ? 1 : (byte >> 5) == 6 ? 2 : (byte >> 4) == 14 ? 3 : (byte >> 3) == 30 ? 4 : 0;
        bool good = length > 0 && at + length <= text.size();
        // Continuation bytes have the form 10xxxxxx. The length was checked against the text's end
        // first, so no byte past it is read.
        for (std::size_t i = 1; good && i < length; ++i) good = (static_cast<unsigned char>(text[at + i]) >> 6) == 2;
        if (good && length > 1) {
            // No overlong forms, no surrogates, nothing past U+10FFFF.
            const auto second = static_cast<unsigned char>(text[at + 1]);
            good = !(length == 2 && byte < 0xC2) && !(length == 3 && byte == 0xE0 && second < 0xA0) &&
                   !(length == 3 && byte == 0xED && second >= 0xA0) && !(length == 4 && byte == 0xF0 && second < 0x90) &&
                   !(length == 4 && (byte > 0xF4 || (byte == 0xF4 && second >= 0x90)));
        }
        if (good) {
            valid.append(text, at, length);
            at += length;
        } else {
            valid += "\xEF\xBF\xBD";
            // Only one byte is skipped, so a good character after a broken lead survives: 0xC3
            // followed by "A" becomes U+FFFD and "A". The overlong pair 0xC0 0x80 becomes two
            // U+FFFD.
            ++at;
        }
    }
    return valid;
}

}  // namespace

// The writer escapes newlines and other control characters, so a record stays on one line, as the
// status reader expects. JobLine looks members up by these key names; renaming one here makes it
// vanish from the status.
std::string JournalLine(const JobOutcome& outcome) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    const auto text = [&writer](const char* key, const std::string& value) {
        writer.Key(key);
        const std::string valid = ValidUtf8(value);
        writer.String(valid.data(), static_cast<rapidjson::SizeType>(valid.size()));
    };
    writer.StartObject();
    text("file", outcome.file);
    text("start", outcome.start);
    text("end", outcome.end);
    text("status", outcome.status);
    writer.Key("lines");
    writer.Uint64(outcome.lines);
    writer.Key("verified");
    writer.Bool(outcome.verified);
    text("port", outcome.port);
    text("reason", outcome.reason);
    writer.EndObject();
    return buffer.GetString();
}

namespace {

bool Taken(const fs::path& folder, const std::string& name) {
    std::error_code ignored;
    // symlink_status looks at the link itself, so a dangling link also counts as taken.
    if (fs::symlink_status(folder / name, ignored).type() != fs::file_type::not_found) return true;
    // The job files count too: a leftover "cut.edl.report" alone makes "cut.edl" unavailable, so
    // one job's report is never paired with another's list.
    for (const char* suffix : JobFileSuffixes)
        if (fs::symlink_status(folder / (name + suffix), ignored).type() != fs::file_type::not_found) return true;
    return false;
}

}  // namespace

std::string FreeNameIn(const fs::path& folder, const std::string& name) {
    if (!Taken(folder, name)) return name;
    // The number goes before the last extension: "reel.a.edl" becomes "reel.a.1.edl". A name
    // without a dot, or whose only dot comes first, gets it at the end: ".edl" becomes ".edl.1".
    const std::size_t dot = name.rfind('.');
    const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    const std::string extension = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
    for (unsigned number = 1;; ++number) {
        const std::string candidate = stem + "." + std::to_string(number) + extension;
        if (!Taken(folder, candidate)) return candidate;
    }
}

// Chooses the free name, completes the outcome, writes the report, then moves the job files and
// last the list. After a failed move the report stays in the target folder, so a second attempt
// finds that name taken and files under the next number.
bool FileJob(const fs::path& from, const fs::path& to, JobOutcome& outcome, std::string& why, bool jobFiles) {
    const std::string name = outcome.file;
    const std::string filed = FreeNameIn(to, name);
    // filedAs and keptFiles are set before the report is written because ReportText prints both.
    outcome.filedAs = to.filename().string() + "/" + filed;
    outcome.keptFiles.clear();
    std::error_code ignored;
    for (const char* suffix : JobFileSuffixes)
        if (jobFiles && suffix != std::string(ReportSuffix) && fs::symlink_status(from / (name + suffix), ignored).type() ==
                                                       fs::file_type::regular)
            outcome.keptFiles.push_back(filed + suffix);
    // The report goes straight to where the list is filed, so that it never
    // lies in the watched folder as a job of its own.
    if (const int error = WriteWholeFile(to / (filed + ReportSuffix), ReportText(outcome), true); error != 0) {
        why = "cannot write the report " + (to / (filed + ReportSuffix)).string() + ": " + std::strerror(error) +
              "; " + (from / name).string() + " stays where it is";
        return false;
    }
    for (const char* suffix : JobFileSuffixes) {
        if (!jobFiles || suffix == std::string(ReportSuffix)) continue;
        const fs::path file = from / (name + suffix);
        // Not every job leaves every file, so an absent one is skipped and is no failure.
        if (fs::symlink_status(file, ignored).type() == fs::file_type::not_found) continue;
        // The free name was only checked earlier; a rename that refuses to replace keeps a file
        // that appeared since from being overwritten.
        if (const int error = RenameWithoutReplacing(file, to / (filed + suffix)); error != 0) {
            why = "cannot move " + file.string() + " into " + to.string() + ": " + std::strerror(error);
            return false;
        }
    }
    if (const int error = RenameWithoutReplacing(from / name, to / filed); error != 0) {
        why = "cannot move " + (from / name).string() + " into " + to.string() + ": " + std::strerror(error);
        return false;
    }
    return true;
}

bool AppendJournal(const fs::path& folder, const JobOutcome& outcome, std::string& why) {
    // PrintWatchStatus opens the journal through WatchJournalName, so both must name the same
    // file.
    const fs::path journal = folder / "watch.jsonl";
    int error = 0;
    UniqueFd fd = OpenForWriting(journal, false, error);
    const std::string line = JournalLine(outcome) + "\n";
    if (fd.Get() >= 0) error = WriteAll(fd.Get(), line.data(), line.size());
    // The close stands in the initializer, so it runs whether or not the write succeeded. Its
    // error counts only when nothing failed before, so why tells the first cause.
    if (const int closed = fd.Close(); error == 0) error = closed;
    if (error == 0) return true;
    why = "cannot write " + journal.string() + ": " + std::strerror(error);
    return false;
}

std::string WireLogEvidence(const fs::path& wireLog, std::size_t& sent, std::size_t& acknowledged) {
    // Cleared before the file is opened, so a missing log leaves both counts at 0 and not at the
    // caller's old values.
    sent = acknowledged = 0;
    std::ifstream in(wireLog, std::ios::binary);
    if (!in) return "no wire log";
    std::string line, last;
    // The log is bounded by its writer; the reading is too, line by line.
    constexpr std::size_t MostLines = 10'000'000;
    for (std::size_t count = 0; count < MostLines && std::getline(in, line); ++count) {
        // Counting rests on these exact words in the log; if its wording changes, the counts fall
        // to 0 without an error.
        if (line.find("CmdListLine") != std::string::npos) ++sent;
        if (line.find("ACK after") != std::string::npos) ++acknowledged;
        // Cut only after both searches, so a word beyond byte 300 is still counted while the
        // quoted last line stays short.
        if (line.size() > 300) line = line.substr(0, 300) + "...";
        last = line;
    }
    std::string evidence = "the wire log shows " + CountOf(sent, "list line", "list lines") + " sent and " +
                           CountOf(acknowledged, "acknowledgement", "acknowledgements");
    if (!last.empty()) evidence += "; its last line: " + last;
    return evidence;
}

}  // namespace pv
