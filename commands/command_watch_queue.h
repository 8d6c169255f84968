// The watcher's queue: which names in the watched folder are jobs, when a
// file counts as complete, and the order the jobs go in.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pv {

// The watcher's own names in the folder.
inline constexpr const char* WatchJournalName = "watch.jsonl";
inline constexpr const char* SendingFolderName = "sending";
inline constexpr const char* SentFolderName = "sent";
inline constexpr const char* FailedFolderName = "failed";

// Whether a name in the watched folder may be a job: not the watcher's own,
// and not what copy tools write first (".name", "name~", "name.tmp",
// "name.part", any case).
bool IsJobName(const std::string& name);

// The kinds send takes: .edl, .pv, .txt, .otio, .xml, .fcpxml (any case).
bool IsSendableName(const std::string& name);

// The names in a folder that may be jobs there (sendingFolder: the lists
// in sending/, not their job files), oldest first; folders are passed over.
// nullopt when the folder cannot be read.
std::optional<std::vector<std::string>> JobNamesIn(const std::filesystem::path& folder, bool sendingFolder);

// What the watcher knows of a file's state: its size and time.
struct FileStamp {
    std::uintmax_t size = 0;
    std::filesystem::file_time_type time{};
    bool operator==(const FileStamp&) const = default;
};
// The stamp of a plain file in the folder; nullopt when there is none by
// that name now.
using StampLookup = std::function<std::optional<FileStamp>(const std::string& name)>;

class WatchQueue {
public:
    using Clock = std::chrono::steady_clock;
    // A file that tells of no close counts once it is unchanged for settle;
    // the queue holds at most `most` names (the rest are seen at a later scan).
    WatchQueue(Clock::duration settle, StampLookup look, std::size_t most = 100000);

    // Seen in a scan or told of as made or written to: it counts once it is
    // unchanged for the settle time.
    void Changed(const std::string& name, Clock::time_point now);
    // Closed after writing, or moved in: it counts at once.
    void Complete(const std::string& name, Clock::time_point now);
    void Gone(const std::string& name);
    // The files already there at the start, oldest first: the settle time
    // still applies, and they keep that order ahead of later arrivals.
    void Found(std::vector<std::string> names, Clock::time_point now);

    // The next job, in the order the files came to count; nullopt when
    // none counts yet. A file that changed since it was last seen is
    // given the settle time again.
    std::optional<std::string> Next(Clock::time_point now);
    // When a file still settling may count; nullopt when none settles.
    std::optional<Clock::time_point> NextSettle() const;
    // The names waiting, settling or counted, for a scan to compare with.
    std::vector<std::string> Names() const;
    std::size_t Size() const { return files_.size(); }

private:
    struct File {
        std::optional<FileStamp> stamp;
        Clock::time_point stableSince;
        bool ready = false;
        std::uint64_t order = 0;
        bool early = false;  // there at the start
    };
    void Promote(Clock::time_point now);
    Clock::duration settle_;
    StampLookup look_;
    std::size_t most_;
    std::uint64_t nextOrder_ = 0;
    std::map<std::string, File> files_;
    std::deque<std::string> ready_;  // may hold names since gone or taken: checked when taken
};

}  // namespace pv
